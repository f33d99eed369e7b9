# Cross build of the plug-ins for macOS with Debian's clang 19 and lld 19:
# universal bundles CLASS.mxo (arm64 and x86_64), see cmake/macos.cmake.
# Use: cmake -S . -B build/macos -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/macos.cmake
# No Apple SDK: the C declarations come from cmake/macos/sysroot, the C
# library's names from the text stub cmake/macos/libSystem.tbd.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 20.0)

find_program(CMAKE_CXX_COMPILER NAMES clang++-19 REQUIRED)
find_program(VX_MACOS_LD NAMES ld64.lld-19 REQUIRED)
find_program(VX_MACOS_LIPO NAMES llvm-lipo-19 REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-19 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-19 REQUIRED)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-19)

# The two slices: arm64 from macOS 11 (the first on Apple silicon), x86_64
# from 10.13. Each object is compiled once per target (cmake/macos.cmake);
# the configure checks compile for the first.
set(VX_MACOS_TARGETS arm64-apple-macos11.0 x86_64-apple-macos10.13)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos11.0)
get_filename_component(CMAKE_OSX_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../macos/sysroot ABSOLUTE)
set(CMAKE_OSX_ARCHITECTURES "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "")
# Nothing is linked by CMake's own rules: the bundles are linked by
# cmake/macos.cmake, so the compiler check builds a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
