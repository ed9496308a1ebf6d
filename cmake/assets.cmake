# Run-time assets placed beside the executable.
set(DEJAVU_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/font.ttf
  COMMAND ${CMAKE_COMMAND} -E copy ${DEJAVU_FONT} ${CMAKE_BINARY_DIR}/font.ttf
  DEPENDS ${DEJAVU_FONT}
  COMMENT "Installing the default font")
add_custom_target(tarnwick_assets ALL DEPENDS ${CMAKE_BINARY_DIR}/font.ttf)
add_dependencies(tarnwick tarnwick_assets)
# Every file placed beside the executable is listed here as it is made: the
# engine refuses to let a game or a request write, delete or show them
# (generated/engine_assets.h, below).
set_property(GLOBAL APPEND PROPERTY TARNWICK_ENGINE_ASSETS ${CMAKE_BINARY_DIR}/font.ttf)


# Files a script of the repo makes beside the engine: `script` (under
# scripts/) runs with `argument`, makes `outputs`, and is run again when it
# or one of the `DEPENDS` scripts changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(tarnwick_generated_assets name script argument comment)
  cmake_parse_arguments(ASSET "" "" "OUTPUTS;DEPENDS" ${ARGN})
  set(depends ${CMAKE_SOURCE_DIR}/scripts/${script})
  foreach(extra ${ASSET_DEPENDS})
    list(APPEND depends ${CMAKE_SOURCE_DIR}/scripts/${extra})
  endforeach()
  add_custom_command(
    OUTPUT ${ASSET_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/${script} ${argument}
    DEPENDS ${depends}
    COMMENT "${comment}")
  add_custom_target(${name} ALL DEPENDS ${ASSET_OUTPUTS})
  add_dependencies(tarnwick ${name})
  set_property(GLOBAL APPEND PROPERTY TARNWICK_ENGINE_ASSETS ${ASSET_OUTPUTS})
endfunction()

# The sample game's sprites and sounds, where the engine finds them under
# sprites/sample/ and sounds/sample/.
set(SAMPLE_SPRITE_DIR ${CMAKE_BINARY_DIR}/sprites/sample)
tarnwick_generated_assets(tarnwick_sample_sprites make_sample_sprites.py ${SAMPLE_SPRITE_DIR}
  "Drawing the sample game's sprites"
  OUTPUTS ${SAMPLE_SPRITE_DIR}/blob.png ${SAMPLE_SPRITE_DIR}/star.png ${SAMPLE_SPRITE_DIR}/ground.png)
set(SAMPLE_SOUND_DIR ${CMAKE_BINARY_DIR}/sounds/sample)
tarnwick_generated_assets(tarnwick_sample_sounds make_sample_sounds.py ${SAMPLE_SOUND_DIR}
  "Computing the sample game's sounds"
  OUTPUTS ${SAMPLE_SOUND_DIR}/land.wav)

# The style sheet, search picture and icon of the exported documentation,
# beside the engine, where the export writes docs/docs.html.
set(DOCS_ASSET_DIR ${CMAKE_BINARY_DIR}/docs)
tarnwick_generated_assets(tarnwick_docs_assets make_docs_assets.py ${DOCS_ASSET_DIR}
  "Making the documentation page's style sheet and images"
  OUTPUTS ${DOCS_ASSET_DIR}/docs.css ${DOCS_ASSET_DIR}/docs_search.gif ${DOCS_ASSET_DIR}/favicon.ico
  DEPENDS make_sample_sprites.py)

# The developer console's logo (the console and the notification bar name
# it "console-logo.png") and the mapping screen's controller picture.
tarnwick_generated_assets(tarnwick_console_logo make_console_logo.py ${CMAKE_BINARY_DIR}
  "Drawing the console's logo"
  OUTPUTS ${CMAKE_BINARY_DIR}/console-logo.png
  DEPENDS make_sample_sprites.py)
tarnwick_generated_assets(tarnwick_controller_picture make_controller_picture.py
  ${CMAKE_BINARY_DIR}/tarnwick-controller.png
  "Drawing the controller mapping screen's picture"
  OUTPUTS ${CMAKE_BINARY_DIR}/tarnwick-controller.png
  DEPENDS make_sample_sprites.py)

# The list of the engine's own files for host/path_check.cpp, relative to
# the installation directory.
get_property(engine_assets GLOBAL PROPERTY TARNWICK_ENGINE_ASSETS)
set(ENGINE_ASSET_NAMES "")
foreach(asset IN LISTS engine_assets)
  file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${asset})
  string(APPEND ENGINE_ASSET_NAMES " \"${relative}\",")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/engine_assets.h CONTENT
"// Made by cmake/assets.cmake: the files the build places beside the executable.
#pragma once
#define ENGINE_ASSET_FILES@ENGINE_ASSET_NAMES@
" @ONLY)
