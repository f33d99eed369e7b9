// Forced include (-include) for the object sources of the browser binding:
// the class's entry points become ordinary routines, as in the Pd binding;
// the back-end (web/module.cpp) calls `ext_main`, as current hosts do, when
// a box first names the class. A WebAssembly module has no `main` of its own.
#pragma once

#define main vxweb_class_main
#define ext_main vxweb_ext_main
