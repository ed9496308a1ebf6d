# Run-time assets placed beside the executable.
set(DEJAVU_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/font.ttf
  COMMAND ${CMAKE_COMMAND} -E copy ${DEJAVU_FONT} ${CMAKE_BINARY_DIR}/font.ttf
  DEPENDS ${DEJAVU_FONT}
  COMMENT "Installing the default font")
add_custom_target(tarnwick_assets ALL DEPENDS ${CMAKE_BINARY_DIR}/font.ttf)
add_dependencies(tarnwick tarnwick_assets)

