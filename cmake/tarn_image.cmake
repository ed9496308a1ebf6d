# The engine's Ruby library: every file listed in tarn/load_order.txt, in
# that order, compiled by mrbc into one bytecode image that is linked into
# the executable as a byte array.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tarn/load_order.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/tarn/load_order.txt TARN_ORDER_LINES)
set(TARN_FILES "")
set(TARN_SOURCES "")
foreach(line IN LISTS TARN_ORDER_LINES)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${line})
    message(FATAL_ERROR "tarn/load_order.txt names a missing file: ${line}")
  endif()
  list(APPEND TARN_FILES ${line})
  list(APPEND TARN_SOURCES ${CMAKE_SOURCE_DIR}/${line})
endforeach()

# Files under tarn/ that the order forgets would silently never load.
file(GLOB_RECURSE TARN_ALL_RB CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tarn/*.rb)
foreach(f IN LISTS TARN_ALL_RB)
  list(FIND TARN_SOURCES ${f} idx)
  if(idx EQUAL -1)
    message(FATAL_ERROR "${f} is not listed in tarn/load_order.txt")
  endif()
endforeach()

set(TARN_IMAGE_C ${CMAKE_BINARY_DIR}/generated/tarn_image.c)
add_custom_command(
  OUTPUT ${TARN_IMAGE_C}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  # -g keeps file names and line numbers for the engine's own backtraces;
  # the names are relative ("tarn/..."), as for engine sources reloaded
  # from files, and name no path of the build machine.
  COMMAND ${MRBC} -g -Btarn_image -o ${TARN_IMAGE_C} ${TARN_FILES}
  DEPENDS ${TARN_SOURCES} ${CMAKE_SOURCE_DIR}/tarn/load_order.txt
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Compiling the engine's Ruby library")
