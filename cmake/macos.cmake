# macOS builds (cmake/toolchains/macos.cmake): each plug-in as the universal
# bundle the host loads, CLASS.mxo, in the build directory:
#   CLASS.mxo/Contents/MacOS/CLASS   arm64 and x86_64 slices, each an ad-hoc
#                                    signed MH_BUNDLE exporting the entry alone
#   CLASS.mxo/Contents/Info.plist    package type iLaX, signature max2,
#                                    executable CLASS
#   CLASS.mxo/Contents/PkgInfo       iLaXmax2
#   CLASS.mxo/Contents/_CodeSignature/CodeResources
#                                    the seal of the files outside the code
# Each slice is compiled and linked on its own with ld64.lld, signed as a
# bundle's executable (tools/macos_sign.py: the code directory binds
# Info.plist and CodeResources, as the host's SDK signs its bundles), then
# the two are joined with lipo, so that each signature names the class.

if(NOT VX_MACOS_LD OR NOT VX_MACOS_LIPO)
  message(FATAL_ERROR "macOS builds need clang 19 and lld 19 (cmake/toolchains/macos.cmake)")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VX_PLUGIN_DIR ${CMAKE_BINARY_DIR})
set(VX_MACOS_DIR ${CMAKE_SOURCE_DIR}/cmake/macos)
set(VX_MACOS_STUB ${VX_MACOS_DIR}/libSystem.tbd)
set(VX_MACOS_HOST_API ${CMAKE_SOURCE_DIR}/core/external/host_api.h)
set(VX_MACOS_SIGN ${CMAKE_SOURCE_DIR}/tools/macos_sign.py)
# Bundle identifiers: this reverse domain, a dot, the class name without its ~.
set(VX_MACOS_BUNDLE_DOMAIN org.vx)
# The signature code of the host's plug-ins (Info.plist and PkgInfo).
set(VX_BUNDLE_SIGNATURE max2)

# clang's macOS default is -fno-math-errno, with which a call of fmod can be
# inlined with a fused multiply-subtract; arm64 needs -funwind-tables for
# unwind information. Stack protection stays as the platform's default.
add_compile_options(-fmath-errno -funwind-tables)

# Which host library exports each operation: the project's one table
# (cmake/windows/host_libraries.txt). The signal library's operations are
# bound two-level to its framework, through a text stub of its install name
# (MaxAudioAPI.tbd, made here); the others stay undefined, left to the host
# at load time (flat lookup): one -U per other operation declared in
# host_api.h, read from there.
set(VX_HOST_LIBRARIES_TABLE ${CMAKE_SOURCE_DIR}/cmake/windows/host_libraries.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_HOST_LIBRARIES_TABLE})
file(STRINGS ${VX_HOST_LIBRARIES_TABLE} table REGEX "^MaxAudio ")
set(VX_MACOS_AUDIO_OPERATIONS)
foreach(line ${table})
  string(REGEX REPLACE "^MaxAudio ([a-z0-9_]+)$" "\\1" name "${line}")
  list(APPEND VX_MACOS_AUDIO_OPERATIONS ${name})
endforeach()
set(VX_MACOS_AUDIO_INSTALL_NAME
    "@executable_path/../Frameworks/MaxAudioAPI.framework/Versions/A/MaxAudioAPI")
set(VX_MACOS_AUDIO_STUB ${CMAKE_BINARY_DIR}/MaxAudioAPI.tbd)
list(TRANSFORM VX_MACOS_AUDIO_OPERATIONS PREPEND _ OUTPUT_VARIABLE symbols)
list(JOIN symbols ", " symbols)
file(CONFIGURE OUTPUT ${VX_MACOS_AUDIO_STUB} CONTENT "--- !tapi-tbd
tbd-version: 4
targets: [ x86_64-macos, arm64-macos ]
install-name: '${VX_MACOS_AUDIO_INSTALL_NAME}'
current-version: 0
compatibility-version: 0
exports:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ ${symbols} ]
...
")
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
  if(NOT name IN_LIST VX_MACOS_AUDIO_OPERATIONS)
    list(APPEND VX_MACOS_HOST_UNDEFINED -U _${name})
  endif()
