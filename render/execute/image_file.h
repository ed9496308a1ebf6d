// Image files: decoding any image stb_image reads from the virtual file
// system into RGBA pixels, and encoding RGBA pixels as PNG file bytes.
// Pixels are width x height x 4 bytes (R, G, B, A), rows top to bottom
// without padding.
#pragma once
#include <SDL.h>

// The decoded image as 8-bit RGBA (16-bit images keep the high byte of each
// sample) with its size, or NULL with the reason in SDL_GetError when the
// file cannot be opened or decoded. Free the pixels with free_image.
Uint8 *load_image(const char *path, int *out_width, int *out_height);
void free_image(Uint8 *pixels);

// PNG file bytes for the pixels (SDL_malloc'd: free with SDL_free) and their
// size, or NULL with the reason in SDL_GetError.
Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size);

// stb_image read callbacks over an open PHYSFS_File (the user pointer).
int physfs_image_read(void *user, char *data, int size);
void physfs_image_skip(void *user, int n);
int physfs_image_eof(void *user);
