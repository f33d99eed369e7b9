// The operating-system services the stand-in host needs: library loading,
// temporary directories, aligned allocation and path conventions. One
// implementation per system (platform_posix.cpp, platform_windows.cpp), so
// that the host itself makes no system calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost::platform {

// File extension of the plug-ins of this target: ".mxe64" for 64-bit
// Windows, ".mxe" for 32-bit Windows and elsewhere.
const char* plugin_extension();
// The plug-in file of class `name` that the search-path element `element`
// offers, or empty: element/NAME.EXT where element is a directory. Where
// plug-ins are bundles (the Mach-O loader, host/macho_loader.cpp) the element
// may also be the bundle itself or its executable, and another system's
// plug-in of the class is offered too, for the loader to refuse.
std::string plugin_at(const std::string& element, const std::string& name);
// The class names of the plug-ins a search-path element offers, as plugin_at
// finds them; unsorted.
std::vector<std::string> plugin_classes(const std::string& element);
// Separator between the directories of a search-path list: ';' on Windows,
// where a drive letter ends with a colon, ':' elsewhere.
char path_list_separator();
// Whether `name` holds a directory separator of this system.
bool has_dir_separator(std::string_view name);

// Loads the library under `path`, resolving all its symbols now and keeping
// them out of the global name space; null with the system's reason on failure.
void* library_open(const std::string& path, std::string* why);
// The exported symbol `name`, or null.
void* library_symbol(void* library, const char* name);
void library_close(void* library);
// Whether the library under `path` is already loaded in this process.
bool library_resident(const std::string& path);
// Directory of the loaded library or program that holds `address`; empty if
// none does.
std::string module_directory(const void* address);
// Directory of the running program.
std::string executable_directory();

// Writes standard output byte for byte, with no line-end translation.
void set_binary_stdout();

// Makes a new private directory for temporary files, its name starting with
// `prefix`; empty with the system's reason on failure.
std::string make_temp_dir(const char* prefix, std::string* why);

// A block of `size` bytes aligned to 16 bytes, or null; released only with
// aligned_release.
void* aligned_block(std::size_t size);
void aligned_release(void* block);

} // namespace vxhost::platform
