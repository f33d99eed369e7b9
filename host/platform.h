// The operating-system services the stand-in host needs: library loading,
// temporary directories, aligned allocation and path conventions. One
// implementation per system (platform_posix.cpp, platform_windows.cpp, and
// platform_web.cpp for the browser binding, where the class is linked in), so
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
// Separator between the directories of a search-path list: ';' on Windows,
// where a drive letter ends with a colon, ':' elsewhere.
char path_list_separator();
// Whether `name` holds a directory separator of this system.
bool has_dir_separator(std::string_view name);

// Whether `path` names a plug-in file that library_open may load.
bool plugin_file(const std::string& path);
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

// Removes a directory that make_temp_dir made, with everything in it.
void remove_temp_dir(const std::string& dir);
// Copies the file `from` to the new file `to`; false with the system's reason.
bool copy_file(const std::string& from, const std::string& to, std::string* why);
// Names of the entries of a directory (no paths); empty if it cannot be read.
std::vector<std::string> files_in(const std::string& dir);

// A block of `size` bytes aligned to 16 bytes, or null; released only with
// aligned_release.
void* aligned_block(std::size_t size);
void aligned_release(void* block);

} // namespace vxhost::platform
