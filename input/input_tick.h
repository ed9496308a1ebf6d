// The tick's input steps, in their order: controller key reports, the
// window events, controller polling, the stick reports.
#pragma once
#include "bridge/engine_state.h"
#include "render/render_context.h"

void input_tick(engine_state *state, render_context *ctx);
