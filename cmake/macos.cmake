# macOS builds (cmake/toolchains/macos.cmake): each plug-in as the universal
# bundle the host loads, CLASS.mxo, in the build directory:
#   CLASS.mxo/Contents/MacOS/CLASS   arm64 and x86_64 slices, each an ad-hoc
#                                    signed MH_BUNDLE exporting the entry alone
#   CLASS.mxo/Contents/Info.plist    package type iLaX, executable CLASS
#   CLASS.mxo/Contents/PkgInfo       iLaX????
# Each slice is compiled and linked on its own with ld64.lld, then the two
# are joined with lipo, so that each signature names the class.

if(NOT VX_MACOS_LD OR NOT VX_MACOS_LIPO)
  message(FATAL_ERROR "macOS builds need clang 19 and lld 19 (cmake/toolchains/macos.cmake)")
endif()

set(VX_PLUGIN_DIR ${CMAKE_BINARY_DIR})
set(VX_MACOS_DIR ${CMAKE_SOURCE_DIR}/cmake/macos)
set(VX_MACOS_STUB ${VX_MACOS_DIR}/libSystem.tbd)
set(VX_MACOS_HOST_API ${CMAKE_SOURCE_DIR}/core/external/host_api.h)

# clang's macOS default is -fno-math-errno, with which a call of fmod can be
# inlined with a fused multiply-subtract; arm64 needs -funwind-tables for
# unwind information. Stack protection stays as the platform's default.
add_compile_options(-fmath-errno -funwind-tables)

# The host operations stay undefined, left to the host at load time (flat
# lookup): one -U per operation declared in host_api.h, read from there.
file(STRINGS ${VX_MACOS_HOST_API} declarations
     REGEX "^[A-Za-z_][A-Za-z_0-9 ]*[ *]+[a-z_][a-z_0-9]*\\(")
set(VX_MACOS_HOST_OPERATIONS)
set(VX_MACOS_HOST_UNDEFINED)
foreach(line ${declarations})
  if(line MATCHES "^(typedef|inline|static_assert|static|constexpr)[ (]")
    continue()
  endif()
  string(REGEX REPLACE "^[^(]*[ *]([a-z_][a-z_0-9]*)\\(.*" "\\1" name "${line}")
  list(APPEND VX_MACOS_HOST_OPERATIONS ${name})
  list(APPEND VX_MACOS_HOST_UNDEFINED -U _${name})
endforeach()
list(LENGTH VX_MACOS_HOST_OPERATIONS count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} host operations in ${VX_MACOS_HOST_API}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_MACOS_HOST_API})

# The entry names each bundle exports: those the Linux plug-ins export
# (cmake/plugin_exports.map), with Mach-O's leading underscore.
file(READ ${VX_EXPORTS_MAP} map)
string(REGEX MATCH "global:[^}]*local:" map "${map}")
string(REGEX REPLACE "^global:|local:$" "" map "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*" names "${map}")
set(VX_MACOS_EXPORTS)
foreach(name ${names})
  list(APPEND VX_MACOS_EXPORTS _${name})
endforeach()
if(NOT VX_MACOS_EXPORTS)
  message(FATAL_ERROR "no exported names in ${VX_EXPORTS_MAP}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_EXPORTS_MAP})

# The link options of each slice, in a response file (link-ARCH.rsp) that the
# checks reuse to link variants of a bundle.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
foreach(triple ${VX_MACOS_TARGETS})
  string(REGEX MATCH "^[a-z0-9_]+" arch "${triple}")
  string(REGEX MATCH "[0-9.]+$" min "${triple}")
  set(options -arch ${arch} -platform_version macos ${min} ${min} -bundle ${VX_MACOS_STUB}
              ${VX_MACOS_HOST_UNDEFINED} -dead_strip -adhoc_codesign)
  foreach(name ${VX_MACOS_EXPORTS})
    list(APPEND options -exported_symbol ${name})
  endforeach()
  list(JOIN options "\n" options)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/link-${arch}.rsp CONTENT "${options}\n" @ONLY)
endforeach()


# Called by vx_add_external for each plug-in.
function(vx_macos_plugin target class)
  set(sources ${ARGN})
  string(REGEX REPLACE "~$" "" VX_BUNDLE_ID "${class}")
  set(VX_BUNDLE_CLASS "${class}")
  set(bundle ${CMAKE_BINARY_DIR}/${class}.mxo/Contents)
  set(slices)
  foreach(triple ${VX_MACOS_TARGETS})
    string(REGEX MATCH "^[a-z0-9_]+" arch "${triple}")
    string(REGEX MATCH "[0-9.]+$" min "${triple}")
    set(VX_MIN_${arch} ${min})
    set(objects ${target}_${arch})
    add_library(${objects} OBJECT ${sources})
    target_compile_options(${objects} PRIVATE --target=${triple} -fno-exceptions)
    target_include_directories(${objects} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${objects} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # Each slice is linked under the class name: the signature's identifier.
    set(slice ${CMAKE_BINARY_DIR}/slices/${arch}/${class})
    add_custom_command(OUTPUT ${slice}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/slices/${arch}
      COMMAND ${VX_MACOS_LD} @${CMAKE_BINARY_DIR}/link-${arch}.rsp -o ${slice} $<TARGET_OBJECTS:${objects}>
      DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${VX_MACOS_STUB} ${CMAKE_BINARY_DIR}/link-${arch}.rsp
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND slices ${slice})
    # The objects of each slice, for the checks that link them elsewhere.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/objects/${arch}/${target}.txt
         CONTENT "${class}\n$<JOIN:$<TARGET_OBJECTS:${objects}>,\n>\n")
  endforeach()
  add_custom_command(OUTPUT ${bundle}/MacOS/${class}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/MacOS
    COMMAND ${VX_MACOS_LIPO} -create ${slices} -output ${bundle}/MacOS/${class}
    DEPENDS ${slices} VERBATIM)
  configure_file(${VX_MACOS_DIR}/Info.plist.in ${bundle}/Info.plist @ONLY)
  file(WRITE ${bundle}/PkgInfo "iLaX????")
  add_custom_target(${target} ALL DEPENDS ${bundle}/MacOS/${class})
endfunction()
