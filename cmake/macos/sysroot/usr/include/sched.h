// The scheduler's yield, as macOS declares it; the C++ library's thread
// support names it, the plug-ins start no thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
int sched_yield(void);
#ifdef __cplusplus
}
#endif
