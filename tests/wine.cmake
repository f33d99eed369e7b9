# Checks of the Windows builds under Wine (tests/wine.sh), part of every Linux
# test run. Each check reports "skipped" where MinGW-w64 or Wine is missing.
# The cross builds in build/win32 and build/win64 are build steps
# (tests/cross_builds.cmake).

# Sanitizer builds leave these checks out: their renders cannot take a
# preloaded library, and the Windows builds are plain anyway; so does a
# build without the cross builds.
if(VX_SANITIZE OR VX_FUZZ OR NOT VX_CROSS_BUILDS)
  return()
endif()

# rand() with the Windows runtime's sequence, preloaded into Linux renders.
add_library(vx_msvcrt_rand SHARED ${CMAKE_CURRENT_LIST_DIR}/wine_msvcrt_rand.cpp)
set_target_properties(vx_msvcrt_rand PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

set(VX_WINE_SH ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
include(${CMAKE_CURRENT_LIST_DIR}/script_check.cmake)

function(vx_wine_check name)
  vx_script_check(${name} SCRIPT ${VX_WINE_SH} LABEL wine ${ARGN})
endfunction()

# One Wine prefix and one server for every check that runs Wine: made and
# started once before them, stopped after them.
vx_wine_check(wine.server COMMAND server SETUP wine_server)
vx_wine_check(wine.server_stop COMMAND server-stop)
set_tests_properties(wine.server_stop PROPERTIES FIXTURES_CLEANUP wine_server)

# Wine's own failures tried once more, ours not (stand-in programs, no Wine).
add_test(NAME wine.flake_retry COMMAND ${CMAKE_CURRENT_LIST_DIR}/flake_retry_test.sh)
set_tests_properties(wine.flake_retry PROPERTIES LABELS wine TIMEOUT 120)

foreach(arch win64 win32)
  vx_wine_check(wine.${arch}.binaries COMMAND binaries ${arch})
  vx_wine_check(wine.${arch}.suites COMMAND suites ${arch} REQUIRES wine_server)
  vx_wine_check(wine.${arch}.renders COMMAND renders ${arch} REQUIRES wine_server)
  vx_wine_check(wine.${arch}.reproducible COMMAND reproducible ${arch})
  # The reproducibility build runs alone: it shares nothing but the machine.
  set_tests_properties(wine.${arch}.reproducible PROPERTIES RUN_SERIAL ON)
endforeach()
vx_wine_check(wine.rand_seed COMMAND seed win64 REQUIRES wine_server)
