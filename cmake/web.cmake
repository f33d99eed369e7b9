# The browser binding (web/): with the wasm32 toolchain
# (cmake/toolchains/wasm32-wasi.cmake), every class declared with
# vx_add_external becomes a WebAssembly module, build/web/vx.NAME~.wasm,
# from the same object sources, linked with the host core
# (host/core/) and its browser back-end (web/module.cpp).
# Beside the modules: the worklet processor, the page and the class
# descriptions.
set(VX_WEB_DIR ${VX_WEB_OUTPUT_DIR})
if(NOT VX_WEB_DIR)
  set(VX_WEB_DIR ${CMAKE_BINARY_DIR}/web)
endif()

# SIMD128 for the block draw's vector body; the rest is plain scalar code
# either way, and the float arithmetic is IEEE in every case.
set(VX_WEB_OPTIONS -msimd128 -fno-exceptions -O3)

# The host half, compiled once and linked into every module whole (each keeps
# its own globals): the host core, the browser back-end, the C library's
# rand(), and the render core's option and message grammar and test signals.
file(GLOB vx_host_core_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/core/*.cpp)
add_library(vxweb_host OBJECT
  ${vx_host_core_sources}
  ${CMAKE_SOURCE_DIR}/web/c_rand.cpp
  ${CMAKE_SOURCE_DIR}/web/module.cpp
  ${CMAKE_SOURCE_DIR}/tools/render_options.cpp
  ${CMAKE_SOURCE_DIR}/tools/box_checks.cpp
  ${CMAKE_SOURCE_DIR}/tools/messages.cpp
  ${CMAKE_SOURCE_DIR}/tools/sources.cpp
  ${CMAKE_SOURCE_DIR}/tools/wav.cpp
  ${CMAKE_SOURCE_DIR}/web/outputs.cpp
  ${CMAKE_SOURCE_DIR}/tools/text.cpp
  ${CMAKE_SOURCE_DIR}/tools/interrupt.cpp)
target_include_directories(vxweb_host PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(vxweb_host PRIVATE ${VX_WEB_OPTIONS})
# The render core's signal handlers (tools/interrupt.cpp): WASI's emulation,
# where no signal ever arrives.
target_compile_definitions(vxweb_host PRIVATE _WASI_EMULATED_SIGNAL)

add_custom_target(vx_plugins ALL)

function(vx_web_module target class)
  set(sources ${ARGN})
  set(VX_WEB_CLASS "${class}")
  set(VX_WEB_FILE "${class}.wasm")
  configure_file(${CMAKE_SOURCE_DIR}/web/entry.cpp.in ${CMAKE_BINARY_DIR}/web-src/${target}_entry.cpp @ONLY)
  add_executable(${target} ${sources} ${CMAKE_BINARY_DIR}/web-src/${target}_entry.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${class}"
    SUFFIX ".wasm"
    RUNTIME_OUTPUT_DIRECTORY ${VX_WEB_DIR})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VX_WEB_OPTIONS}
    -include ${CMAKE_SOURCE_DIR}/web/class_main.h)
  # A reactor: no main, the exports called by JavaScript; the stack and heap
  # grow in the module's own memory.
  target_link_options(${target} PRIVATE -mexec-model=reactor -Wl,--strip-all
    -Wl,-z,stack-size=1048576)
  target_link_libraries(${target} PRIVATE vxweb_host wasi-emulated-signal)
  add_dependencies(vx_plugins ${target})
endfunction()

# The page, its scripts and the class descriptions, copied beside the modules.
function(vx_web_page)
  set(files index.html app.js vx.js processor.js wasi.js style.css texts.json)
  set(outputs)
  foreach(f ${files})
    add_custom_command(OUTPUT ${VX_WEB_DIR}/${f}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${f} ${VX_WEB_DIR}/${f}
      DEPENDS ${CMAKE_SOURCE_DIR}/web/${f})
    list(APPEND outputs ${VX_WEB_DIR}/${f})
  endforeach()
  add_custom_command(OUTPUT ${VX_WEB_DIR}/classes.json
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/classes.json ${VX_WEB_DIR}/classes.json
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/classes.json)
  list(APPEND outputs ${VX_WEB_DIR}/classes.json)
  add_custom_target(vx_web_page ALL DEPENDS ${outputs})
endfunction()
