/*
 * Checks image loading and PNG encoding against separate codecs: lodepng builds the PNG inputs and
 * decodes the encoder's output, and stb's writer makes a JPEG. A loader test creates a PhysfsDir,
 * writes its files there and passes load_image a path relative to it. Pixels are expected as
 * packed rows from top to bottom, four bytes each in the order R, G, B, A, whatever the file
 * stored. The last tests encode pixels, decode them again by both routes and try invalid sizes.
 */
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stb_image_write.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "render/execute/image_file.h"
#include "test_support.h"

using testsupport::PhysfsDir;

namespace {

// raw must hold w * h pixels in the given colour type and depth. lodepng allocates the output with
// malloc, so the bytes are copied into the string before free() releases them.
std::string png_of(const std::vector<unsigned char> &raw, unsigned w, unsigned h, LodePNGColorType type,
                   unsigned depth)
{
    unsigned char *out = NULL;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode_memory(&out, &size, raw.data(), w, h, type, depth), 0u);
    std::string bytes((const char *)out, size);
    free(out);
    return bytes;
}

std::vector<Uint8> pixels_of(const Uint8 *p, int w, int h)
{
    return std::vector<Uint8>(p, p + (size_t)w * (size_t)h * 4);
}

// The writer hands over the file in pieces, so the callback appends; assigning would keep just the
// last piece.
void append_bytes(void *context, void *data, int size)
{
    ((std::string *)context)->append((const char *)data, (size_t)size);
}

} // namespace

TEST(LoadImage, EightBitRgbaPixelsExactly)
{
    PhysfsDir dir;
    // 3 x 2, rows top to bottom, every channel distinct.
    const std::vector<unsigned char> rgba = {
        255, 0,   0,   255, 0,  255, 0,  128, 0,   0,   255, 0,
        10,  20,  30,  40,  50, 60,  70, 80,  250, 251, 252, 253,
    };
    dir.write("sprites/small.png", png_of(rgba, 3, 2, LCT_RGBA, 8));
    int w = -1, h = -1;
    Uint8 *px = load_image("sprites/small.png", &w, &h);
    ASSERT_NE(px, nullptr) << SDL_GetError();
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(pixels_of(px, w, h), std::vector<Uint8>(rgba.begin(), rgba.end()));
    free_image(px);
}

TEST(LoadImage, SixteenBitKeepsHighBytes)
{
    PhysfsDir dir;
    // Big-endian 16-bit samples; the low bytes differ from the high ones so
    // the encoder cannot store the image as 8-bit.
    const std::vector<unsigned char> rgba16 = {
        0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01, 0x80, 0xFE,  // pixel 0
        0x00, 0xFF, 0x7F, 0x80, 0x01, 0x00, 0xFE, 0x02,  // pixel 1
    };
    const std::string png = png_of(rgba16, 2, 1, LCT_RGBA, 16);
    ASSERT_GT(png.size(), 26u);
    // The bit depth sits at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height.
    ASSERT_EQ((unsigned char)png[24], 16) << "the file holds 16-bit samples";
    dir.write("deep.png", png);
    int w = 0, h = 0;
    Uint8 *px = load_image("deep.png", &w, &h);
    ASSERT_NE(px, nullptr) << SDL_GetError();
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // The first byte of each pair is kept without rounding: 0x00FF becomes 0x00, where rounding to
    // the nearest 8-bit value would give 0x01.
    const std::vector<Uint8> expected = {0x12, 0xAB, 0xFF, 0x80, 0x00, 0x7F, 0x01, 0xFE};
    EXPECT_EQ(pixels_of(px, w, h), expected);
    free_image(px);
}

TEST(LoadImage, GreyImagesBecomeOpaqueRgba)
{
    PhysfsDir dir;
    const std::vector<unsigned char> grey = {0, 90, 200, 255};
    dir.write("grey.png", png_of(grey, 2, 2, LCT_GREY, 8));

    // A grey JPEG made with stb's writer: lossy, but its channels stay equal.
    std::vector<unsigned char> flat(16 * 16, 140);
    std::string jpg;
    ASSERT_NE(stbi_write_jpg_to_func(append_bytes, &jpg, 16, 16, 1, flat.data(), 90), 0);
    dir.write("grey.jpg", jpg);

    int w = 0, h = 0;
    Uint8 *px = load_image("grey.png", &w, &h);
    ASSERT_NE(px, nullptr) << SDL_GetError();
    const std::vector<Uint8> expected = {0, 0, 0, 255, 90, 90, 90, 255, 200, 200, 200, 255, 255, 255, 255, 255};
    EXPECT_EQ(pixels_of(px, w, h), expected);
    free_image(px);

    px = load_image("grey.jpg", &w, &h);
    ASSERT_NE(px, nullptr) << SDL_GetError();
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    // Compression may shift the grey level, so 140 gets a tolerance of 3, but the three colour
    // channels must agree exactly and alpha must be full.
    for (int i = 0; i < w * h; i++) {
        const Uint8 *p = px + i * 4;
        ASSERT_EQ(p[0], p[1]) << "pixel " << i;
        ASSERT_EQ(p[1], p[2]) << "pixel " << i;
        ASSERT_EQ(p[3], 255) << "pixel " << i;
        ASSERT_NEAR(p[0], 140, 3) << "pixel " << i;
    }
    free_image(px);
}

