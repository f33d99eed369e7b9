// The POSIX environment calls some tests use, for their Windows builds: the
// Windows C runtime has only _putenv. Included ahead of every test source
// there (cmake/windows.cmake).
#pragma once
#if defined(_WIN32)
#include <stdlib.h>

#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv((std::string(name) + "=" + value).c_str());
}

// "NAME=" removes the variable.
inline int unsetenv(const char* name) {
    return _putenv((std::string(name) + "=").c_str());
}
#endif