endforeach()
foreach(name ${VX_MACOS_AUDIO_OPERATIONS})
  if(NOT name IN_LIST VX_MACOS_HOST_OPERATIONS)
    message(FATAL_ERROR "${name} of the signal library is not declared in ${VX_MACOS_HOST_API}")
  endif()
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
              ${VX_MACOS_AUDIO_STUB} ${VX_MACOS_HOST_UNDEFINED} -dead_strip -adhoc_codesign)
  foreach(name ${VX_MACOS_EXPORTS})
    list(APPEND options -exported_symbol ${name})
  endforeach()
  list(JOIN options "\n" options)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/link-${arch}.rsp CONTENT "${options}\n" @ONLY)
endforeach()


# The bundle CLASS.mxo of target in folder DIR, from the sources that follow.
function(vx_macos_bundle target class dir)
  set(sources ${ARGN})
  string(REGEX REPLACE "~$" "" name "${class}")
  set(VX_BUNDLE_ID "${VX_MACOS_BUNDLE_DOMAIN}.${name}")
  set(VX_BUNDLE_CLASS "${class}")
  set(bundle ${dir}/${class}.mxo/Contents)
  set(slices)
  # The seal of the files outside the code, which each slice's signature binds.
  add_custom_command(OUTPUT ${bundle}/_CodeSignature/CodeResources
    COMMAND ${Python3_EXECUTABLE} ${VX_MACOS_SIGN} resources ${bundle}
    DEPENDS ${bundle}/Info.plist ${bundle}/PkgInfo ${VX_MACOS_SIGN} VERBATIM)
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
    set(slice ${dir}/slices/${arch}/${class})
    add_custom_command(OUTPUT ${slice}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/slices/${arch}
      COMMAND ${VX_MACOS_LD} @${CMAKE_BINARY_DIR}/link-${arch}.rsp -o ${slice} $<TARGET_OBJECTS:${objects}>
      COMMAND ${Python3_EXECUTABLE} ${VX_MACOS_SIGN} slice ${bundle} ${class} ${slice}
      DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${VX_MACOS_STUB} ${VX_MACOS_AUDIO_STUB}
              ${CMAKE_BINARY_DIR}/link-${arch}.rsp ${VX_MACOS_SIGN} ${bundle}/_CodeSignature/CodeResources
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND slices ${slice})
  endforeach()
  add_custom_command(OUTPUT ${bundle}/MacOS/${class}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/MacOS
    COMMAND ${VX_MACOS_LIPO} -create ${slices} -output ${bundle}/MacOS/${class}
    DEPENDS ${slices} VERBATIM)
  configure_file(${VX_MACOS_DIR}/Info.plist.in ${bundle}/Info.plist @ONLY)
  file(CONFIGURE OUTPUT ${bundle}/PkgInfo CONTENT "iLaX${VX_BUNDLE_SIGNATURE}")
  add_custom_target(${target} ALL DEPENDS ${bundle}/MacOS/${class})
endfunction()

# Called by vx_add_external for each plug-in: its bundle in the build folder.
function(vx_macos_plugin target class)
  vx_macos_bundle(${target} ${class} ${CMAKE_BINARY_DIR} ${ARGN})
  # The objects of each slice, for the checks that link them elsewhere.
  foreach(triple ${VX_MACOS_TARGETS})
    string(REGEX MATCH "^[a-z0-9_]+" arch "${triple}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/objects/${arch}/${target}.txt
         CONTENT "${class}\n$<JOIN:$<TARGET_OBJECTS:${target}_${arch}>,\n>\n")
  endforeach()
endfunction()
