/*
 * Checks the drawing of sprites, labels and solid rectangles, first as plain arithmetic and then
 * as pixels. The arithmetic tests call functions that map coordinates, choose scales and sizes,
 * and clip quads, with no renderer involved. The pixel tests use the PrimitivePixels fixture,
 * whose draw() runs a callback on a cleared 64 x 64 render target and reads it back; sprite_region
 * then supplies the expected colour at each position. Drawing coordinates have y growing upwards
 * from a base line, while target pixels and image rows count downwards, so many expected values
 * contain a subtraction from the height.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <string>

#include "render/execute/primitive_draw.h"
#include "render/execute/quad_batch.h"
#include "render/execute/texture_cache.h"
#include "render_test_support.h"

using rendertest::Image;
using rendertest::mismatches;
using rendertest::RGBA;

namespace {

// The colour channels are either 0 or 255, which makes modulated results exact. The background has
// three different non-zero channels, so swapped channels and untouched pixels can be told apart.
const RGBA kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255};
const RGBA kWhite = {255, 255, 255, 255}, kBg = {10, 20, 30, 255};

// ---------------------------------------------------------------- pure rules

TEST(CoordinateRule, RectanglesAndPoints)
{
    // The rectangle's top edge is (y base - y - height) * scale + letterbox. In the scale 2 case
    // that is (720 - 20 - 40) * 2 + 80 = 1400. A negative size extends the other way from the
    // given point, and the result still has a positive size.
    struct Case {
        primitive_transform t;
        float x, y, w, h;
        SDL_FRect want;
    } cases[] = {
        // Origin (0, yb 720), scale 1, no letterbox.
        {{1, 1.0f, 0, 720, 0, 0}, 10, 20, 30, 40, {10, 660, 30, 40}},
        // Negative width: x from -20 to 10.
        {{1, 1.0f, 0, 720, 0, 0}, 10, 20, -30, 40, {-20, 660, 30, 40}},
        // Negative height: the top edge at yb - y.
        {{1, 1.0f, 0, 720, 0, 0}, 10, 20, 30, -40, {10, 700, 30, 40}},
        // Scale 2 with letterbox (0, 80).
        {{1, 2.0f, 0, 720, 0, 80}, 10, 20, 30, 40, {20, 1400, 60, 80}},
        // Centred origin: x + 640, top edge at 360.
        {{1, 1.0f, 640, 360, 0, 0}, 0, 0, 10, 10, {640, 350, 10, 10}},
        // Grid not set: nothing is positioned.
        {{0, 2.0f, 640, 360, 5, 5}, 10, 20, 30, 40, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        const SDL_FRect r = primitive_map_rect(&c.t, c.x, c.y, c.w, c.h);
        EXPECT_FLOAT_EQ(r.x, c.want.x) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_FLOAT_EQ(r.y, c.want.y);
        EXPECT_FLOAT_EQ(r.w, c.want.w);
        EXPECT_FLOAT_EQ(r.h, c.want.h);
    }
    // A point has no height to subtract: x is 10 * 2 + 3 = 23 and y is (720 - 20) * 2 + 80 = 1480.
    primitive_transform t = {1, 2.0f, 0, 720, 3, 80};
    float px, py;
    primitive_map_point(&t, 10, 20, &px, &py);
    EXPECT_FLOAT_EQ(px, 23);
    EXPECT_FLOAT_EQ(py, 1480);
    // Without a grid both outputs are still written, as zero, and even the letterbox offset is
    // left out.
    t.grid_set = 0;
    primitive_map_point(&t, 10, 20, &px, &py);
    EXPECT_FLOAT_EQ(px, 0);
    EXPECT_FLOAT_EQ(py, 0);
}

TEST(BlendModes, IndicesToRendererModes)
{
    EXPECT_EQ(primitive_blend_mode(0), SDL_BLENDMODE_NONE);
    EXPECT_EQ(primitive_blend_mode(1), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(primitive_blend_mode(2), SDL_BLENDMODE_ADD);
    EXPECT_EQ(primitive_blend_mode(3), SDL_BLENDMODE_MOD);
    EXPECT_EQ(primitive_blend_mode(4), SDL_BLENDMODE_MUL);
    // Indices outside 0 to 4, on either side, fall back to ordinary alpha blending.
    EXPECT_EQ(primitive_blend_mode(9), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(primitive_blend_mode(-1), SDL_BLENDMODE_BLEND);
}

TEST(SpriteTextureScale, ScaleEnumsAndRenderTargets)
{
    // A listed scale enum is divided by 100, so 125 gives 1.25. The unlisted 175 and 0 fall back
    // to the 1.5 passed as the last argument, and a render target takes that 1.5 even with enum
    // 200.
    const struct {
        int target, scale_enum;
        float want;
    } cases[] = {
        {0, 100, 1}, {0, 125, 1.25f}, {0, 150, 1.5f}, {0, 200, 2}, {0, 250, 2.5f},
        {0, 300, 3}, {0, 400, 4},     {0, 175, 1.5f}, {0, 0, 1.5f}, {1, 200, 1.5f},
    };
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(primitive_sprite_texture_scale(c.target, c.scale_enum, 1.5f), c.want)
            << c.target << " " << c.scale_enum;
    }
}

draw_sprite_op sprite_with(float tx, float ty, float tw, float th, float sx, float sy, float sw, float sh)
{
    draw_sprite_op op;
    // Fills the fields that the helper does not set; the tile and source rectangles are then
    // overwritten in full.
    draw_sprite_op_init(&op);
    op.tile_x = tx;
    op.tile_y = ty;
    op.tile_w = tw;
    op.tile_h = th;
    op.source_x = sx;
    op.source_y = sy;
    op.source_w = sw;
    op.source_h = sh;
    return op;
}

TEST(SpriteSourceRect, TileAndSourceRectangles)
{
    const float N = -1;  // to the edge
    // Tile rows count from the image's top and source rows from its bottom, both multiplied by the
    // scale. With scale 1.5 on a 300 high image, source_y 10 and height 20 give a top row of 300 -
    // 15 - 30 = 255. Overflow is reported past the right and bottom edges; a rectangle that starts
    // above the image, at y -24, is not reported.
    struct Case {
        const char *what;
        draw_sprite_op op;
        int tw, th;
        float f;
        int drawn;
        SDL_FRect want;
        int overflows;
    } cases[] = {
        {"defaults: the whole image", sprite_with(0, 0, N, N, 0, 0, N, N), 32, 64, 1, 1, {0, 0, 32, 64}, 0},
        {"source_y 8, h 16 of 64 rows: rows 40..55", sprite_with(0, 0, N, N, 0, 8, N, 16), 32, 64, 1, 1,
         {0, 40, 32, 16}, 0},
        {"tile_y 8, h 16: rows 8..23", sprite_with(0, 8, N, 16, 0, 0, N, N), 32, 64, 1, 1, {0, 8, 32, 16}, 0},
        {"scale 200: 16 x 16 source is 32 x 32", sprite_with(0, 0, N, N, 0, 0, 16, 16), 64, 64, 2, 1,
         {0, 32, 32, 32}, 0},
        {"scale 200: width to the edge, height 32", sprite_with(0, 0, N, N, 0, 0, N, 16), 64, 64, 2, 1,
         {0, 32, 64, 32}, 0},
        {"source_x 8 with width -1 runs to the right edge", sprite_with(0, 0, N, N, 8, 4, N, 8), 32, 32, 1, 1,
         {8, 20, 24, 8}, 0},
        {"tile_x 8 with width -1 runs to the right edge", sprite_with(8, 0, N, N, 0, 0, N, N), 32, 32, 1, 1,
         {8, 0, 24, 32}, 0},
        {"tile_x beyond the image draws nothing", sprite_with(40, 0, 8, 8, 0, 0, N, N), 32, 32, 1, 0,
         {0, 0, 0, 0}, 0},
        {"tile_x at the image's width draws nothing", sprite_with(32, 0, 8, 8, 0, 0, N, N), 32, 32, 1, 0,
         {0, 0, 0, 0}, 0},
        {"zero tile width draws nothing", sprite_with(0, 0, 0, 8, 0, 0, N, N), 32, 32, 1, 0, {0, 0, 0, 0}, 0},
        {"past the right edge overflows", sprite_with(24, 0, 16, 8, 0, 0, N, N), 32, 32, 1, 1,
         {24, 0, 16, 8}, 1},
        {"past the bottom overflows", sprite_with(0, 24, 8, 16, 0, 0, N, N), 32, 32, 1, 1, {0, 24, 8, 16}, 1},
        {"source above the top overflows nothing", sprite_with(0, 0, N, N, 0, 24, 8, N), 32, 32, 1, 1,
         {0, -24, 8, 32}, 0},
        {"render target at scale 1.5", sprite_with(0, 0, N, N, 10, 10, 20, 20), 300, 300, 1.5f, 1,
         {15, 255, 30, 30}, 0},
    };
    for (const Case &c : cases) {
        SDL_FRect r = {0, 0, 0, 0};
        // -1 is neither answer, so a drawn case that leaves the flag unwritten fails below.
        int overflows = -1;
        const int drawn = primitive_sprite_source_rect(&c.op, c.tw, c.th, c.f, &r, &overflows);
        EXPECT_EQ(drawn, c.drawn) << c.what;
        // When nothing is drawn, the rectangle and the flag carry no promise, so they are not
        // compared. A wrong answer has already been recorded by the check above.
        if (!drawn || !c.drawn) {
            continue;
        }
        EXPECT_FLOAT_EQ(r.x, c.want.x) << c.what;
        EXPECT_FLOAT_EQ(r.y, c.want.y) << c.what;
        EXPECT_FLOAT_EQ(r.w, c.want.w) << c.what;
        EXPECT_FLOAT_EQ(r.h, c.want.h) << c.what;
        EXPECT_EQ(overflows, c.overflows) << c.what;
    }
}

TEST(LabelLayout, PixelAndDrawingSizes)
{
    // The size is (int)(2 * argument) + 22, and the cast drops the fraction towards zero. That is
    // why -0.4 still gives 22, where rounding down would give 21.
    EXPECT_EQ(primitive_label_pixel_size(0), 22);
    EXPECT_EQ(primitive_label_pixel_size(1), 24);
    EXPECT_EQ(primitive_label_pixel_size(1.7f), 25);   // (int)3.4 + 22
    EXPECT_EQ(primitive_label_pixel_size(-0.5f), 21);  // (int)-1 + 22
    EXPECT_EQ(primitive_label_pixel_size(-0.4f), 22);  // (int)-0.8 + 22
    EXPECT_EQ(primitive_label_pixel_size(-11), 0);
    // Doubling 3.0e38 exceeds the range of float, and converting such a value to int is undefined
    // in C++, so the function has to limit it first. Only the sign and the bound are checked, not
    // an exact number.
    EXPECT_LT(primitive_label_pixel_size(-3.0e38f), 0);
    EXPECT_GT(primitive_label_pixel_size(3.0e38f), PRIMITIVE_LABEL_MAX_PIXEL_SIZE);

    // q = (int)((unsigned)(p * ry) * s)
    EXPECT_EQ(primitive_label_draw_size(22, 1.0f, 1.0f), 22);
    EXPECT_EQ(primitive_label_draw_size(22, 0.8f, 1.0f), 17);  // 17.6 -> 17
    // The fraction is dropped before the second factor: 17.6 becomes 17 and then 34. Multiplying
    // first would give 35.2 and so 35.
    EXPECT_EQ(primitive_label_draw_size(22, 0.8f, 2.0f), 34);
    EXPECT_EQ(primitive_label_draw_size(25, 1.0f, 1.5f), 37);  // 37.5 -> 37
    // A negative size gives 0 instead of wrapping to a huge unsigned value.
    EXPECT_EQ(primitive_label_draw_size(-5, 1.0f, 1.0f), 0);
}

TEST(LabelLayout, AlignmentAndVerticalOffsets)
{
    const primitive_transform grid = {1, 1.0f, 0, 720, 0, 0};
    primitive_label_input in;
    // Clears the fields that this test does not set, so the layout does not depend on stack
    // contents.
    SDL_zero(in);
    in.x = 100;
    in.y = 700;
    in.text_width = 50;
    in.ascent = 20.7f;
    in.w_height = 27;
    in.render_scale_x = in.render_scale_y = 1.0f;
    in.viewport = {0, 0, 1280, 720};

    // Centring moves the pen back by half the text width, 100 - 25 = 75. Values outside 0 to 2
    // behave like 0, which starts the text at x.
    struct Case {
        int alignment;
        float pen_x;
    } aligns[] = {{0, 100}, {1, 75}, {2, 50}, {5, 100}, {-1, 100}};
    for (const Case &c : aligns) {
        in.alignment = c.alignment;
        primitive_label_layout out;
        primitive_label_place(&grid, &in, &out);
        // Right alignment ends at x 100: it starts one text width before.
        EXPECT_FLOAT_EQ(out.pen_x, c.pen_x) << c.alignment;
        // Top at 720 - 700 = 20; the baseline (int)20.7 below it.
        EXPECT_FLOAT_EQ(out.baseline, 40);
    }
    in.alignment = 0;
    // The offset is minus the full height, minus half of it or nothing; half of 27 is cut to 13.
    // Unknown values behave like 2 here, unlike the horizontal alignment, where they behave like
    // 0.
    struct V {
        int vertical, offset;
    } verticals[] = {{0, -27}, {1, -13}, {2, 0}, {7, 0}};
    for (const V &v : verticals) {
        in.vertical_alignment = v.vertical;
        primitive_label_layout out;
        primitive_label_place(&grid, &in, &out);
        EXPECT_EQ(out.vertical_offset, v.offset) << v.vertical;
    }
}

TEST(LabelLayout, PhysicalPixelsUnderRendererScale)
{
    // HD off on a 1024x576 window: the renderer scales by 0.8.
    const primitive_transform grid = {1, 1.0f, 0, 720, 0, 0};
    primitive_label_input in;
    SDL_zero(in);
    in.x = 100;
    in.y = 700;
    in.alignment = 2;
    in.text_width = 50;
    in.ascent = 20;
    in.render_scale_x = in.render_scale_y = 0.8f;
    in.viewport = {0, 0, 1280, 720};
    primitive_label_layout out;
    primitive_label_place(&grid, &in, &out);
    EXPECT_FLOAT_EQ(out.pen_x, 40);        // (100 - 50) * 0.8
    EXPECT_FLOAT_EQ(out.baseline, 32);     // (20 + 20) * 0.8
    // The viewport is given in the renderer's scaled units and the clip comes out in physical
    // pixels: 1280 * 0.8 = 1024 and 720 * 0.8 = 576.
    EXPECT_EQ(out.clip.x, 0);
    EXPECT_EQ(out.clip.w, 1024);
    EXPECT_EQ(out.clip.h, 576);

    // HD: scale 2, letterbox (0, 80), renderer in output pixels; a viewport
    // offset moves the pen.
    const primitive_transform hd = {1, 2.0f, 0, 720, 0, 80};
    in.render_scale_x = in.render_scale_y = 1.0f;
    // The offset is added after scaling, so the pen lands at 4 + 100 = 104 and the baseline at 6 +
    // 120 + 40 = 166. The clip starts at the same offset.
    in.viewport = {4, 6, 2560, 1600};
    primitive_label_place(&hd, &in, &out);
    EXPECT_FLOAT_EQ(out.pen_x, 4 + (100 - 50) * 2);
    EXPECT_FLOAT_EQ(out.baseline, 6 + (20 * 2 + 80) + 20 * 2);
    EXPECT_EQ(out.clip.x, 4);
    EXPECT_EQ(out.clip.y, 6);

    // Without a grid the label sits at the corner.
    const primitive_transform none = {0, 1.0f, 0, 720, 5, 5};
    // Left alignment keeps the text width out of the result. The position and the letterbox of 5
    // are ignored without a grid, which leaves just the ascent of 20 as the baseline.
    in.alignment = 0;
    in.viewport = {0, 0, 1280, 720};
    primitive_label_place(&none, &in, &out);
    EXPECT_FLOAT_EQ(out.pen_x, 0);
    EXPECT_FLOAT_EQ(out.baseline, 20);
}

// ---------------------------------------------------------------- pixels

// Quadrants of a square image: top-left red, top-right green, bottom-left
// blue, bottom-right white. u grows rightwards, v downwards, both in [0, 1).
RGBA quadrant(double u, double v)
{
    // A value of exactly 0.5 counts as the right or lower half. Callers sample pixel centres, so
    // an unturned 16 pixel image avoids that border: columns 7 and 8 give 0.469 and 0.531.
    if (v < 0.5) {
        return u < 0.5 ? kRed : kGreen;
    }
    return u < 0.5 ? kBlue : kWhite;
}

// Provides one picture at two resolutions, so a sprite drawn with scale enum 200 can be held
// against the same quadrants. Tests pass their drawing as a callback to draw(), which owns the
// target texture and destroys it before returning; a callback must not keep the primitive_target
// it receives.
class PrimitivePixels : public rendertest::RenderTest {
protected:
    void SetUp() override
    {
        // Runs first because the base fixture supplies the directory that the images are written
        // to.
        rendertest::RenderTest::SetUp();
        dir().write("quad.png", rendertest::png_bytes(16, 16, [](int x, int y) {
            return quadrant((x + 0.5) / 16, (y + 0.5) / 16);
        }));
        dir().write("quad@200.png", rendertest::png_bytes(32, 32, [](int x, int y) {
            return quadrant((x + 0.5) / 32, (y + 0.5) / 32);
        }));
    }

    // Draws into a 64 x 64 render target whose top edge is y 64.
    Image draw(RGBA bg, const std::function<void(const primitive_target *)> &fn)
    {
        SDL_Texture *tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 64, 64);
        EXPECT_NE(tex, nullptr);
        SDL_SetRenderTarget(ctx->renderer, tex);
        SDL_SetRenderDrawColor(ctx->renderer, bg.r, bg.g, bg.b, bg.a);
        SDL_RenderClear(ctx->renderer);
        // The grid has to be set for coordinates to be mapped at all. With the base at 64, y 0 is
        // the bottom edge of the target, and the context keeps these values after draw() returns.
        ctx->grid_set = 1;
        ctx->current_origin_x = 0;
        ctx->current_y_base = 64;
        primitive_target dest = {0, tex};
        fn(&dest);
        Image img;
        img.w = img.h = 64;
        img.px.resize(64 * 64 * 4);
        // Upright sprites wait in the batch until something draws them.
        quad_batch_flush(ctx->quads);
        // Reads from the current render target, so this has to come after the flush and before the
        // target is switched back. The last argument is the length of a row in bytes.
        SDL_RenderReadPixels(ctx->renderer, NULL, SDL_PIXELFORMAT_ABGR8888, img.px.data(), 64 * 4);
        SDL_SetRenderTarget(ctx->renderer, NULL);
        SDL_DestroyTexture(tex);
        return img;
    }

    // Starts from the default op and gives position and size in drawing units, so y 8 means eight
    // units above the target's bottom edge. The path points to a string literal and needs no
    // freeing.
    static draw_sprite_op quad_at(float x, float y, float w = 16, float h = 16)
    {
        draw_sprite_op op;
        draw_sprite_op_init(&op);
        op.path = "quad.png";
        op.x = x;
        op.y = y;
        op.w = w;
        op.h = h;
        return op;
    }
};

// The expected target: inside (X, Y, W, H) the image seen through map,
// elsewhere the background.
std::function<RGBA(int, int)> sprite_region(int X, int Y, int W, int H,
                                            const std::function<RGBA(double, double)> &map)
{
    // Captures by value, because the returned function is used after these parameters are gone.
    return [=](int x, int y) {
        // With W and H at 0 this is true for every pixel, so "draws nothing" cases expect plain
        // background and the divisions below are not reached.
        if (x < X || y < Y || x >= X + W || y >= Y + H) {
            return kBg;
        }
        return map((x - X + 0.5) / W, (y - Y + 0.5) / H);
    };
}

TEST_F(PrimitivePixels, SpriteFlipsRotationsAndSubRectangles)
{
    using Map = std::function<RGBA(double, double)>;
    struct Case {
        const char *what;
        std::function<void(draw_sprite_op &)> setup;
        int X, Y, W, H;
        // Runs from a point in the drawn box back to the picture, so it is the inverse of what the
        // sprite does. For 90 degrees the point (0.25, 0.25) looks up (0.75, 0.25), which is
        // green: the top-right quadrant has moved to the top left.
        Map map;
    };
    // The sprite (8, 8, 16, 16) covers x 8..23 and y 64-8-16 = 40..55.
    const Case cases[] = {
        {"whole image", [](draw_sprite_op &) {}, 8, 40, 16, 16, quadrant},
        {"flip horizontally", [](draw_sprite_op &o) { o.flip_horizontally = 1; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(1 - u, v); }},
        {"flip vertically", [](draw_sprite_op &o) { o.flip_vertically = 1; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(u, 1 - v); }},
        {"both flips", [](draw_sprite_op &o) { o.flip_horizontally = o.flip_vertically = 1; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(1 - u, 1 - v); }},
        // Counter-clockwise: the top-right quadrant comes to the top left.
        {"90 degrees", [](draw_sprite_op &o) { o.angle = 90; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(1 - v, u); }},
        {"180 degrees", [](draw_sprite_op &o) { o.angle = 180; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(1 - u, 1 - v); }},
        {"270 degrees", [](draw_sprite_op &o) { o.angle = 270; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(v, 1 - u); }},
        {"-90 degrees", [](draw_sprite_op &o) { o.angle = -90; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(v, 1 - u); }},
        {"450 degrees", [](draw_sprite_op &o) { o.angle = 450; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(1 - v, u); }},
        {"360 degrees", [](draw_sprite_op &o) { o.angle = 360; }, 8, 40, 16, 16, quadrant},
        // Turned about its bottom-left corner it lands left of its place.
        {"90 degrees about the bottom left",
         [](draw_sprite_op &o) {
             // Before turning, the sprite covers x 24..39 and rows 24..39, with its bottom-left
             // corner at (24, 40). A counter-clockwise quarter turn about that corner swings it to
             // x 8..23 over the same rows.
             o.angle = 90;
             o.angle_anchor_x = 0;
             o.angle_anchor_y = 0;
             o.x = 24;
             o.y = 24;
         },
         8, 24, 16, 16, [](double u, double v) { return quadrant(1 - v, u); }},
        {"scaled to 32 x 32",
         [](draw_sprite_op &o) {
             // The bottom edge stays in place and the sprite grows upwards, so the top row is 64 -
             // 8 - 32 = 24.
             o.w = 32;
             o.h = 32;
         },
         8, 24, 32, 32, quadrant},
        {"source: the top-right quadrant",
         [](draw_sprite_op &o) {
             // source_y counts from the bottom, so the top row of this part is 16 - 8 - 8 = 0.
             o.source_x = 8;
             o.source_y = 8;
             o.source_w = 8;
             o.source_h = 8;
         },
         8, 40, 16, 16, [](double, double) { return kGreen; }},
        {"source: the bottom half",
         [](draw_sprite_op &o) { o.source_h = 8; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(u, 0.5 + v / 2); }},
        {"tile: the top-right quadrant",
         [](draw_sprite_op &o) {
             // tile_y stays at 0, which is the top of the image; the same 0 in source_y would mean
             // the bottom.
             o.tile_x = 8;
             o.tile_w = 8;
             o.tile_h = 8;
         },
         8, 40, 16, 16, [](double, double) { return kGreen; }},
        {"tile: the bottom half",
         [](draw_sprite_op &o) {
             o.tile_y = 8;
             o.tile_w = 16;
             o.tile_h = 8;
         },
         8, 40, 16, 16, [](double u, double v) { return quadrant(u, 0.5 + v / 2); }},
        {"tile: from x 8 to the right edge", [](draw_sprite_op &o) { o.tile_x = 8; }, 8, 40, 16, 16,
         [](double u, double v) { return quadrant(0.5 + u / 2, v); }},
        {"scale enum 200: source picks the bottom-right quadrant of the 2x image",
         [](draw_sprite_op &o) {
             o.path = "quad@200.png";
             o.scale_enum = 200;
             // Source units are those of the image at normal size. Doubled, they cover x 16..31
             // and, counted from the bottom, rows 16..31 of the 32 x 32 file.
             o.source_x = 8;
             o.source_w = 8;
             o.source_h = 8;
         },
         8, 40, 16, 16, [](double, double) { return kWhite; }},
        {"scale enum 200: tile picks the top-right quadrant of the 2x image",
         [](draw_sprite_op &o) {
             o.path = "quad@200.png";
             o.scale_enum = 200;
             o.tile_x = 8;
             o.tile_w = 8;
             o.tile_h = 8;
         },
         8, 40, 16, 16, [](double, double) { return kGreen; }},
        {"colour modulation", [](draw_sprite_op &o) { o.r = o.g = o.b = 128; }, 8, 40, 16, 16,
         [](double u, double v) {
             // 255 * 128 / 255 is exactly 128 and 0 stays 0, so the comparison needs no tolerance.
             RGBA c = quadrant(u, v);
             c.r = c.r ? 128 : 0;
             c.g = c.g ? 128 : 0;
             c.b = c.b ? 128 : 0;
             return c;
         }},
        {"blend 3 modulates the background",
         [](draw_sprite_op &o) { o.blend = DRAW_BLEND_MOD; }, 8, 40, 16, 16,
         [](double u, double v) {
             // Modulation multiplies the target by the sprite: a full channel keeps the
             // background's value and an empty one clears it. Alpha stays at 255.
             RGBA c = quadrant(u, v);
             return RGBA{Uint8(c.r ? kBg.r : 0), Uint8(c.g ? kBg.g : 0), Uint8(c.b ? kBg.b : 0), 255};
         }},
        {"blend 9 blends", [](draw_sprite_op &o) { o.blend = 9; }, 8, 40, 16, 16, quadrant},
        {"tile beyond the image draws nothing", [](draw_sprite_op &o) { o.tile_x = 16; }, 0, 0, 0, 0, quadrant},
        {"zero width draws nothing", [](draw_sprite_op &o) { o.w = 0; }, 0, 0, 0, 0, quadrant},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img = draw(kBg, [&](const primitive_target *dest) {
            draw_sprite_op op = quad_at(8, 8);
            // Runs after the defaults are in place, so a case changes only what it is about.
            c.setup(op);
            primitive_draw_sprite(ctx, dest, &op);
        });
        // Compares the whole target, not just the sprite's box, so pixels drawn outside the box
        // fail as well.
        EXPECT_EQ(mismatches(img, sprite_region(c.X, c.Y, c.W, c.H, c.map), 0, 0, 64, 64), 0);
    }
}

TEST(TurnedSprites, CornersReachAndClipping)
{
    // A 10 x 20 rectangle at (100, 50) turned a quarter clockwise about its
    // centre (105, 60): the top-left corner (-5, -10 from the centre) goes
    // to (+10, -5).
    const SDL_FRect dst = {100, 50, 10, 20};
    // The centre is relative to the rectangle's own top-left corner, not to the target.
    const SDL_FPoint centre = {5, 10};
    SDL_FPoint q[4];
    // A positive turn is clockwise on screen here, the reverse of the angle in a sprite op, which
    // turns counter-clockwise.
    primitive_sprite_corners(&dst, &centre, 90.0, q);
    // The corners keep their order from before the turn: top left, top right, bottom right, bottom
    // left.
    const SDL_FPoint want[4] = {{115, 55}, {115, 65}, {95, 65}, {95, 55}};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(q[i].x, want[i].x, 1e-3) << i;
        EXPECT_NEAR(q[i].y, want[i].y, 1e-3) << i;
    }

    // Whether the box around a turned rectangle reaches a 100 x 100 target.
    struct Reach {
        const char *what;
        SDL_FRect dst;
        double turn;
        int reaches;
    } reaches[] = {
        {"inside", {10, 10, 20, 20}, 30, 1},
        {"covering it", {-500, -500, 1100, 1100}, 1, 1},
        {"left of it", {-50, 10, 20, 20}, 30, 0},
        {"below it", {10, 150, 20, 20}, 45, 0},
        // Unturned it ends at x -1; turned by 45 degrees about (-11, 50) its
        // corner reaches x -11 + 10 * sqrt 2 = 3.1.
        {"a corner turned into it", {-21, 40, 20, 20}, 45, 1},
        {"touching the edge only", {100, 10, 20, 20}, 0, 0},
    };
    for (const Reach &r : reaches) {
        const SDL_FPoint c = {r.dst.w / 2, r.dst.h / 2};
        primitive_sprite_corners(&r.dst, &c, r.turn, q);
        // The test is on overlap, not on corners: the covering rectangle has its four corners
        // outside the target and still reaches it. Sharing an edge is not enough, so a box that
        // begins at x 100 does not count.
        EXPECT_EQ(primitive_quad_reaches(q, 100, 100), r.reaches) << r.what;
    }

    // Clipping keeps what lies inside, with texture coordinates carried along.
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Cutting a convex quad against four edges can add one corner per edge, so the buffers must
    // have room for at least eight points.
    SDL_FPoint pos[PRIMITIVE_CLIP_MAX], tc[PRIMITIVE_CLIP_MAX];
    const SDL_FPoint inside[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    ASSERT_EQ(primitive_clip_quad(inside, uv, 100, 100, pos, tc), 4);
    EXPECT_FLOAT_EQ(pos[2].x, 30);
    EXPECT_FLOAT_EQ(tc[2].y, 1);
    // An axis-aligned square four times the target's width, centred on it:
    // the target itself, showing the middle quarter of the texture.
    const SDL_FPoint around[4] = {{-150, -150}, {250, -150}, {250, 250}, {-150, 250}};
    const int n = primitive_clip_quad(around, uv, 100, 100, pos, tc);
    ASSERT_EQ(n, 4);
    // Checks by position, not by index, so the corner that the clipped quad starts from does not
    // matter. x 0 lies 150 of 400 units into the square, which gives 0.375, and x 100 gives 250 /
    // 400 = 0.625.
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(pos[i].x == 0 || pos[i].x == 100) << i;
        EXPECT_TRUE(pos[i].y == 0 || pos[i].y == 100) << i;
        EXPECT_NEAR(tc[i].x, pos[i].x == 0 ? 0.375 : 0.625, 1e-6) << i;
        EXPECT_NEAR(tc[i].y, pos[i].y == 0 ? 0.375 : 0.625, 1e-6) << i;
    }
    // A diamond whose corners stick out over every edge keeps eight corners.
    const SDL_FPoint diamond[4] = {{50, -20}, {120, 50}, {50, 120}, {-20, 50}};
    // Each tip is cut into two points. The one at (50, -20) is replaced by (30, 0) and (70, 0),
    // where its sides cross the top edge.
    EXPECT_EQ(primitive_clip_quad(diamond, uv, 100, 100, pos, tc), 8);
    const SDL_FPoint away[4] = {{200, 200}, {300, 200}, {300, 300}, {200, 300}};
    EXPECT_EQ(primitive_clip_quad(away, uv, 100, 100, pos, tc), 0);
}

TEST_F(PrimitivePixels, HugeTurnedSpritesDrawTheirVisiblePart)
{
    // Sprites far larger than the 64 x 64 target (more than four times its
    // area), centred on it, show their middle. quad.png at 256 x 256 is drawn
    // as the texels under the visible part; the 2 x 2 quadrant image at
    // 4096 x 4096 has texels larger than the target, drawn one by one.
    dir().write("quad2.png", rendertest::png_bytes(2, 2, [](int x, int y) {
        return quadrant((x + 0.5) / 2, (y + 0.5) / 2);
    }));
    using Map = std::function<RGBA(double, double)>;
    // The maps are written for the full sprite, although just its centre is visible. Flipping both
    // ways equals a half turn, so 270 degrees with both flips uses the same map as 90 degrees.
    struct Case {
        const char *what;
        std::function<void(draw_sprite_op &)> setup;
        Map map;
    } cases[] = {
        {"flip horizontally", [](draw_sprite_op &o) { o.flip_horizontally = 1; },
         [](double u, double v) { return quadrant(1 - u, v); }},
        {"flip vertically", [](draw_sprite_op &o) { o.flip_vertically = 1; },
         [](double u, double v) { return quadrant(u, 1 - v); }},
        {"90 degrees", [](draw_sprite_op &o) { o.angle = 90; },
         [](double u, double v) { return quadrant(1 - v, u); }},
        {"180 degrees", [](draw_sprite_op &o) { o.angle = 180; },
         [](double u, double v) { return quadrant(1 - u, 1 - v); }},
        {"270 degrees, flipped both ways", [](draw_sprite_op &o) {
             o.angle = 270;
             o.flip_horizontally = o.flip_vertically = 1;
         },
         [](double u, double v) { return quadrant(1 - v, u); }},
        {"colour modulation, turned", [](draw_sprite_op &o) {
             o.angle = 180;
             o.r = o.g = o.b = 128;
         },
         [](double u, double v) {
             RGBA c = quadrant(1 - u, 1 - v);
             c.r = c.r ? 128 : 0;
             c.g = c.g ? 128 : 0;
             c.b = c.b ? 128 : 0;
             return c;
         }},
        {"blend 3 modulates the background, flipped", [](draw_sprite_op &o) {
             o.flip_horizontally = 1;
             o.blend = DRAW_BLEND_MOD;
         },
         [](double u, double v) {
             RGBA c = quadrant(1 - u, v);
             return RGBA{Uint8(c.r ? kBg.r : 0), Uint8(c.g ? kBg.g : 0), Uint8(c.b ? kBg.b : 0), 255};
         }},
    };
    const struct {
        const char *path;
        int size;
    } images[] = {{"quad.png", 256}, {"quad2.png", 4096}};
    for (const auto &image : images) {
        SCOPED_TRACE(image.path);
        // Centres the sprite on (32, 32): size 256 starts at -96 and size 4096 at -2016.
        const float at = 32.0f - image.size / 2;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            Image img = draw(kBg, [&](const primitive_target *dest) {
                draw_sprite_op op = quad_at(at, at, (float)image.size, (float)image.size);
                // Set before c.setup, so a case can rely on the image being in place.
                op.path = image.path;
                c.setup(op);
                primitive_draw_sprite(ctx, dest, &op);
            });
            // One value serves for x and y because the sprite is centred: the top row is 64 - at -
            // size, which for size 256 is 64 + 96 - 256 = -96, the same as at.
            const int X = (int)at, S = image.size;
            EXPECT_EQ(mismatches(img, sprite_region(X, X, S, S, c.map), 0, 0, 64, 64), 0);
        }

        // Turned by 30 degrees counter-clockwise about its centre (32, 32 on
        // the target): a target pixel shows the image point found by turning
        // it back clockwise. Pixels within two of a quadrant border are not
        // compared.
        Image img = draw(kBg, [&](const primitive_target *dest) {
            draw_sprite_op op = quad_at(at, at, (float)image.size, (float)image.size);
            op.path = image.path;
            op.angle = 30;
            primitive_draw_sprite(ctx, dest, &op);
        });
        const double a = 30 * M_PI / 180;
        int bad = 0, compared = 0;
        for (int y = 0; y < 64; y++) {
            for (int x = 0; x < 64; x++) {
                // Counter-clockwise on screen (y down) is turning by -a; back by +a.
                const double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
                // For a pixel 10 to the right of the centre this gives about (8.66, 5): the image
                // point below and to the right has been turned up to the horizontal.
                const double lx = dx * cos(a) - dy * sin(a), ly = dx * sin(a) + dy * cos(a);
                // Along the two borders, filtering or rounding may pick either quadrant, so a
                // strip four pixels wide is left out around each.
                if (fabs(lx) < 2 || fabs(ly) < 2) {
                    continue;
                }
                compared++;
                const RGBA want = quadrant(0.5 + lx / image.size, 0.5 + ly / image.size);
                // bad grows only when the colours differ, because the right side of && is skipped
                // otherwise. The first five differences are printed and the rest are just counted.
                if (img.at(x, y) != want && bad++ < 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << img.at(x, y) << ", expected "
                                  << want;
                }
            }
        }
        // Guards against a loop that passes by skipping too much. The strips take roughly 600 of
        // the 4096 pixels, which leaves about 3500.
        EXPECT_GT(compared, 3000);
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(PrimitivePixels, BoundaryWarningOncePerImage)
{
    ASSERT_TRUE(log_init());
    // Takes and frees what was logged during setup, so that the count below covers the three
    // draws.
    log_entry *start = log_get_entries();
    log_free_entries(start);
    // Draws the same image into a new target each time, so a single warning shows that the memory
    // of it belongs to the image and not to the target.
    for (int i = 0; i < 3; i++) {
        draw(kBg, [&](const primitive_target *dest) {
            draw_sprite_op op = quad_at(8, 8);
            // The tile runs from x 8 to 24 in an image 16 wide, so it passes the right edge by 8.
            op.tile_x = 8;
            op.tile_w = 16;
            op.tile_h = 16;
            primitive_draw_sprite(ctx, dest, &op);
        });
    }
    int warnings = 0;
    std::string text;
    log_entry *list = log_get_entries();
    for (log_entry *e = list; e; e = e->next) {
        if (e->level == LOG_LEVEL_WARN && SDL_strcmp(e->subsystem, "Engine") == 0) {
            warnings++;
            // Copied into a string because the entries are freed before the text is compared.
            text = e->text;
        }
    }
    log_free_entries(list);
    log_quit();
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(text,
              "* WARNING: You are rendering passed the boundaries of the =quad.png=.\n"
              "This will cause stretching of the sprite.\n"
              "=quad.png='s ~w~ and ~h~ are: ~w: 16, h: 16~.\n"
              "The ~rect~ you requested was: ~x: 8.000000, y: 0.000000, w: 16.000000, h: 16.000000]~.");
    // The flag sits on the image's cached entry, which outlives the separate draws and so can
    // silence the second and third warning.
    texture_map_entry *e = texture_map_find(ctx, "quad.png");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->boundary_warned, 1);
}

TEST_F(PrimitivePixels, LabelLeavesTheDestinationAsItWas)
{
    // Whatever the font draws, the screen's logical size and clip come back.
    const primitive_target screen = {1, NULL};
    ctx->grid_set = 1;
    ctx->current_y_base = 720;
    draw_label_op op;
    SDL_zero(op);
    op.text = "Hello";
    op.x = 100;
    op.y = 100;
    // These alignments differ from the plain start position, so the label goes through both offset
    // calculations.
    op.alignment = 2;
    op.vertical_alignment = 1;
    op.r = op.g = op.b = op.a = 255;
    op.blend = DRAW_BLEND_ALPHA;
    primitive_draw_label(ctx, &screen, &op);
    int lw = 0, lh = 0;
    // Drawing a label works in physical pixels with a clip of its own, so the logical size and the
    // clip state must both be restored, or later drawing would land in the wrong place.
    SDL_RenderGetLogicalSize(ctx->renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);
    EXPECT_FALSE(SDL_RenderIsClipEnabled(ctx->renderer));

    // Inside a render target the target's own size stays in force.
    Image img = draw(kBg, [&](const primitive_target *dest) {
        primitive_draw_label(ctx, dest, &op);
        // Checked inside the callback, while the texture is still the render target; after draw()
        // switches back, the renderer reports the screen's size again.
        int w = 0, h = 0;
        SDL_RenderGetLogicalSize(ctx->renderer, &w, &h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 64);
        EXPECT_FALSE(SDL_RenderIsClipEnabled(ctx->renderer));
        // Drawn after the label to show that placement still works. A 4 x 4 rectangle at the
        // origin covers columns 0..3 and rows 60..63, and the two pixels checked below are
        // opposite corners of it.
        draw_rect_op solid = {0, 0, 4, 4, 255, 0, 0, 255, DRAW_BLEND_ALPHA};
        primitive_draw_solid(ctx, dest, &solid);
    });
    EXPECT_EQ(img.at(0, 63), kRed);
    EXPECT_EQ(img.at(3, 60), kRed);
}

}  // namespace
