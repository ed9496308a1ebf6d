// Ruby numbers as the single-precision floats the geometry and matrix
// arithmetic works in.
#pragma once
#include <float.h>
#include <mruby.h>

// Integers (of any size) and Floats are numeric; everything else is not.
// A Float beyond single precision's range becomes the infinity of its
// sign instead of an undefined conversion; NaN stays NaN (the rectangle
// test gives NaN a defined meaning).
static inline int geometry_number(mrb_value v, float *out)
{
    if (mrb_integer_p(v)) {
        *out = (float)mrb_integer(v);
        return 1;
    }
    if (mrb_float_p(v)) {
        const double d = mrb_float(v);
        if (d > FLT_MAX) {
            *out = __builtin_inff();
        } else if (d < -FLT_MAX) {
            *out = -__builtin_inff();
        } else {
            *out = (float)d;
        }
        return 1;
    }
    return 0;
}

// The same, reading anything that is not a number as 0.
static inline float geometry_number_or_zero(mrb_value v)
{
    float f = 0.0f;
    return geometry_number(v, &f) ? f : 0.0f;
}
