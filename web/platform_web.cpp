// Platform services of the browser binding: a WebAssembly module holds one
// class, linked in, so "loading" a plug-in finds that class's registration
// routine by the plug-in's file name. No files, no temporary directories.
#include "host/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" const char vxweb_class_name[]; // "vx.NAME~", from web/entry.cpp.in
int vxweb_class_main();                   // the class's main, renamed (web/class_main.h)

namespace vxhost::platform {

namespace {

// The one library handle: any non-null address.
char the_library;

} // namespace

const char* plugin_extension() {
    return ".mxe";
}

char path_list_separator() {
    return ':';
}

bool has_dir_separator(std::string_view name) {
    return name.find('/') != std::string_view::npos;
}

// The linked class's plug-in, under any directory of the search path.
bool plugin_file(const std::string& path) {
    const std::string file = std::string(vxweb_class_name) + plugin_extension();
    return path.size() > file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0 &&
           path[path.size() - file.size() - 1] == '/';
}

void* library_open(const std::string& path, std::string* why) {
    if (plugin_file(path)) return &the_library;
    if (why) *why = "this module holds only " + std::string(vxweb_class_name);
    return nullptr;
}

void* library_symbol(void* library, const char* name) {
    if (library != &the_library || std::strcmp(name, "main") != 0) return nullptr;
    return reinterpret_cast<void*>(&vxweb_class_main);
}

void library_close(void*) {}

// A module starts with its globals at their initial values; a fresh copy of
// the class is a fresh instance of the module, made by the caller.
bool library_resident(const std::string&) {
    return false;
}

std::string module_directory(const void*) {
    return {};
}

std::string executable_directory() {
    return {};
}

void set_binary_stdout() {}

std::string make_temp_dir(const char*, std::string* why) {
    if (why) *why = "no files in the browser";
    return {};
}

void remove_temp_dir(const std::string&) {}

bool copy_file(const std::string&, const std::string&, std::string* why) {
    if (why) *why = "no files in the browser";
    return false;
}

// The search path holds the linked class only.
std::vector<std::string> files_in(const std::string&) {
    return {std::string(vxweb_class_name) + plugin_extension()};
}

void* aligned_block(std::size_t size) {
    if (size > SIZE_MAX - 15) return nullptr;
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
}

void aligned_release(void* block) {
    std::free(block);
}

} // namespace vxhost::platform
