// Frame-rate meter over a ring of eight samples of at least 125 ms each.
#pragma once
#include <SDL.h>

typedef struct fps_meter {
    Uint32 sum_ms;
    Uint32 sum_frames;
    Uint32 last_sample_ms;
    Uint32 frames;
    Uint32 ring_ms[8];
    Uint32 ring_frames[8];
    Sint32 ring_index;
} fps_meter;

// Counts one frame and returns frames per second, rounded. A zero-filled
// record is the start state.
int fps_iteration(fps_meter *meter);
// The same with the clock given, so the meter can be driven by tests.
int fps_iteration_at(fps_meter *meter, Uint32 now_ms);
