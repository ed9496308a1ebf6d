// The fuzz targets never load the engine's Ruby library: an empty image
// stands in for the one the engine build compiles, so the VM helpers link.
#include "bridge/bytecode_image.h"

extern "C" const uint8_t tarn_image[] = {0};
extern "C" const size_t tarn_image_size = 0;
