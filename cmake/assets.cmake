# Run-time assets placed beside the executable.
set(DEJAVU_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/font.ttf
  COMMAND ${CMAKE_COMMAND} -E copy ${DEJAVU_FONT} ${CMAKE_BINARY_DIR}/font.ttf
  DEPENDS ${DEJAVU_FONT}
  COMMENT "Installing the default font")
add_custom_target(tarnwick_assets ALL DEPENDS ${CMAKE_BINARY_DIR}/font.ttf)
add_dependencies(tarnwick tarnwick_assets)


# The sample game's sprites, drawn by a script of the repo into the
# installation directory, where the engine finds them under sprites/sample/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SAMPLE_SPRITE_DIR ${CMAKE_BINARY_DIR}/sprites/sample)
set(SAMPLE_SPRITES ${SAMPLE_SPRITE_DIR}/blob.png ${SAMPLE_SPRITE_DIR}/star.png ${SAMPLE_SPRITE_DIR}/ground.png)
add_custom_command(
  OUTPUT ${SAMPLE_SPRITES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_sample_sprites.py ${SAMPLE_SPRITE_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_sample_sprites.py
  COMMENT "Drawing the sample game's sprites")
add_custom_target(tarnwick_sample_sprites ALL DEPENDS ${SAMPLE_SPRITES})
add_dependencies(tarnwick tarnwick_sample_sprites)

# The sample game's sounds, computed by a script of the repo into the
# installation directory, where the engine finds them under sounds/sample/.
set(SAMPLE_SOUND_DIR ${CMAKE_BINARY_DIR}/sounds/sample)
set(SAMPLE_SOUNDS ${SAMPLE_SOUND_DIR}/land.wav)
add_custom_command(
  OUTPUT ${SAMPLE_SOUNDS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_sample_sounds.py ${SAMPLE_SOUND_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_sample_sounds.py
  COMMENT "Computing the sample game's sounds")
add_custom_target(tarnwick_sample_sounds ALL DEPENDS ${SAMPLE_SOUNDS})
add_dependencies(tarnwick tarnwick_sample_sounds)

# The style sheet, search picture and icon of the exported documentation,
# made by a script of the repo beside the engine, where the export writes
# docs/docs.html.
set(DOCS_ASSET_DIR ${CMAKE_BINARY_DIR}/docs)
set(DOCS_ASSETS ${DOCS_ASSET_DIR}/docs.css ${DOCS_ASSET_DIR}/docs_search.gif ${DOCS_ASSET_DIR}/favicon.ico)
add_custom_command(
  OUTPUT ${DOCS_ASSETS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_docs_assets.py ${DOCS_ASSET_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_docs_assets.py ${CMAKE_SOURCE_DIR}/scripts/make_sample_sprites.py
  COMMENT "Making the documentation page's style sheet and images")
add_custom_target(tarnwick_docs_assets ALL DEPENDS ${DOCS_ASSETS})
add_dependencies(tarnwick tarnwick_docs_assets)

# The developer console's logo, drawn by a script of the repo beside the
# engine (the console and the notification bar name it "console-logo.png").
set(CONSOLE_LOGO ${CMAKE_BINARY_DIR}/console-logo.png)
add_custom_command(
  OUTPUT ${CONSOLE_LOGO}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_console_logo.py ${CMAKE_BINARY_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_console_logo.py ${CMAKE_SOURCE_DIR}/scripts/make_sample_sprites.py
  COMMENT "Drawing the console's logo")
add_custom_target(tarnwick_console_logo ALL DEPENDS ${CONSOLE_LOGO})
add_dependencies(tarnwick tarnwick_console_logo)

# The controller picture of the mapping screen, drawn by a script of the
# repo beside the engine.
set(CONTROLLER_PICTURE ${CMAKE_BINARY_DIR}/tarnwick-controller.png)
add_custom_command(
  OUTPUT ${CONTROLLER_PICTURE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_controller_picture.py ${CONTROLLER_PICTURE}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_controller_picture.py ${CMAKE_SOURCE_DIR}/scripts/make_sample_sprites.py
  COMMENT "Drawing the controller mapping screen's picture")
add_custom_target(tarnwick_controller_picture ALL DEPENDS ${CONTROLLER_PICTURE})
add_dependencies(tarnwick tarnwick_controller_picture)
