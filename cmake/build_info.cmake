# The git hash, date and time the log banner prints. Regenerated on every
# build so the banner never names a stale revision.
add_custom_target(tarnwick_build_info
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}/generated/build_info.h
          -P ${CMAKE_SOURCE_DIR}/cmake/write_build_info.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/build_info.h
  COMMENT "Recording build revision")
