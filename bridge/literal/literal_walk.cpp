// What the literal walks (parser, writer, rebuilder) share: their stacks
// of frames, the Array that keeps what they are building reachable, and
// the collections of the GC stress mode.
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>

#include "bridge/gc_keep.h"
#include "bridge/literal/literal_internal.h"
#include "bridge/vm.h"

int literal_stack_reserve(void **frames, size_t *cap, size_t depth, size_t frame_size)
{
    if (depth < *cap) {
        return 1;
    }
    const size_t grown_cap = *cap ? *cap * 2 : 64;
    void *grown = SDL_realloc(*frames, grown_cap * frame_size);
    if (!grown) {
        return 0;
    }
    *frames = grown;
    *cap = grown_cap;
    return 1;
}

void literal_keep_begin(mrb_state *mrb, mrb_value *keep, int *kept)
{
    *keep = mrb_ary_new(mrb);
    gc_keep(mrb, *keep);
    *kept = 1;
}

void literal_keep_end(mrb_state *mrb, mrb_value keep, int kept)
{
    if (kept) {
        gc_release(mrb, keep);
    }
}

void literal_stress_point(mrb_state *mrb, unsigned long *steps)
{
    if (!vm_gc_stress) {
        return;
    }
    (*steps)++;
    if (*steps <= 64 || *steps % 1024 == 0) {
        mrb_full_gc(mrb);
    }
}
