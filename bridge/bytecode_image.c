/* The engine's Ruby library, compiled by the build into generated/tarn_image.c,
   with its length so that loading it is bounds-checked. */
#include <stddef.h>
#include "tarn_image.c"

const size_t tarn_image_size = sizeof(tarn_image);
