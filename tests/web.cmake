# Checks of the browser binding (tests/web.sh), part of every Linux test run;
# each reports "skipped" where clang, the wasm32 libraries, node or Chromium
# is missing. The build goes to build/web (as ./vx build --target web).
if(VX_SANITIZE OR VX_FUZZ)
  return()
endif()

set(VX_WEB_SH ${CMAKE_CURRENT_LIST_DIR}/web.sh)
set(VX_WEB_ENV VX_SOURCE_DIR=${CMAKE_SOURCE_DIR} VX_LINUX_BUILD=${CMAKE_BINARY_DIR})
add_test(NAME web.build COMMAND ${VX_WEB_SH} build)
add_test(NAME web.node COMMAND ${VX_WEB_SH} node)
add_test(NAME web.browser COMMAND ${VX_WEB_SH} browser)
add_test(NAME web.session COMMAND ${VX_WEB_SH} session)
add_test(NAME web.page COMMAND ${VX_WEB_SH} page)
set_tests_properties(web.build web.node web.browser web.session web.page PROPERTIES
  ENVIRONMENT "${VX_WEB_ENV}" SKIP_RETURN_CODE 77 LABELS web TIMEOUT 900)
set_tests_properties(web.build PROPERTIES FIXTURES_SETUP web)
set_tests_properties(web.node web.browser web.session web.page PROPERTIES FIXTURES_REQUIRED web)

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
