// The main thread's frame: hand window events to the simulation, execute
// the draw streams that arrived, present and measure the render rate.
#pragma once
#include "render/render_context.h"

int draw_init(render_context *ctx, const char *screenshot_dir);
int draw_iteration(render_context *ctx);
void draw_stream_execute(render_context *ctx, threadstream *stream, int older, int repeat);
