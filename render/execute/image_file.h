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

// What a file looked like when it was last read: enough to tell that it
// changed since (appeared, vanished, rewritten).
typedef struct image_file_stamp {
    Sint32 exists;
    Sint64 size;
    Sint64 modified_s, modified_ns;
} image_file_stamp;

// The stamp of path in the virtual file system now (exists 0 when it is
// not there). The nanoseconds come from the real file where there is one.
void image_file_stamp_of(const char *path, image_file_stamp *out);
int image_file_stamps_equal(const image_file_stamp *a, const image_file_stamp *b);

// PNG file bytes for the pixels (SDL_malloc'd: free with SDL_free) and their
// size, or NULL with the reason in SDL_GetError.
Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size);

// stb_image read callbacks over an open PHYSFS_File (the user pointer).
int physfs_image_read(void *user, char *data, int size);
void physfs_image_skip(void *user, int n);
int physfs_image_eof(void *user);
