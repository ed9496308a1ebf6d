// The engine's Ruby library as one mruby bytecode image.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" const uint8_t tarn_image[];
extern "C" const size_t tarn_image_size;
