# Windows builds with MinGW-w64 (toolchains in cmake/toolchains): the plug-ins
# as the host loads them (CLASS.mxe on 32-bit, CLASS.mxe64 on 64-bit), the
# stand-in host as MaxAPI.dll and MaxAudio.dll, vxrender.exe, all side by
# side in the build directory, and the test programs in tests/.
#
# Included by the top CMakeLists twice: first before any target exists
# (settings), then with VX_WINDOWS_TARGETS set, after the plug-ins (the host
# libraries and the test programs).

if(NOT VX_WINDOWS_TARGETS)

if(NOT MINGW)
  message(FATAL_ERROR "Windows builds need a MinGW-w64 toolchain (cmake/toolchains)")
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VX_PLUGIN_SUFFIX .mxe64)
  set(VX_IMAGE_BASE 0x180000000)
else()
  set(VX_PLUGIN_SUFFIX .mxe)
  set(VX_IMAGE_BASE 0x10000000)
  # Sample arithmetic must be SSE, as on every other target: x87 keeps
  # intermediates in 80 bits and changes output samples. Every plug-in
  # compiles core/external/library_entry.cpp, which refuses an x87 build.
  add_compile_options(-msse2 -mfpmath=sse)
endif()

# Everything a user copies lands side by side.
set(VX_PLUGIN_DIR ${CMAKE_BINARY_DIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# No MinGW runtime DLL beside the files, and the same bytes from every build.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# Import libraries of the host's libraries, made from the project's table of
# which library exports which operation (cmake/windows/host_libraries.txt):
# plug-ins link these, never the stand-in host itself.
set(VX_IMPORT_DIR ${CMAKE_BINARY_DIR}/import)
file(MAKE_DIRECTORY ${VX_IMPORT_DIR})
set(VX_HOST_LIBRARIES_TABLE ${CMAKE_SOURCE_DIR}/cmake/windows/host_libraries.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_HOST_LIBRARIES_TABLE})
file(STRINGS ${VX_HOST_LIBRARIES_TABLE} table REGEX "^[A-Za-z]")
set(VX_MAXAUDIO_FORWARDERS "")
foreach(lib MaxAPI MaxAudio)
  set(def "LIBRARY ${lib}.dll\nEXPORTS\n")
  foreach(line ${table})
    if(line MATCHES "^${lib} ([a-z0-9_]+)$")
      string(APPEND def "  ${CMAKE_MATCH_1}\n")
      if(lib STREQUAL MaxAudio)
        # The stand-in MaxAudio.dll forwards each name to MaxAPI.dll.
        string(APPEND VX_MAXAUDIO_FORWARDERS "  ${CMAKE_MATCH_1} = MaxAPI.vxaudio_${CMAKE_MATCH_1}\n")
      endif()
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${VX_IMPORT_DIR}/${lib}.def CONTENT "${def}" @ONLY)
  execute_process(
    COMMAND ${VX_DLLTOOL} --input-def ${VX_IMPORT_DIR}/${lib}.def --dllname ${lib}.dll
            --output-lib ${VX_IMPORT_DIR}/lib${lib}.a
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the import library of ${lib}")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${VX_IMPORT_DIR}/MaxAudio.forward.def
     CONTENT "LIBRARY MaxAudio.dll\nEXPORTS\n${VX_MAXAUDIO_FORWARDERS}" @ONLY)
set(VX_HOST_IMPORT_LIBS ${VX_IMPORT_DIR}/libMaxAPI.a ${VX_IMPORT_DIR}/libMaxAudio.a)

# Called by vx_add_external for each plug-in: a DLL exporting main alone,
# importing only the host's libraries and the system's.
function(vx_windows_plugin target output_dir)
  set_target_properties(${target} PROPERTIES
    SUFFIX ${VX_PLUGIN_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    RUNTIME_OUTPUT_DIRECTORY ${output_dir}
    LINK_DEPENDS "${VX_HOST_IMPORT_LIBS}")
  target_link_libraries(${target} PRIVATE ${VX_HOST_IMPORT_LIBS})
  target_link_options(${target} PRIVATE -s -Wl,--exclude-all-symbols -Wl,--image-base,${VX_IMAGE_BASE})
endfunction()

else() # VX_WINDOWS_TARGETS

# The stand-in host: MaxAPI.dll with the host operations of MaxAPI (the
# signal library's under other names, host/core/host_ops.cpp), and MaxAudio.dll,
# which forwards the signal library's names to those, so that each name is
# exported by the library the real host has it in, and by no other.
set_target_properties(vxhost PROPERTIES OUTPUT_NAME MaxAPI PREFIX "")
# It exports its own symbols, none of the static runtime's.
target_link_options(vxhost PRIVATE
  -Wl,--exclude-libs,libgcc_eh.a:libgcc.a:libstdc++.a:libpthread.a:libwinpthread.a:libmingwex.a:libmingw32.a
  -Wl,--image-base,${VX_IMAGE_BASE})
add_library(vxhost_audio SHARED ${VX_IMPORT_DIR}/MaxAudio.forward.def)
set_target_properties(vxhost_audio PROPERTIES OUTPUT_NAME MaxAudio PREFIX "" LINKER_LANGUAGE CXX)
# Forwarders only: no code, no runtime, no entry routine.
target_link_options(vxhost_audio PRIVATE -nostdlib -Wl,-e,0 -Wl,--image-base,${VX_IMAGE_BASE})
add_dependencies(vx_plugins vxhost_audio)

# The test programs, built against GoogleTest from its Debian sources, run
# under Wine by tests/wine.sh. The tests of the tool, of the Pd build and of
# the package stay on Linux, where those programs are.
find_path(VX_GTEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(BUILD_TESTING AND NOT VX_GTEST_SOURCE)
  message(WARNING "no GoogleTest sources (Debian googletest): the Windows test programs are not built")
endif()
if(BUILD_TESTING AND VX_GTEST_SOURCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own warnings are not the project's to fix.
  target_compile_options(gtest PRIVATE -Wno-error)
  target_compile_options(gtest_main PRIVATE -Wno-error)

  vx_add_test_plugins()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tool|pd|package|help|docs)_test\\.cpp$")
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests
                               ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PRIVATE vxhost gtest gtest_main)
    target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/wine_compat.h)
    target_compile_definitions(${name} PRIVATE
      VX_PLUGIN_DIR="${VX_PLUGIN_DIR}" VX_TEST_PLUGIN_DIR="${VX_TEST_PLUGIN_DIR}")
    if(name STREQUAL "validator_test")
      # The validator's chains are fed by the tool's test-signal sources.
      target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/sources.cpp
                     ${CMAKE_SOURCE_DIR}/tools/text.cpp ${CMAKE_SOURCE_DIR}/tools/wav.cpp
                     ${CMAKE_SOURCE_DIR}/tools/interrupt.cpp)
    endif()
    add_dependencies(${name} vx_plugins ${VX_TEST_PLUGINS})
  endforeach()
endif()

endif()
