/*
 * Converts between image files and RGBA pixels in memory. Loading opens a file in the virtual file
 * system and lets stb_image pull its bytes through the three read callbacks, closing the file
 * before the result is checked. Encoding runs lodepng over the caller's pixels and copies the
 * result into SDL's allocator. The two buffers therefore have different owners: decoded pixels go
 * back through free_image, PNG bytes through SDL_free.
 */
#include "render/execute/image_file.h"

#include <lodepng.h>
#include <physfs.h>
#include <stb_image.h>
#include <stdlib.h>
#include <string.h>

#include "host/file_utils.h"

int physfs_image_read(void *user, char *data, int size)
{
    if (size <= 0) {
        return 0;
    }
    const PHYSFS_sint64 got = PHYSFS_readBytes((PHYSFS_File *)user, data, (PHYSFS_uint64)size);
    // A read error looks like the end of the file to the decoder.
    return got > 0 ? (int)got : 0;
}

void physfs_image_skip(void *user, int n)
{
    PHYSFS_File *f = (PHYSFS_File *)user;
    const PHYSFS_sint64 pos = PHYSFS_tell(f);
    if (pos < 0) {
        return;
    }
    // The decoder may pass a negative n to step back. A target before the start is held at 0,
    // since the unsigned cast would turn it into a huge offset.
    const PHYSFS_sint64 to = pos + n;
    PHYSFS_seek(f, (PHYSFS_uint64)(to < 0 ? 0 : to));
}

int physfs_image_eof(void *user)
{
    return PHYSFS_eof((PHYSFS_File *)user) ? 1 : 0;
}

Uint8 *load_image(const char *path, int *out_width, int *out_height)
{
    if (out_width) {
        *out_width = 0;
    }
    if (out_height) {
        *out_height = 0;
    }
    if (!path) {
        SDL_InvalidParamError("path");
        return NULL;
    }
    int refused = 0;
    PHYSFS_File *f = file_open_regular_vfs(path, &refused);
    if (!f) {
        // When refused is set, the SDL error is left as it stands instead of being replaced here.
        if (!refused) {
            SDL_SetError("Couldn't open image '%s': %s", path, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        }
        return NULL;
    }
    if (PHYSFS_fileLength(f) == 0) {
        PHYSFS_close(f);
        SDL_SetError("Couldn't decode image '%s': the file is empty", path);
        return NULL;
    }
    static const stbi_io_callbacks callbacks = {physfs_image_read, physfs_image_skip, physfs_image_eof};
    int w = 0, h = 0, channels = 0;
    // The 8-bit entry point reduces 16-bit images itself, keeping the high
    // byte of every sample.
    stbi_uc *pixels = stbi_load_from_callbacks(&callbacks, f, &w, &h, &channels, 4);
    PHYSFS_close(f);
    if (!pixels) {
        const char *why = stbi_failure_reason();
        SDL_SetError("Couldn't decode image '%s': %s", path, why ? why : "unknown error");
        return NULL;
    }
    if (out_width) {
        *out_width = w;
    }
    if (out_height) {
        *out_height = h;
    }
    return pixels;
}

void free_image(Uint8 *pixels)
{
    stbi_image_free(pixels);
}

Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size)
{
    if (out_size) {
        *out_size = 0;
    }
    // Keeps width * 4 * height within a signed 32-bit int. At height 1000 the widest image
    // accepted is 536870. The height test comes first, so the division never sees zero.
    if (!pixels || width <= 0 || height <= 0 || width > SDL_MAX_SINT32 / 4 / height) {
        SDL_SetError("Couldn't encode PNG: invalid image of %d x %d", width, height);
        return NULL;
    }
    // The surface only checks the description; the pixels are not copied.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom((void *)pixels, width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_ABGR8888);
    if (!surface) {
        return NULL;
    }
    LodePNGState state;
    lodepng_state_init(&state);
    // The raw format describes the input bytes and has to match the four 8-bit channels per pixel
    // given to the surface.
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    unsigned char *png = NULL;
    size_t png_size = 0;
    const unsigned err = lodepng_encode(&png, &png_size, (const unsigned char *)surface->pixels,
                                        (unsigned)surface->w, (unsigned)surface->h, &state);
    lodepng_state_cleanup(&state);
    // The surface only borrowed the pixels, so freeing it leaves the caller's buffer intact.
    SDL_FreeSurface(surface);
    if (err || !png) {
        free(png);
        SDL_SetError("Couldn't encode PNG: %s", lodepng_error_text(err));
        return NULL;
    }
    // Handed on from SDL's allocator, like every other native heap result.
    Uint8 *out = (Uint8 *)SDL_malloc(png_size);
    if (!out) {
        free(png);
        SDL_OutOfMemory();
        return NULL;
    }
    memcpy(out, png, png_size);
    free(png);
    if (out_size) {
        *out_size = png_size;
    }
    return out;
}

