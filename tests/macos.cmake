# Checks of the macOS build (tests/macos.sh), part of every Linux test run:
# the bundles' structure; renders of both slices of every bundle through the
# stand-in host's Mach-O loader (build/macos-load/vxrender here, and
# build/macos-load-arm64/vxrender of the aarch64 Linux build under
# qemu-user); what that loader refuses; and a render of the arm64 code
# generation in a Linux aarch64 build. Each check reports "skipped" where its
# packages are missing. The cross builds in build/macos and build/aarch64
# are build steps (tests/cross_builds.cmake).

# Sanitizer and fuzz builds and builds without the cross builds leave these
# checks out, as the Wine checks.
if(VX_SANITIZE OR VX_FUZZ OR NOT VX_CROSS_BUILDS)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/script_check.cmake)
function(vx_macos_check name)
  vx_script_check(${name} SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/macos.sh LABEL macos ${ARGN})
endfunction()

vx_macos_check(macos.bundles COMMAND bundles)
vx_macos_check(macos.checks_fail COMMAND negative)
vx_macos_check(macos.load_renders COMMAND load-renders)
vx_macos_check(macos.load_renders_arm64 COMMAND load-renders-arm64)
vx_macos_check(macos.bridges COMMAND bridges)
vx_macos_check(macos.load_refusals COMMAND load-refusals)
vx_macos_check(macos.package COMMAND package)
vx_macos_check(macos.reproducible COMMAND reproducible)
# The second build runs alone: it shares nothing but the machine.
set_tests_properties(macos.reproducible PROPERTIES RUN_SERIAL ON)
vx_macos_check(aarch64.renders COMMAND aarch64-renders)
