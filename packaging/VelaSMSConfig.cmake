# find_package(VelaSMS): the relay client library, VelaSMS::wire.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/VelaSMSTargets.cmake)
