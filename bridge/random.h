// Seeded random numbers for Ruby: an MT19937 generator per Random object,
// Random::DEFAULT behind Kernel#rand, srand, Array#shuffle and shuffle!.
// Recordings replay only when every draw follows exactly these rules.
// The definer is ffi_init_random (bridge/ffi.h).
#pragma once
#include <stdint.h>

#define MT_STATE_WORDS 624
// mti of a state that was never seeded; its first draw seeds it with 5489.
#define MT_STATE_UNSEEDED 625

typedef struct mt_state {
    uint32_t mt[MT_STATE_WORDS];
    int32_t mti;
    union {
        uint32_t int32;
        double real;
    } last;
    int64_t seed;
    unsigned has_seed : 1;
} mt_state;

// Reference seeding (init_genrand); leaves mti at 624.
void mrb_random_init_genrand(mt_state *s, uint32_t seed);
// One tempered 32-bit output.
uint32_t mrb_random_genrand_int32(mt_state *s);
// One output scaled to the closed interval [0, 1].
double mrb_random_genrand_real1(mt_state *s);
