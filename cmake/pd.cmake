# Pd externals: every class registered with vx_add_external is built a
# second time, from the same object sources, as build/pd/vx.NAME~.pd_linux,
# with the host operations carried out on Pd's API (pd/). Built whenever
# Pd's headers (Debian puredata-dev) are found; VX_HAVE_PD tells the rest.
find_path(VX_PD_INCLUDE_DIR m_pd.h PATH_SUFFIXES pd)
find_program(VX_PD_EXECUTABLE NAMES pd puredata)

set(VX_HAVE_PD OFF)
if(NOT VX_PD_INCLUDE_DIR OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(STATUS "Pd headers not found: no Pd externals")
  return()
endif()
set(VX_HAVE_PD ON)
set(VX_PD_DIR ${CMAKE_BINARY_DIR}/pd)
set(VX_PD_RENDER_DIR ${CMAKE_BINARY_DIR}/pd-render)
if(NOT VX_PD_EXECUTABLE)
  set(VX_PD_EXECUTABLE pd)
endif()

# Everything Pd loads is built without sanitizers (a sanitizer build of the
# rest, VX_SANITIZE, still renders inside Pd): the pd executable has no
# sanitizer runtime, and an instrumented external would not load into it.
set(VX_PD_LOADED_OPTIONS -fno-sanitize=all)

# The two halves of the binding, linked into every external (each keeps its
# own globals). The host half, the host core with its Pd back-end, sees the
# renamed host operations; the glue sees only Pd's headers.
add_library(vxpd_host OBJECT ${VX_HOST_CORE_SOURCES} ${CMAKE_SOURCE_DIR}/pd/backend.cpp)
target_compile_options(vxpd_host PRIVATE -include ${CMAKE_SOURCE_DIR}/pd/host_names.h)
add_library(vxpd_glue STATIC ${CMAKE_SOURCE_DIR}/pd/pd_glue.cpp)
target_include_directories(vxpd_host PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(vxpd_glue PRIVATE ${CMAKE_SOURCE_DIR} ${VX_PD_INCLUDE_DIR})
foreach(lib vxpd_host vxpd_glue)
  set_target_properties(${lib} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${lib} PRIVATE -fno-exceptions ${VX_PD_LOADED_OPTIONS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${lib} PRIVATE -fno-gnu-unique)
  endif()
endforeach()

add_custom_target(vx_pd_externals ALL)
set(VX_PD_CLASSES)

get_property(vx_externals GLOBAL PROPERTY VX_EXTERNALS)
foreach(max_target ${vx_externals})
  get_target_property(class ${max_target} VX_CLASS)
  get_target_property(sources ${max_target} VX_OBJECT_SOURCES)
  # Pd's entry for "vx.NAME~": "." becomes 0x2e, the closing "~" _tilde.
  string(REPLACE "." "0x2e" entry "${class}")
  string(REGEX REPLACE "~$" "_tilde" entry "${entry}")
  set(VX_PD_ENTRY "setup_${entry}")
  set(VX_PD_FILE "${class}.pd_linux")
  set(target ${max_target}_pd)
  configure_file(${CMAKE_SOURCE_DIR}/pd/entry.cpp.in ${CMAKE_BINARY_DIR}/pd-src/${target}_entry.cpp @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/pd/exports.map.in ${CMAKE_BINARY_DIR}/pd-src/${target}.map @ONLY)

  add_library(${target} MODULE ${sources} ${CMAKE_BINARY_DIR}/pd-src/${target}_entry.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${class}"
    PREFIX ""
    SUFFIX ".pd_linux"
    LIBRARY_OUTPUT_DIRECTORY ${VX_PD_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VX_CLASS "${class}"
    VX_PD_ENTRY "${VX_PD_ENTRY}")
  # The object sources compile exactly as for the other host, but for the
  # forced include that renames the host operations.
  target_include_directories(${target} PRIVATE
    $<TARGET_PROPERTY:${max_target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:${max_target},COMPILE_DEFINITIONS>)
  target_compile_options(${target} PRIVATE
    $<TARGET_PROPERTY:${max_target},COMPILE_OPTIONS>
    -include ${CMAKE_SOURCE_DIR}/pd/host_names.h
    ${VX_PD_LOADED_OPTIONS})
  # The options also go last on the link line, after any linker flags.
  target_link_libraries(${target} PRIVATE vxpd_host vxpd_glue ${VX_PD_LOADED_OPTIONS})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${CMAKE_BINARY_DIR}/pd-src/${target}.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_BINARY_DIR}/pd-src/${target}.map)
  add_dependencies(vx_pd_externals ${target})
  list(APPEND VX_PD_CLASSES "${class}")
endforeach()

# Signal input and output for rendering inside Pd (tools/pd_render/render_io.cpp): Pd's
# tabwrite~ and soundfiler do not keep every sample as it is.
add_library(vxpd_render_io MODULE ${CMAKE_SOURCE_DIR}/tools/pd_render/render_io.cpp)
set_target_properties(vxpd_render_io PROPERTIES
  OUTPUT_NAME "vxrender"
  PREFIX ""
  SUFFIX ".pd_linux"
  LIBRARY_OUTPUT_DIRECTORY ${VX_PD_RENDER_DIR}
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(vxpd_render_io PRIVATE ${VX_PD_INCLUDE_DIR})
target_compile_options(vxpd_render_io PRIVATE ${VX_PD_LOADED_OPTIONS})
target_link_libraries(vxpd_render_io PRIVATE ${VX_PD_LOADED_OPTIONS})
add_dependencies(vx_pd_externals vxpd_render_io)

# `cmake --install`: the externals in one folder of Pd's standard search
# path for externals (their help patches beside them: tools/docs/).
set(VX_PD_INSTALL_DIR lib/pd-externals/vx CACHE STRING "Where the Pd externals are installed")
foreach(max_target ${vx_externals})
  install(TARGETS ${max_target}_pd LIBRARY DESTINATION ${VX_PD_INSTALL_DIR})
endforeach()

# Rendering inside Pd (tools/pd_render/pd_render.cpp), for the tool and the tests.
# It reads messages with the render core's grammar (tools/messages.cpp). The
# tool does not wait for the externals (a first render needs only the
# plug-ins); ./vx builds vx_pd_externals as well for a render with --host pd.
function(vx_use_pd_render target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/pd_render/pd_render.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE VX_HAVE_PD
    VX_PD_EXECUTABLE="${VX_PD_EXECUTABLE}" VX_PD_DIR="${VX_PD_DIR}"
    VX_PD_RENDER_DIR="${VX_PD_RENDER_DIR}")
  if(NOT target STREQUAL "vx")
    add_dependencies(${target} vx_pd_externals)
  endif()
endfunction()

# The tests exist once the whole tree has been read.
function(vx_pd_tests)
  if(NOT BUILD_TESTING OR NOT TARGET pd_test)
    return()
  endif()
  vx_use_pd_render(pd_test)
  target_sources(pd_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/messages.cpp ${CMAKE_SOURCE_DIR}/tools/text.cpp)
  add_dependencies(pd_test vx_pd_help_patches)
  string(REPLACE ";" "," classes "${VX_PD_CLASSES}")
  target_compile_definitions(pd_test PRIVATE VX_PD_CLASSES="${classes}"
    VX_PD_HELP_TOOL="$<TARGET_FILE:vx_pd_help>")
  if(TARGET help_test)
    add_dependencies(help_test vx_pd_help_patches)
    target_compile_definitions(help_test PRIVATE VX_PD_DIR="${VX_PD_DIR}")
  endif()
  # Every help patch opened in Pd's GUI on a virtual display (screenshots in
  # the build folder): no console error, no backslash shown.
  find_program(VX_XVFB_RUN xvfb-run)
  find_program(VX_IMPORT import)
  if(VX_XVFB_RUN AND VX_IMPORT)
    add_test(NAME pd_help_view
      COMMAND ${CMAKE_SOURCE_DIR}/tests/pd_view/view_help.sh ${VX_PD_EXECUTABLE} ${VX_PD_DIR}
        ${CMAKE_BINARY_DIR}/pd-help-shots ${VX_PD_CLASSES})
  endif()
  # No definition of ours may meet one of Pd's names.
  set(modules)
  foreach(max_target ${vx_externals})
    list(APPEND modules $<TARGET_FILE:${max_target}_pd>)
  endforeach()
  add_test(NAME pd_symbols
    COMMAND ${CMAKE_SOURCE_DIR}/pd/check_symbols.sh ${VX_PD_EXECUTABLE}
      $<TARGET_FILE:vxpd_glue> ${modules})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vx_pd_tests)
