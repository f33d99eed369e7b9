// Platform services on POSIX systems (Linux, macOS).
#if !defined(_WIN32)
#include "host/platform.h"

#include <dlfcn.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vxhost::platform {

// The loader of macOS bundles brings its own plug-in names
// (VX_PLATFORM_BUNDLES, host/macho_loader.cpp).
#if !defined(VX_PLATFORM_BUNDLES)
const char* plugin_extension() {
    return ".mxe";
}
#endif

char path_list_separator() {
    return ':';
}

bool has_dir_separator(std::string_view name) {
    return name.find('/') != std::string_view::npos;
}

// A program that links plug-ins by other means brings its own loader
// (VX_PLATFORM_OWN_LOADER): the render of the macOS code on Linux.
#if !defined(VX_PLATFORM_OWN_LOADER)
void* library_open(const std::string& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && why) {
        // dlerror clears its message as it returns it, so it is called once and kept; the fallback
        // covers null, which a std::string cannot be assigned from.
        const char* reason = dlerror();
        *why = reason ? reason : "unknown error";
    }
    return handle;
}

void* library_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

void library_close(void* library) {
    // The null check lets a caller pass on the result of a failed library_open.
    if (library) dlclose(library);
}

bool library_resident(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle counts as
    // a reference, which the dlclose below drops again.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}
#endif

std::string module_directory(const void* address) {
    Dl_info info{};
    // dladdr returns zero on failure, the reverse of most POSIX calls.
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    // The loader may report a relative name, which is resolved here against the current directory,
    // so a change of directory since loading would alter the result.
    const std::filesystem::path file = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::string() : file.parent_path().string();
}

std::string executable_directory() {
#if defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    // Nonzero means the path does not fit the buffer.
    if (_NSGetExecutablePath(buffer, &size) != 0) return {};
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical(buffer, ec);
#else
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    return ec ? std::string() : self.parent_path().string();
}

void set_binary_stdout() {}

std::string make_temp_dir(const char* prefix, std::string* why) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the directory's real name.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        if (why) *why = std::strerror(errno);
        return {};
    }
    return pattern;
}

void* aligned_block(std::size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (size > SIZE_MAX - 15) return nullptr;
    // Rounds up to whole 16-byte units: 20 gives 35 / 16 = 2 units, so 32 bytes, while 16 stays
    // 16.
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
}

void aligned_release(void* block) {
    std::free(block);
}

} // namespace vxhost::platform
#endif
