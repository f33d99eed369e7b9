# The render core (tools/render.h): the option table and parser, the
# checks of box text and messages, the message grammar and schedule, the test-signal sources, WAV reading and
# writing, the output targets and the render loop. Every renderer compiles
# it: vxrender here, the vx tool (tools/CMakeLists.txt) with plotting and
# Pd on top. It needs nothing but the stand-in host, so it builds for
# Windows as well.
set(VX_RENDER_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/render.cpp
  ${CMAKE_SOURCE_DIR}/tools/box_checks.cpp
  ${CMAKE_SOURCE_DIR}/tools/render_options.cpp
  ${CMAKE_SOURCE_DIR}/tools/messages.cpp
  ${CMAKE_SOURCE_DIR}/tools/sources.cpp
  ${CMAKE_SOURCE_DIR}/tools/wav.cpp
  ${CMAKE_SOURCE_DIR}/tools/output.cpp
  ${CMAKE_SOURCE_DIR}/tools/text.cpp
  ${CMAKE_SOURCE_DIR}/tools/interrupt.cpp)

# vxrender: the renderer of the Windows builds, beside the plug-ins and the
# host DLLs there; on Linux the Wine tests compare its renders with those of
# the Windows build.
add_executable(vxrender ${CMAKE_SOURCE_DIR}/tools/vxrender.cpp ${VX_RENDER_CORE_SOURCES})
target_include_directories(vxrender PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vxrender PRIVATE vxhost)
add_dependencies(vxrender vx_plugins)
