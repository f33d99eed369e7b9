// The operating-system services the stand-in host needs: library loading,
// temporary directories, aligned allocation and path conventions. One
// implementation per system (platform_posix.cpp, platform_windows.cpp), so
// that the host itself makes no system calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vxhost::platform {

// File extension of the plug-ins of this target: ".mxe64" for 64-bit
// Windows, ".mxe" for 32-bit Windows and elsewhere.
const char* plugin_extension();
// Separator between the directories of a search-path list: ';' on Windows,
// where a drive letter ends with a colon, ':' elsewhere.
char path_list_separator();
// Whether `name` holds a directory separator of this system.
bool has_dir_separator(std::string_view name);

// A loaded library, or null.
using library = void*;
// Loads the library under `path`, resolving all its symbols now and keeping
// them out of the global name space; null with the system's reason on failure.
library library_open(const std::string& path, std::string* error);
// The exported symbol `name`, or null.
void* library_symbol(library lib, const char* name);
void library_close(library lib);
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
std::string make_temp_directory(const char* prefix, std::string* error);

// Memory aligned to `alignment` (a power of two); released only with
// aligned_release.
void* aligned_allocate(std::size_t alignment, std::size_t size);
void aligned_release(void* block);

} // namespace vxhost::platform
