# The cross builds that the Wine, macOS and browser checks test, built as
# steps of the Linux build (so CTest times the checks only). Each goes to the
# folder `./vx build --target` uses and runs the make of its own configure
# under this build's make, sharing its jobs. A build whose tools are missing
# is left out, and its checks report "skipped".
#
# Sanitizer and fuzz builds leave them out, as they leave out their checks;
# -DVX_CROSS_BUILDS=OFF leaves them out too (a second Linux build of CI).
option(VX_CROSS_BUILDS "build the Windows, macOS, arm64 and browser builds that the tests check" ON)
if(NOT VX_CROSS_BUILDS OR VX_SANITIZE OR VX_FUZZ)
  return()
endif()
include(ExternalProject)

# vx_cross_build(<name> DIR <folder> TOOLCHAIN <file> [PROGRAMS <names...>]
#                [FILES <paths...>] [OPTIONS <cache settings...>])
# Builds everything of the cross build in ${CMAKE_BINARY_DIR}/<folder> when
# every program is on the path and every file exists.
function(vx_cross_build name)
  cmake_parse_arguments(ARG "" "DIR;TOOLCHAIN" "PROGRAMS;FILES;OPTIONS" ${ARGN})
  foreach(program ${ARG_PROGRAMS})
    find_program(VX_CROSS_TOOL_${program} ${program})
    if(NOT VX_CROSS_TOOL_${program})
      message(STATUS "no ${program}: the ${name} build and its checks are skipped")
      return()
    endif()
  endforeach()
  foreach(file ${ARG_FILES})
    if(NOT EXISTS ${file})
      message(STATUS "no ${file}: the ${name} build and its checks are skipped")
      return()
    endif()
  endforeach()
  # Configured and built under the folder's lock, and configured again
  # where a configure did not finish, as every build folder
  # (tools/build_folder.sh); the make is this build's, with its jobs. Its
  # rule and target messages are off: the progress shown is this build's;
  # warnings and errors still show.
  # The step runs from this build's folder, as the cross build's may not be
  # there yet.
  set(dir ${CMAKE_BINARY_DIR}/${ARG_DIR})
  ExternalProject_Add(vx_cross_${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}
    CONFIGURE_COMMAND ""
    BUILD_COMMAND bash ${CMAKE_SOURCE_DIR}/tools/build_folder.sh step ${CMAKE_SOURCE_DIR} ${dir}
                  ${dir}.configure.log -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/${ARG_TOOLCHAIN}
                  -DVX_WERROR=${VX_WERROR} -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF
                  ${ARG_OPTIONS} -- $(MAKE)
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endfunction()

vx_cross_build(win64 DIR win64 TOOLCHAIN mingw-x86_64.cmake PROGRAMS x86_64-w64-mingw32-g++-posix)
vx_cross_build(win32 DIR win32 TOOLCHAIN mingw-i686.cmake PROGRAMS i686-w64-mingw32-g++-posix)
vx_cross_build(macos DIR macos TOOLCHAIN macos.cmake
  PROGRAMS clang++-19 ld64.lld-19 llvm-lipo-19 llvm-objdump-19 llvm-ar-19
  FILES /usr/lib/llvm-19/include/c++/v1/cmath)
# A Linux arm64 build with the flags of the macOS build, and the arm64
# renderer of the macOS bundles (the stand-in host's Mach-O loader); both
# run under qemu-user.
vx_cross_build(aarch64 DIR aarch64 TOOLCHAIN aarch64-linux.cmake PROGRAMS clang++-19 ld.lld-19
  FILES /usr/aarch64-linux-gnu/lib
  OPTIONS -DBUILD_TESTING=OFF -DVX_MACOS_LOAD_DIR=${CMAKE_BINARY_DIR}/macos-load-arm64
          -DVX_MACOS_BUNDLE_DIR=${CMAKE_BINARY_DIR}/macos)
vx_cross_build(web DIR web-build TOOLCHAIN wasm32-wasi.cmake PROGRAMS clang++-19
  FILES /usr/lib/wasm32-wasi/libc.a /usr/lib/wasm32-wasi/libc++.a
  OPTIONS -DVX_WEB_OUTPUT_DIR=${CMAKE_BINARY_DIR}/web)
