# Checks of the macOS build (tests/macos.sh), part of every Linux test run:
# the bundles' structure, a render of their x86_64 code through LLVM's JIT
# linker, and a render of the arm64 code generation in a Linux aarch64 build
# under qemu-user. Each check reports "skipped" where its packages are
# missing. The cross builds in build/macos and build/aarch64 are build steps
# (tests/cross_builds.cmake).

# Sanitizer and fuzz builds and builds without the cross builds leave these
# checks out, as the Wine checks.
if(VX_SANITIZE OR VX_FUZZ OR NOT VX_CROSS_BUILDS)
  return()
endif()

# The JIT renderer: vxrender on the stand-in host, whose plug-ins are
# archives of Mach-O x86_64 objects linked in by JITLink
# (tests/macos_jit_loader.cpp). It sits in build/macos-jit with them.
find_package(LLVM CONFIG QUIET PATHS /usr/lib/llvm-19/lib/cmake/llvm NO_DEFAULT_PATH)
if(LLVM_FOUND AND LLVM_VERSION_MAJOR EQUAL 19 AND TARGET LLVM)
  set(jit_dir ${CMAKE_BINARY_DIR}/macos-jit)
  add_library(vxhost_jit SHARED ${CMAKE_SOURCE_DIR}/host/host.cpp ${VX_HOST_CORE_SOURCES}
              ${CMAKE_SOURCE_DIR}/host/platform_posix.cpp ${CMAKE_CURRENT_LIST_DIR}/macos_jit_loader.cpp)
  target_include_directories(vxhost_jit PUBLIC ${CMAKE_SOURCE_DIR})
  target_include_directories(vxhost_jit SYSTEM PRIVATE ${LLVM_INCLUDE_DIRS})
  target_compile_definitions(vxhost_jit PRIVATE VX_PLATFORM_OWN_LOADER VX_DEFAULT_PLUGIN_DIR="${jit_dir}")
  target_link_libraries(vxhost_jit PRIVATE LLVM ${CMAKE_DL_LIBS})
  set_target_properties(vxhost_jit PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${jit_dir})
  add_executable(vxrender_jit ${CMAKE_SOURCE_DIR}/tools/vxrender.cpp ${VX_RENDER_CORE_SOURCES})
  target_include_directories(vxrender_jit PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(vxrender_jit PRIVATE vxhost_jit)
  set_target_properties(vxrender_jit PROPERTIES OUTPUT_NAME vxrender RUNTIME_OUTPUT_DIRECTORY ${jit_dir})
else()
  message(STATUS "no LLVM 19 (Debian llvm-19-dev): the render of the macOS x86_64 code is skipped")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/script_check.cmake)
function(vx_macos_check name)
  vx_script_check(${name} SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/macos.sh LABEL macos ${ARGN})
endfunction()

vx_macos_check(macos.bundles COMMAND bundles)
vx_macos_check(macos.checks_fail COMMAND negative)
vx_macos_check(macos.jit_renders COMMAND jit-renders)
vx_macos_check(macos.package COMMAND package)
vx_macos_check(macos.reproducible COMMAND reproducible)
# The second build runs alone: it shares nothing but the machine.
set_tests_properties(macos.reproducible PROPERTIES RUN_SERIAL ON)
vx_macos_check(aarch64.renders COMMAND aarch64-renders)