TEST(LoadImage, LargeImageThroughManyReads)
{
    PhysfsDir dir;
    const unsigned w = 257, h = 131;
    std::vector<unsigned char> rgba(w * h * 4);
    for (size_t i = 0; i < rgba.size(); i++) {
        // Neighbouring bytes differ by 221 or 222 modulo 256, so data that slips by a byte between
        // two reads does not compare equal.
        rgba[i] = (unsigned char)((i * 7919u) >> 3);
    }
    dir.write("big.png", png_of(rgba, w, h, LCT_RGBA, 8));
    int gw = 0, gh = 0;
    Uint8 *px = load_image("big.png", &gw, &gh);
    ASSERT_NE(px, nullptr) << SDL_GetError();
    ASSERT_EQ(gw, (int)w);
    ASSERT_EQ(gh, (int)h);
    EXPECT_EQ(pixels_of(px, gw, gh), std::vector<Uint8>(rgba.begin(), rgba.end()));
    free_image(px);
}

TEST(LoadImage, FailuresReturnNone)
{
    PhysfsDir dir;
    const std::vector<unsigned char> rgba(4 * 4 * 4, 77);
    const std::string good = png_of(rgba, 4, 4, LCT_RGBA, 8);
    dir.write("cut.png", good.substr(0, good.size() / 2));
    dir.write("noise.png", "this is not an image at all, just text");
    dir.write("empty.png", "");
    dir.write("sub/real.png", good);

    // Besides absent and damaged files, the list holds a path that climbs out with "..", an
    // absolute path and a directory; none may load.
    const char *paths[] = {"missing.png", "cut.png", "noise.png", "empty.png", "../sub/real.png", "/etc/passwd", "sub"};
    for (const char *path : paths) {
        // The sizes start at 5 and the error text starts empty, so the zeros and the message
        // checked below must come from this call.
        int w = 5, h = 5;
        SDL_ClearError();
        EXPECT_EQ(load_image(path, &w, &h), nullptr) << path;
        EXPECT_EQ(w, 0) << path;
        EXPECT_EQ(h, 0) << path;
        EXPECT_STRNE(SDL_GetError(), "") << path;
    }
    int w = 0, h = 0;
    EXPECT_EQ(load_image(NULL, &w, &h), nullptr);
    // The same file through its search path loads.
    Uint8 *px = load_image("sub/real.png", &w, &h);
    EXPECT_NE(px, nullptr);
    free_image(px);
    // Freeing NULL has to be accepted, so a caller can release a failed load without a check.
    free_image(NULL);
}

TEST(EncodePng, DecodesBackToTheSamePixels)
{
    // rgba must hold exactly w * h * 4 bytes, because its size decides how much decoded data is
    // compared. The pixels with alpha 0 and 4 check that colour survives low alpha unchanged.
    struct Case {
        int w, h;
        std::vector<Uint8> rgba;
    } cases[] = {
        {1, 1, {255, 0, 0, 255}},
        {2, 2, {0, 0, 0, 0, 255, 255, 255, 255, 1, 2, 3, 4, 200, 100, 50, 128}},
        {3, 1, {9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255}},  // colour conversion may store it as grey
    };
    for (const Case &c : cases) {
        size_t size = 0;
        Uint8 *png = encode_png(c.rgba.data(), c.w, c.h, &size);
        ASSERT_NE(png, nullptr) << SDL_GetError();
        ASSERT_GT(size, 8u);
        EXPECT_EQ(std::string((const char *)png, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        unsigned char *decoded = NULL;
        unsigned dw = 0, dh = 0;
        ASSERT_EQ(lodepng_decode32(&decoded, &dw, &dh, png, size), 0u);
        EXPECT_EQ(dw, (unsigned)c.w);
        EXPECT_EQ(dh, (unsigned)c.h);
        EXPECT_EQ(std::vector<Uint8>(decoded, decoded + c.rgba.size()), c.rgba);
        free(decoded);

        // And through the loader, as a screenshot would be read back.
        PhysfsDir dir;
        dir.write("shot.png", std::string((const char *)png, size));
        int w = 0, h = 0;
        Uint8 *px = load_image("shot.png", &w, &h);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(pixels_of(px, w, h), c.rgba);
        free_image(px);
        // This buffer belongs to SDL's allocator, while lodepng's decoded one above goes to
        // free().
        SDL_free(png);
    }
}

TEST(EncodePng, RejectsInvalidImages)
{
    const Uint8 px[4] = {1, 2, 3, 4};
    struct Case {
        // px holds a single pixel, so the oversized case must be refused before any pixel is read.
        // Its byte count, 65536 * 65536 * 4, is 2 to the power 34 and would wrap to 0 in 32-bit
        // arithmetic.
        const Uint8 *pixels;
        int w, h;
    } cases[] = {{NULL, 1, 1}, {px, 0, 1}, {px, 1, 0}, {px, -1, 1}, {px, 1 << 16, 1 << 16}};
    for (const Case &c : cases) {
        size_t size = 99;
        EXPECT_EQ(encode_png(c.pixels, c.w, c.h, &size), nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(size, 0u);
    }
}
