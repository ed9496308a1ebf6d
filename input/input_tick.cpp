#include "input/input_tick.h"

#include "input/controllers.h"
#include "input/window_events.h"

void input_tick(engine_state *state, render_context *ctx)
{
    // Reporting before polling: a press polled in one tick is reported as
    // down at the start of the next, which is the tick the game sees it in.
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        dispatch_controller_key_events(state->controller_key_states[p].keys, p + 1);
    }
    drain_window_events(state, ctx);
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        poll_game_controller(p + 1);
    }
    report_controller_sticks(state);
}
