// Window-system events, drained from the input event streams each tick and
// turned into calls on the runtime object: keyboard, mouse, touch fingers,
// focus, joysticks and game controllers coming and going, the quit request.
#pragma once
#include <SDL.h>

#include "bridge/engine_state.h"
#include "render/render_context.h"

// Slot of player one's key states that carries the window's quit request.
#define QUIT_REQUEST_KEY_SLOT 5

// Storage of the cvar controller.config_ui: -1 no raw joysticks, 0 only
// joysticks that are no game controller, 1 every joystick goes to the
// controller mapping screen.
extern Sint32 controller_config_ui;

// A window position in output pixels to a game coordinate (y still
// pointing down): pos / scale - letterbox / scale in single precision,
// truncated toward zero; NaN gives 0 and out-of-range values saturate.
Sint32 window_to_game_coordinate(float pos, Sint32 letterbox, float scale);

// Handles one event record (a copy the caller owns).
void handle_window_event(engine_state *state, render_context *ctx, const SDL_Event *ev);
// Takes every queued input event stream, oldest first, handles its events
// in order and returns the stream to the pool.
void drain_window_events(engine_state *state, render_context *ctx);
