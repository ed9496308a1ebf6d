# Every library the engine links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DEP REQUIRED IMPORTED_TARGET sdl2 physfs openal libmpg123 libcjson expat stb)

find_library(MRUBY_LIB NAMES libmruby.a mruby PATHS /usr/lib REQUIRED)
find_library(LODEPNG_LIB NAMES lodepng REQUIRED)
find_program(MRBC mrbc REQUIRED)

add_library(tarnwick_deps INTERFACE)
target_link_libraries(tarnwick_deps INTERFACE PkgConfig::DEP ${MRUBY_LIB} ${LODEPNG_LIB} m dl pthread)
# libcurl is loaded at run time; only its header is needed here.
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)
target_include_directories(tarnwick_deps INTERFACE ${CURL_INCLUDE_DIR})
