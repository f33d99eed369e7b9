# vx_add_external(<target> CLASS <class name> SOURCES <files...> [OUTPUT_DIR <dir>])
# Builds one plug-in, CLASS.mxe, exporting main and nothing else. Each plug-in
# compiles its own copy of the core, so it holds its own globals. Plug-ins go
# to the plug-in directory unless OUTPUT_DIR names another (test plug-ins).
add_custom_target(vx_plugins)
set(VX_EXPORTS_MAP ${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map)

function(vx_add_external target)
  cmake_parse_arguments(ARG "" "CLASS;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${VX_PLUGIN_DIR})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/core/external/library_entry.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_CLASS}"
    PREFIX ""
    SUFFIX ".mxe"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -fno-exceptions)
  if(WIN32)
    # Exports, host import libraries and runtime: cmake/windows.cmake.
    vx_windows_plugin(${target} ${ARG_OUTPUT_DIR})
  else()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Each plug-in keeps its own inline statics and can be unloaded (clang
      # never shares them across libraries).
      target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    # The host operations come from the host library, resolved at load time.
    target_link_libraries(${target} PRIVATE vxhost)
    target_link_options(${target} PRIVATE -Wl,--version-script=${VX_EXPORTS_MAP} -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VX_EXPORTS_MAP})
  endif()
  if(ARG_OUTPUT_DIR STREQUAL VX_PLUGIN_DIR)
    add_dependencies(vx_plugins ${target})
  endif()
endfunction()
