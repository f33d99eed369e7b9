# vx_script_check(<name> SCRIPT <script> LABEL <label> COMMAND <args...>
#                 [SETUP <fixture>] [REQUIRES <fixtures...>])
# A check run by a script of tests/ (wine.sh, macos.sh, web.sh) with the
# source and Linux build directories in its environment; exit code 77
# reports it skipped (a package missing).
function(vx_script_check name)
  cmake_parse_arguments(ARG "" "SCRIPT;LABEL" "COMMAND;SETUP;REQUIRES" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_SCRIPT} ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VX_SOURCE_DIR=${CMAKE_SOURCE_DIR};VX_LINUX_BUILD=${CMAKE_BINARY_DIR}"
    SKIP_RETURN_CODE 77 LABELS ${ARG_LABEL} TIMEOUT 1200)
  if(ARG_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${ARG_SETUP}")
  endif()
  if(ARG_REQUIRES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_REQUIRES}")
  endif()
endfunction()
