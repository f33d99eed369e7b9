// The C library's wide-character routines as macOS declares them, those the
// C++ library's headers wrap; the plug-ins use none.
#pragma once
#include <stddef.h>
#include <stdio.h> // FILE, which the C++ library's <cwchar> names too
#include <sys/_types/_mbstate_t.h>

typedef int wint_t;
#define WEOF ((wint_t)-1)

#ifdef __cplusplus
extern "C" {
#endif
size_t wcslen(const wchar_t* s);
wchar_t* wcschr(const wchar_t* s, wchar_t c);
wchar_t* wcspbrk(const wchar_t* s, const wchar_t* set);
wchar_t* wcsrchr(const wchar_t* s, wchar_t c);
wchar_t* wcsstr(const wchar_t* s, const wchar_t* part);
wchar_t* wmemchr(const wchar_t* s, wchar_t c, size_t n);
int wmemcmp(const wchar_t* a, const wchar_t* b, size_t n);
wchar_t* wmemcpy(wchar_t* to, const wchar_t* from, size_t n);
wchar_t* wmemmove(wchar_t* to, const wchar_t* from, size_t n);
wchar_t* wmemset(wchar_t* to, wchar_t c, size_t n);
#ifdef __cplusplus
}
#endif
