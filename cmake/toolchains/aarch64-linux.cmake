# Cross build for 64-bit ARM Linux with clang 19, for the checks of the arm64
# code generation (tests/macos.sh): the plug-ins, the stand-in host and
# vxrender, with the flags of the macOS build; run under qemu-user.
# Use: cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
find_program(CMAKE_CXX_COMPILER NAMES clang++-19 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
# clang 19 reports libstdc++ 12's own use of its deprecated
# get_temporary_buffer (inside std::stable_sort) against the caller; that is
# no warning about the project's code, and it would stop a -Werror build.
set(CMAKE_CXX_FLAGS_INIT "-fmath-errno -funwind-tables -Wno-deprecated-declarations")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VX_QEMU_AARCH64 NAMES qemu-aarch64)
if(VX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VX_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
