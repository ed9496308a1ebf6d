/*
 * Counts frames into samples of at least 125 ms and averages the last eight plus the unfinished
 * one, keeping running sums so that no call loops over the ring.
 */
#include "host/fps_meter.h"

int fps_iteration_at(fps_meter *m, Uint32 now)
{
    // Unsigned subtraction, so the span stays right when the millisecond clock wraps.
    Uint32 elapsed = now - m->last_sample_ms;
    m->frames += 1;
    if (elapsed >= 125) {
        const int i = m->ring_index;
        m->sum_ms = m->sum_ms - m->ring_ms[i] + elapsed;
        m->sum_frames = m->sum_frames - m->ring_frames[i] + m->frames;
        m->ring_ms[i] = elapsed;
        m->ring_frames[i] = m->frames;
        m->last_sample_ms = now;
        m->frames = 0;
        m->ring_index = (i + 1) & 7;
        elapsed = 0;
    }
    const Uint32 total_ms = elapsed + m->sum_ms;
    if (total_ms == 0) {
        return 0;
    }
    return (int)((double)(m->frames + m->sum_frames) / (total_ms / 1000.0) + 0.5);
}

int fps_iteration(fps_meter *m)
{
    return fps_iteration_at(m, SDL_GetTicks());
}
