#include "input/window_events.h"

// stand-in for the event switch: only the quit request is handled so far.
void handle_window_event(engine_state *state, render_context *ctx, const SDL_Event *ev)
{
    (void)ctx;
    if (ev->type == SDL_QUIT) {
        state->controller_key_states[0].keys[QUIT_REQUEST_KEY_SLOT] = 1;
    }
}
