// A check that stops a fuzz run with the failed condition on standard error.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(cond)                                                        \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);   \
            abort();                                                            \
        }                                                                       \
    } while (0)
