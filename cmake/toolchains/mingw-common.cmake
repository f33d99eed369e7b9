# Shared part of the MinGW-w64 toolchains; VX_MINGW_TRIPLE names the target.
# The posix thread model, whose C++ library has std::mutex and std::thread
# (GoogleTest needs them); cmake/windows.cmake links its runtime statically.
find_program(CMAKE_C_COMPILER NAMES ${VX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VX_MINGW_TRIPLE}-windres)
find_program(VX_DLLTOOL NAMES ${VX_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(VX_OBJDUMP NAMES ${VX_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine when CMake or CTest needs to run them.
find_program(VX_WINE NAMES wine)
if(VX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VX_WINE})
endif()
