// render/execute/ runs on the main thread: it executes the draw streams the
// simulation queued, draws primitives with the renderer, and keeps the
// texture, cursor and font caches and the image files behind them. The
// simulation thread reaches those caches only through the render context's
// measuring functions, under its cache lock.
//
// The main thread's frame: hand window events to the simulation, execute
// the draw streams that arrived, present and measure the render rate.
#pragma once
#include "render/render_context.h"

// Stores the directory screenshots are written under and clears the grid.
int draw_init(render_context *ctx, const char *screenshot_dir);
// One frame: events to the simulation, the queued draw streams (superseded
// ones in the older mode, the newest in full, else the kept one again),
// present, background sleep and render rate. The kept stream is the newest
// that drew passes: a stream without passes performs its other ops and the
// screen goes on showing the kept stream's picture. Superseded streams that
// hold no one-shot op, or whose only ones are pixel uploads of names a newer
// queued stream uploads again before anything executed could draw them, are
// dropped unread; of a backlog longer than eight
// streams, those dropped are logged with their count. The number of
// superseded streams executed.
int draw_iteration(render_context *ctx);
// Whether the main loop should run a frame now: a draw stream or a window
// event is waiting, the simulation waits for a frame (atomic_draw_occurred
// cleared, before its first tick), presenting waits for the display anyway,
// or a tick's period has passed since the last present. Otherwise the frame would only
// show the kept stream again: the loop waits instead, so an idle or paused
// game does not keep a core busy repainting.
int draw_frame_wanted(render_context *ctx);
// The same at a given performance-counter time.
int draw_frame_wanted_at(render_context *ctx, Uint64 now);
// Executes one draw stream; older and repeat select the reader's modes.
// The number of passes its passes ops announced (0 when it has none).
int draw_stream_execute(render_context *ctx, threadstream *stream, int older, int repeat);
// Whether a screenshot path from the game may be written under the
// screenshot directory: relative, no ".." element, no backslash, no NUL
// (len is the length as written in the stream), not empty, not a directory.
int draw_screenshot_path_ok(const char *path, Sint32 len);
// One frame of the render-rate ring at time now (milliseconds); stores the
// render fps.
void draw_measure_render_rate(render_context *ctx, Uint32 now);
