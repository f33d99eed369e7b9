# The renderer of the macOS bundles on Linux: vxrender on the stand-in host
# whose plug-ins are the bundles themselves, their slice for this processor
# loaded by host/macho_loader.cpp in place of dyld. It sits in
# VX_MACOS_LOAD_DIR (build/macos-load; the arm64 Linux build puts it in
# build/macos-load-arm64) and loads from VX_MACOS_BUNDLE_DIR (build/macos, the
# macOS build) or $VX_PLUGIN_PATH.
set(VX_MACOS_LOAD_DIR ${CMAKE_BINARY_DIR}/macos-load CACHE PATH "directory of the macOS bundles' renderer")
set(VX_MACOS_BUNDLE_DIR ${CMAKE_BINARY_DIR}/macos CACHE PATH "default plug-in directory of that renderer")

# The loader's table of host operations, one entry per line of the project's
# table of which host library exports each (cmake/windows/host_libraries.txt).
set(table_file ${CMAKE_SOURCE_DIR}/cmake/windows/host_libraries.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_file})
file(STRINGS ${table_file} table REGEX "^Max[A-Za-z]+ [a-z0-9_]+$")
set(entries "// Made from cmake/windows/host_libraries.txt by host/macho.cmake.\n")
foreach(line ${table})
  string(REGEX REPLACE "^([A-Za-z]+) ([a-z0-9_]+)$" "VX_HOST_OPERATION(\\1, \\2)" entry "${line}")
  string(APPEND entries "${entry}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/vx_host_operations.h CONTENT "${entries}" @ONLY)

# The parser alone, for the loader and the fuzz target.
add_library(vx_macho STATIC ${CMAKE_SOURCE_DIR}/host/macho.cpp)
target_include_directories(vx_macho PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(vx_macho PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(VX_FUZZ OR VX_SANITIZE)
  return()
endif()
add_library(vxhost_macho SHARED ${CMAKE_SOURCE_DIR}/host/host.cpp ${VX_HOST_CORE_SOURCES}
            ${CMAKE_SOURCE_DIR}/host/platform_posix.cpp ${CMAKE_SOURCE_DIR}/host/macho_loader.cpp)
target_include_directories(vxhost_macho PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(vxhost_macho PRIVATE VX_PLATFORM_OWN_LOADER VX_PLATFORM_BUNDLES
                           VX_DEFAULT_PLUGIN_DIR="${VX_MACOS_BUNDLE_DIR}")
target_link_libraries(vxhost_macho PRIVATE vx_macho ${CMAKE_DL_LIBS})
set_target_properties(vxhost_macho PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_MACOS_LOAD_DIR})
add_executable(vxrender_macho ${CMAKE_SOURCE_DIR}/tools/vxrender.cpp ${VX_RENDER_CORE_SOURCES})
target_include_directories(vxrender_macho PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vxrender_macho PRIVATE vxhost_macho)
set_target_properties(vxrender_macho PROPERTIES OUTPUT_NAME vxrender RUNTIME_OUTPUT_DIRECTORY ${VX_MACOS_LOAD_DIR})

# The check of the bridges: the bridges bundle through this loader
# (tests/macos_bridge_check.cpp, run by tests/macos.sh).
add_executable(macho_bridge_check ${CMAKE_SOURCE_DIR}/tests/macos_bridge_check.cpp)
target_link_libraries(macho_bridge_check PRIVATE vxhost_macho)
set_target_properties(macho_bridge_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VX_MACOS_LOAD_DIR})
