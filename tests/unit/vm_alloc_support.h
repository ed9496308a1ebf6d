// A VM whose allocator can be told to fail, for tests of native builders
// that must survive a raise for lack of memory at any allocation.
#pragma once
#include <mruby.h>
#include <stdlib.h>

namespace testsupport {

struct FailingAllocator {
    // Allocations left before every further one fails; negative: never fail.
    long budget = -1;
    long failures = 0;
};

inline void *failing_allocf(mrb_state *, void *p, size_t size, void *ud)
{
    FailingAllocator *a = (FailingAllocator *)ud;
    if (size == 0) {
        free(p);
        return NULL;
    }
    if (a->budget == 0) {
        a->failures++;
        return NULL;
    }
    if (a->budget > 0) {
        a->budget--;
    }
    return realloc(p, size);
}

// Makes the collector run nearly all the time: a cycle starts as soon as
// a few objects were allocated and each step does a whole cycle's work.
inline void gc_nearly_always(mrb_state *mrb)
{
    mrb->gc.interval_ratio = 1;
    mrb->gc.step_ratio = 100000;
}

} // namespace testsupport
