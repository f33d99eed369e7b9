// Platform services on Windows.
#if defined(_WIN32)
#include "host/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace vxhost::platform {

namespace {

// The text of a system error code, without the trailing line break.
std::string system_message(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are given for them.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A code without a text is reported by its number, such as "error 5".
    std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string directory_of(const char* file) {
    std::string path(file);
    // Accepts both separators: C:\host\a.dll gives C:\host. A name without one gives an empty
    // string.
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string module_file(HMODULE module) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, buffer, DWORD(sizeof buffer));
    // A result that fills the buffer means a truncated path, which is treated as a failure.
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

} // namespace

const char* plugin_extension() {
#if defined(_WIN64)
    return ".mxe64";
#else
    return ".mxe";
#endif
}

char path_list_separator() {
    return ';';
}

bool has_dir_separator(std::string_view name) {
    return name.find_first_of("/\\") != std::string_view::npos;
}

void* library_open(const std::string& path, std::string* why) {
    // By full path, as the host loads plug-ins; a load error comes back as a
    // code instead of a message box.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    // Taken before SetErrorMode is called, so that the code is still the one LoadLibraryA left.
    const DWORD code = GetLastError();
    // The error mode applies to the whole process, so the previous one is put back whether or not
    // the load worked.
    SetErrorMode(old_mode);
    if (!module && why) *why = system_message(code);
    return reinterpret_cast<void*>(module);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void library_close(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

bool library_resident(const std::string& path) {
    // This lookup adds no reference, so unlike the POSIX version there is nothing to release.
    return GetModuleHandleA(path.c_str()) != nullptr;
}

std::string module_directory(const void* address) {
    // Finds the module by an address inside it, which is passed in the name parameter, hence the
    // cast. UNCHANGED_REFCOUNT leaves its lifetime alone.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module))
        return {};
    return directory_of(module_file(module).c_str());
}

std::string executable_directory() {
    // A null module stands for the running program.
    return directory_of(module_file(nullptr).c_str());
}

void set_binary_stdout() {
    // Text already buffered must go out before the mode changes, or it would be written without
    // its line-end translation.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string make_temp_dir(const char* prefix, std::string* why) {
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(DWORD(sizeof base), base);
    // GetTempPathA returns the size it needs when the buffer is too small, so a large n is a
    // failure too. On success the path ends in a backslash, and the name can follow directly.
    if (n == 0 || n > MAX_PATH) {
        if (why) *why = system_message(GetLastError());
        return {};
    }
    // A name not taken yet: process id, a counter and the clock.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%s%s%lu-%u-%lu", base, prefix,
                      static_cast<unsigned long>(GetCurrentProcessId()), counter++,
                      static_cast<unsigned long>(GetTickCount()));
        if (CreateDirectoryA(name, nullptr)) return name;
        // Only a name already taken is worth another try, as the counter changes the next name.
        // Any other error ends the loop, and its code is reported below.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (why) *why = system_message(GetLastError());
    return {};
}

void* aligned_block(std::size_t size) {
    // _aligned_malloc adds its own overhead to the size: keep that from wrapping.
    if (size > SIZE_MAX / 2) return nullptr;
    // A size of 0 becomes 1, so null means failure only.
    return _aligned_malloc(size ? size : 1, 16);
}

void aligned_release(void* block) {
    // Memory from _aligned_malloc must not go to free, which is why this function is paired with
    // aligned_block.
    _aligned_free(block);
}

} // namespace vxhost::platform
#endif
