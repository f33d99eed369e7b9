# Checks of the browser binding (tests/web.sh), part of every Linux test run;
# each reports "skipped" where clang, the wasm32 libraries, node or Chromium
# is missing. The build in build/web is a build step (tests/cross_builds.cmake).
if(VX_SANITIZE OR VX_FUZZ)
  return()
endif()

if(VX_CROSS_BUILDS)
  include(${CMAKE_CURRENT_LIST_DIR}/script_check.cmake)
  foreach(check node browser session page)
    vx_script_check(web.${check} SCRIPT ${CMAKE_CURRENT_LIST_DIR}/web.sh LABEL web COMMAND ${check})
  endforeach()
endif()

# The playground's server (web/serve.mjs) against odd requests; it needs no
# web build, only node.
find_program(VX_NODE node)
if(VX_NODE)
  add_test(NAME web.serve COMMAND ${VX_NODE} ${CMAKE_CURRENT_LIST_DIR}/web/serve_test.mjs
                                  ${CMAKE_SOURCE_DIR}/web/serve.mjs)
  set_tests_properties(web.serve PROPERTIES LABELS web TIMEOUT 120)
endif()

# The host records' asserts of core/external/host_api.h for wasm32.
find_program(VX_WASM_CLANGXX clang++-19)
if(VX_WASM_CLANGXX AND EXISTS /usr/include/wasm32-wasi)
  add_test(NAME HostAbi.wasm32
    COMMAND ${VX_WASM_CLANGXX} --target=wasm32-wasi -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}
            -x c++ ${CMAKE_SOURCE_DIR}/core/external/host_api.h)
endif()
