// Window-system events, drained from the input event streams each tick and
// turned into calls on the runtime object.
#pragma once
#include <SDL.h>

#include "bridge/engine_state.h"
#include "render/render_context.h"

// Slot of player one's key states that carries the window's quit request.
#define QUIT_REQUEST_KEY_SLOT 5

void handle_window_event(engine_state *state, render_context *ctx, const SDL_Event *ev);
