# Every native source of the engine except the entry point, gathered by
# component directory (with its sub-folders) so that a new file needs no
# edit here.
set(TARNWICK_COMPONENT_DIRS engine host bridge sim render input audio geometry net devtools)
set(TARNWICK_CORE_SOURCES "")
foreach(dir IN LISTS TARNWICK_COMPONENT_DIRS)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND TARNWICK_CORE_SOURCES ${found})
endforeach()
list(REMOVE_ITEM TARNWICK_CORE_SOURCES ${CMAKE_SOURCE_DIR}/engine/main.cpp)
