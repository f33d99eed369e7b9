// POSIX threads as macOS lays them out on 64-bit targets; the C++ library's
// thread support names them inside its headers. The plug-ins start no
// thread and take no lock, so none of these is linked.
#pragma once
#include <time.h>

// Declares the thread, once, key, mutex and condition variable calls, with the storage they work
// on. Apart from the thread handle and the key, the objects are structs the caller owns and passes
// by address: a long signature, then opaque bytes that only reserve room. The pthread calls that
// can fail return the error number itself, while nanosleep returns -1 and sets errno.
typedef struct _opaque_pthread_t* pthread_t;
typedef unsigned long pthread_key_t;
typedef struct {
    long __sig;
    char __opaque[56];
} pthread_attr_t;
// 8 + 56 = 64 bytes with a 64-bit long; the size must match the system library's, or its calls
// would write past the caller's object.
typedef struct {
    long __sig;
    char __opaque[56];
} pthread_mutex_t;
typedef struct {
    long __sig;
    char __opaque[8];
} pthread_mutexattr_t;
typedef struct {
    long __sig;
    char __opaque[40];
} pthread_cond_t;
typedef struct {
    long __sig;
    char __opaque[8];
} pthread_condattr_t;
typedef struct {
    long __sig;
    char __opaque[8];
} pthread_once_t;

// Members fill in order, so the number lands in __sig and the single 0 clears the whole of
// __opaque; reordering the struct would break this.
#define PTHREAD_MUTEX_INITIALIZER                                                                  \
    {                                                                                              \
        0x32AAABA7, {                                                                              \
            0                                                                                      \
        }                                                                                          \
    }
#define PTHREAD_COND_INITIALIZER                                                                   \
    {                                                                                              \
        0x3CB0B1BB, {                                                                              \
            0                                                                                      \
        }                                                                                          \
    }
#define PTHREAD_ONCE_INIT                                                                          \
    {                                                                                              \
        0x30B1BCBA, {                                                                              \
            0                                                                                      \
        }                                                                                          \
    }
// Set on the attributes before pthread_mutex_init; the owner may then lock again, and two locks
// need two unlocks.
#define PTHREAD_MUTEX_RECURSIVE 2

#ifdef __cplusplus
extern "C" {
#endif
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
int pthread_detach(pthread_t thread);
int pthread_join(pthread_t thread, void** result);
pthread_t pthread_self(void);
int pthread_once(pthread_once_t* once, void (*routine)(void));
// At thread exit the destructor runs on that thread's value only if it is not null.
int pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
void* pthread_getspecific(pthread_key_t key);
int pthread_setspecific(pthread_key_t key, const void* value);
int pthread_mutexattr_init(pthread_mutexattr_t* attr);
int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type);
int pthread_mutexattr_destroy(pthread_mutexattr_t* attr);
int pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* attr);
int pthread_mutex_destroy(pthread_mutex_t* m);
int pthread_mutex_lock(pthread_mutex_t* m);
// Returns EBUSY instead of blocking when the mutex is held.
int pthread_mutex_trylock(pthread_mutex_t* m);
int pthread_mutex_unlock(pthread_mutex_t* m);
int pthread_cond_destroy(pthread_cond_t* c);
int pthread_cond_signal(pthread_cond_t* c);
int pthread_cond_broadcast(pthread_cond_t* c);
// The caller holds m, which is released while waiting and held again on return; wakeups can be
// spurious, so the condition is tested in a loop.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m);
// until is an absolute time, not a duration; once it passes, the result is ETIMEDOUT, with m held
// again.
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* until);
// length is a duration: 1.5 s is tv_sec 1, tv_nsec 500000000.
int nanosleep(const struct timespec* length, struct timespec* rest);
#ifdef __cplusplus
}
#endif
