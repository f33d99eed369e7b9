# vxrender: the small console renderer on the stand-in host. On Windows it
# sits beside the plug-ins and the host DLLs; on Linux the Wine tests compare
# its renders with those of the Windows build.
add_executable(vxrender ${CMAKE_SOURCE_DIR}/tools/vxrender.cpp)
target_include_directories(vxrender PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vxrender PRIVATE vxhost)
add_dependencies(vxrender vx_plugins)
