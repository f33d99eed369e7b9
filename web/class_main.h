// Forced include (-include) for the object sources of the browser binding:
// the class's `main` becomes an ordinary routine that the host half calls
// by name (web/platform_web.cpp), as the Pd binding does; a WebAssembly
// module has no `main` of its own.
#pragma once

#define main vxweb_class_main
