// The host's variadic operations with their variable arguments in a
// va_list. Each variadic operation of core/external/host_api.h is its
// variant here called with its own arguments (class_new: without them); a loader whose plug-ins
// pass variable arguments by another calling convention (the arm64 slices of macOS bundles,
// host/macho_loader.cpp) reaches the same code through them.
#pragma once

#include "core/external/host_api.h"

#include <cstdarg>

namespace vxcore {

// class_new reads its first argument type alone: the types after it, the
// variable arguments, are never read.
t_class* class_new_first_type(const char* name, method newroutine, method freeroutine, long size,
                              method menufun, short type);
t_max_err class_addmethod_va(t_class* c, method m, const char* name, va_list types);
t_max_err class_attr_addattr_format_va(t_class* c, const char* attrname, const char* property,
                                       const t_symbol* type, long flags, const char* format,
                                       va_list values);
void* object_method_va(void* x, t_symbol* s, va_list args);
void object_post_va(void* x, const char* format, va_list args);
void object_error_va(void* x, const char* format, va_list args);
void dsp_add_va(t_perfroutine f, int n, va_list words);

} // namespace vxcore
