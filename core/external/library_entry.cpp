// Library entry routine for Windows builds: turns off thread attach and detach
// notifications and does nothing else. Other platforms have no counterpart.

// Every plug-in compiles this file: refuse a 32-bit x86 build whose float
// arithmetic would run on the x87 unit, which changes output samples.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need SSE2 float arithmetic (-msse2 -mfpmath=sse)"
#endif
#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
