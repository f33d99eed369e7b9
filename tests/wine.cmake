# Checks of the Windows builds under Wine (tests/wine.sh), part of every Linux
# test run. Each check reports "skipped" where MinGW-w64 or Wine is missing.
# The cross builds go to build/win32 and build/win64 (as ./vx build --target).

# Sanitizer builds leave these checks out: their renders cannot take a
# preloaded library, and the Windows builds are plain anyway.
if(VX_SANITIZE OR VX_FUZZ)
  return()
endif()

# rand() with the Windows runtime's sequence, preloaded into Linux renders.
add_library(vx_msvcrt_rand SHARED ${CMAKE_CURRENT_LIST_DIR}/wine_msvcrt_rand.cpp)
set_target_properties(vx_msvcrt_rand PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

set(VX_WINE_SH ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
set(VX_WINE_ENV VX_SOURCE_DIR=${CMAKE_SOURCE_DIR} VX_LINUX_BUILD=${CMAKE_BINARY_DIR})

function(vx_wine_check name)
  cmake_parse_arguments(ARG "" "" "COMMAND;SETUP;REQUIRES" ${ARGN})
  add_test(NAME ${name} COMMAND ${VX_WINE_SH} ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${VX_WINE_ENV}" SKIP_RETURN_CODE 77 LABELS wine TIMEOUT 1200)
  if(ARG_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${ARG_SETUP}")
  endif()
  if(ARG_REQUIRES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_REQUIRES}")
  endif()
endfunction()

foreach(arch win64 win32)
  vx_wine_check(wine.${arch}.build COMMAND build ${arch} SETUP wine_${arch})
  vx_wine_check(wine.${arch}.binaries COMMAND binaries ${arch} REQUIRES wine_${arch})
  vx_wine_check(wine.${arch}.suites COMMAND suites ${arch} REQUIRES wine_${arch})
  vx_wine_check(wine.${arch}.renders COMMAND renders ${arch} REQUIRES wine_${arch})
  vx_wine_check(wine.${arch}.reproducible COMMAND reproducible ${arch} REQUIRES wine_${arch})
  # The reproducibility build runs alone: it shares nothing but the machine.
  set_tests_properties(wine.${arch}.reproducible PROPERTIES RUN_SERIAL ON)
endforeach()
vx_wine_check(wine.rand_seed COMMAND seed win64 REQUIRES wine_win64)
