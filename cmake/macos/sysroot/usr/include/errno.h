// The C library's error numbers as macOS defines them (those the C++
// library's headers name); errno is a per-thread value.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
int* __error(void);
#ifdef __cplusplus
}
#endif
#define errno (*__error())

#define EINTR 4
#define EBUSY 16
#define EINVAL 22
#define EDOM 33
#define ERANGE 34
#define EAGAIN 35
#define ETIMEDOUT 60
