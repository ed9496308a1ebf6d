#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "render/execute/quad_batch.h"
#include "render/execute/texture_cache.h"
#include "render_test_support.h"

using rendertest::Image;
using rendertest::mismatches;
using rendertest::RGBA;

namespace {

const RGBA kBg = {50, 50, 50, 255};
const RGBA kRed = {255, 0, 0, 255};
const RGBA kGreen = {0, 255, 0, 255};
const RGBA kBlue = {0, 0, 255, 255};
const RGBA kYellow = {255, 255, 0, 255};

class QuadBatch : public rendertest::RenderTest {
protected:
    void SetUp() override
    {
        rendertest::RenderTest::SetUp();
        solid_png("red.png", kRed);
        solid_png("blue.png", kBlue);
        solid_png("grey.png", {128, 128, 128, 255});
        solid_png("white.png", {255, 255, 255, 255});
    }

    void solid_png(const char *name, RGBA c)
    {
        dir().write(name, rendertest::png_bytes(4, 4, [c](int, int) { return c; }));
    }

    // A compact sprite of path at (x, y, w, h), as the pass walk writes
    // sprites, with a colour and a blend index.
    static void sprite(threadstream *s, const char *path, float x, float y, float w, float h,
                       RGBA c = {255, 255, 255, 255}, int blend = DRAW_BLEND_ALPHA)
    {
        draw_sprite_op op;
        draw_sprite_op_init(&op);
        op.x = x;
        op.y = y;
        op.w = w;
        op.h = h;
        op.r = c.r;
        op.g = c.g;
        op.b = c.b;
        op.a = c.a;
        op.blend = blend;
        ASSERT_TRUE(draw_stream_write_sprite_compact(s, &op, path, (Sint32)SDL_strlen(path)));
    }

    static void solid(threadstream *s, float x, float y, float w, float h, RGBA c)
    {
        draw_stream_write_solid(s, x, y, w, h, c.r, c.g, c.b, c.a, DRAW_BLEND_ALPHA);
    }

    Uint32 runs() const { return quad_batch_runs_drawn(ctx->quads); }
};

// Canvas rows of a box at y 0 with height 100: 620 to 719. Columns x0 to
// x1 (exclusive) of row 670 must all be c.
void expect_span(const Image &img, int x0, int x1, RGBA c, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(mismatches(img, [c](int, int) { return c; }, x0, 620, x1, 720), 0);
}

TEST_F(QuadBatch, RunsBreakAtTextureBlendAndOtherPrimitivesKeepingTheOrder)
{
    const Uint32 before = runs();
    Image img = shoot(kBg, [](threadstream *s) {
        // One run of red (two sprites), then blue over its right half, then
        // red again over the blue's right half.
        sprite(s, "red.png", 0, 0, 60, 100);
        sprite(s, "red.png", 40, 0, 60, 100);
        sprite(s, "blue.png", 50, 0, 100, 100);
        sprite(s, "red.png", 100, 0, 100, 100);
        // A solid ends the run: the sprite after it lies on top, the next
        // solid on top of the sprite.
        solid(s, 200, 0, 100, 100, kGreen);
        sprite(s, "red.png", 250, 0, 100, 100);
        solid(s, 300, 0, 100, 100, kYellow);
        // One texture, three blend modes: copied (128), added on top
        // (128 + 128 = 255 over it, 128 + 50 over the background), blended
        // over both (128 again).
        sprite(s, "grey.png", 500, 0, 100, 100, {255, 255, 255, 255}, DRAW_BLEND_NONE);
        sprite(s, "grey.png", 550, 0, 100, 100, {255, 255, 255, 255}, DRAW_BLEND_ADD);
        sprite(s, "grey.png", 700, 0, 50, 100, {255, 255, 255, 255}, DRAW_BLEND_ALPHA);
        // One run, each quad with its own colour.
        sprite(s, "white.png", 800, 0, 50, 100, kRed);
        sprite(s, "white.png", 850, 0, 50, 100, kGreen);
        sprite(s, "white.png", 900, 0, 50, 100, kBlue);
    });
    ASSERT_TRUE(img.ok());
    expect_span(img, 0, 50, kRed, "the first run");
    expect_span(img, 50, 100, kBlue, "blue over the first run");
    expect_span(img, 100, 200, kRed, "red over the blue");
    expect_span(img, 200, 250, kGreen, "the first solid");
    expect_span(img, 250, 300, kRed, "the sprite over the solid");
    expect_span(img, 300, 400, kYellow, "the solid over the sprite");
    expect_span(img, 400, 500, kBg, "nothing");
    expect_span(img, 500, 550, {128, 128, 128, 255}, "copied");
    expect_span(img, 550, 600, {255, 255, 255, 255}, "added to the copy");
    expect_span(img, 600, 650, {178, 178, 178, 255}, "added to the background");
    expect_span(img, 650, 700, kBg, "between");
    expect_span(img, 700, 750, {128, 128, 128, 255}, "blended");
    expect_span(img, 800, 850, kRed, "first colour of the run");
    expect_span(img, 850, 900, kGreen, "second colour");
    expect_span(img, 900, 950, kBlue, "third colour");
    // red (2), blue, red, red, grey x3 (one per blend mode), white (3); the
    // pass flagged for the screenshot is drawn twice, into the canvas and
    // onto the screen.
    EXPECT_EQ(runs() - before, 2 * 8u);
}

TEST_F(QuadBatch, RenderTargetPassesDrawTheirRunsBeforeTheyAreShown)
{
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 2, 1);
    // The target: blue background, red over its left half, drawn as quads
    // still pending when the next pass begins.
    draw_stream_write_pass_header(s, 0, 0, 255, 255, "rt", 20, 10, 0, 1);
    sprite(s, "red.png", 0, 0, 10, 10);
    sprite(s, "rt", 0, 0, 10, 10);  // itself: drawn nowhere
    draw_stream_write_end_pass(s);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    sprite(s, "rt", 0, 0, 200, 100);
    sprite(s, "red.png", 300, 0, 100, 100);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "rt.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    Image img = rendertest::load("rt.png");
    ASSERT_TRUE(img.ok());
    expect_span(img, 0, 100, kRed, "the target's red half");
    expect_span(img, 100, 200, kBlue, "the target's blue half");
    expect_span(img, 300, 400, kRed, "the sprite after it");
}

TEST_F(QuadBatch, CompactSpritePathsResolveWithinTheirRead)
{
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 3, 1);
    // "b" is shown before it is a render target: nothing by that name
    // exists, so the fallback image. Then it is drawn red, and the same id
    // shows the red.
    draw_stream_write_pass_header(s, 0, 255, 0, 255, "a", 10, 10, 0, 1);
    sprite(s, "b", 0, 0, 10, 10);
    draw_stream_write_end_pass(s);
    draw_stream_write_pass_header(s, 255, 0, 0, 255, "b", 10, 10, 0, 1);
    draw_stream_write_end_pass(s);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    sprite(s, "b", 0, 0, 100, 100);
    // The ids numbered afresh: id 0 now names blue.png.
    draw_stream_forget_paths(s);
    sprite(s, "blue.png", 100, 0, 100, 100);
    sprite(s, "a", 200, 0, 100, 100);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "ids.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    Image img = rendertest::load("ids.png");
    ASSERT_TRUE(img.ok());
    expect_span(img, 0, 100, kRed, "the target made later in the read");
    expect_span(img, 100, 200, kBlue, "a redefined id");
    // "a" holds the fallback's 16-pixel checkerboard scaled from 256 to
    // 10 pixels and then to 100: not a single colour, and not green.
    EXPECT_NE(img.at(250, 670), kGreen);
    // Both targets count as used in this tick.
    for (const char *name : {"a", "b"}) {
        texture_map_entry *e = texture_map_find(ctx, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->last_used_tick, ctx->tick_number) << name;
    }

    // The same stream read again (a repeated frame) resolves afresh: a
    // texture unloaded meanwhile is loaded again, with its new content.
    solid_png("blue.png", kYellow);
    texture_cache_unload(ctx, "blue.png");
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    img = rendertest::load("ids.png");
    ASSERT_TRUE(img.ok());
    expect_span(img, 100, 200, kYellow, "reloaded in the next read");
}

// The same scene drawn on SDL's OpenGL renderer (offscreen, Mesa) with the
// runs as vertex arrays and with one SDL copy per quad gives the same
// pixels.
class GlQuadBatch : public QuadBatch {
protected:
    void SetUp() override
    {
        save("SDL_VIDEODRIVER", "offscreen");
        save("SDL_RENDER_DRIVER", "opengl");
        QuadBatch::SetUp();
        // A gradient with a colour of its own in every texel, of a size that
        // divides nothing evenly, so any texel picked differently shows.
        dir().write("grad.png", rendertest::png_bytes(37, 23, [](int x, int y) {
            return RGBA{(Uint8)(x * 7), (Uint8)(y * 11), (Uint8)((x * 3 + y * 5) & 255), (Uint8)(255 - x)};
        }));
    }

    void TearDown() override
    {
        QuadBatch::TearDown();
        for (auto &e : saved_) {
            if (e.second.empty()) {
                unsetenv(e.first.c_str());
            } else {
                setenv(e.first.c_str(), e.second.c_str(), 1);
            }
        }
    }

    void save(const char *name, const char *value)
    {
        const char *old = getenv(name);
        saved_.push_back({name, old ? old : ""});
        setenv(name, value, 1);
    }

    threadstream *scene()
    {
        threadstream *s = stream_with_grid();
        draw_stream_write_passes(s, 2, 0);
        // A target (scale 1: its labels take the batched path) with
        // sprites and a label.
        draw_stream_write_pass_header(s, 20, 30, 40, 255, "panel", 200, 100, 0, 1);
        for (int i = 0; i < 40; i++) {
            sprite(s, "grad.png", (float)(i * 5 % 190), (float)(i * 7 % 90), 11.0f + i % 3, 7.0f + i % 4,
                   {(Uint8)(255 - i), 200, (Uint8)(i * 6), (Uint8)(128 + i)});
        }
        draw_stream_write_label(s, 5, 95, "Panel Wg", NULL, 0, 0, 255, 255, 255, 255, 2, DRAW_BLEND_ALPHA);
        draw_stream_write_label(s, 5, 60, "second", NULL, -3, 0, 250, 200, 10, 200, 2, DRAW_BLEND_ALPHA);
        draw_stream_write_end_pass(s);
        draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
        // Runs whose first quads SDL would not draw (outside the canvas).
        sprite(s, "grad.png", -500, 0, 37, 23);
        sprite(s, "grad.png", 1300, 100, 37, 23);
        const int blends[] = {DRAW_BLEND_ALPHA, DRAW_BLEND_NONE, DRAW_BLEND_ADD, DRAW_BLEND_MOD, DRAW_BLEND_MUL};
        for (int i = 0; i < 600; i++) {
            const float scale = 0.37f + (i % 9) * 0.41f;  // shrunk and grown
            const float x = (float)((i * 97) % 1300) - 20.0f, y = (float)((i * 61) % 740) - 10.0f;
            const char *path = (i / 50) % 3 == 2 ? "white.png" : "grad.png";
            sprite(s, path, x, y, 37.0f * scale, 23.0f * scale,
                   {(Uint8)(i * 13), (Uint8)(255 - i % 256), (Uint8)(i * 29), (Uint8)(100 + i % 156)},
                   blends[(i / 30) % 5]);
            if (i % 97 == 0) {
                solid(s, x, y, 20, 20, {(Uint8)i, 90, 200, 160});
            }
        }
        // Tiles and sources of the gradient.
        for (int i = 0; i < 30; i++) {
            draw_sprite_op op;
            draw_sprite_op_init(&op);
            op.x = 40.0f * i;
            op.y = 600;
            op.w = 30;
            op.h = 30 + i;
            if (i % 2) {
                op.tile_x = (float)(i % 11);
                op.tile_y = (float)(i % 7);
                op.tile_w = 9;
                op.tile_h = 13;
            } else {
                op.source_x = (float)(i % 13);
                op.source_y = (float)(i % 5);
                op.source_w = 17;
                op.source_h = -1;
            }
            EXPECT_TRUE(draw_stream_write_sprite_compact(s, &op, "grad.png", 8)) << i;
        }
        sprite(s, "panel", 900, 400, 300, 150);
        draw_stream_write_label(s, 100, 500, "Labels on the screen", NULL, 2, 0, 10, 250, 250, 255, 2,
                                DRAW_BLEND_ALPHA);
        draw_stream_write_end_pass(s);
        return s;
    }

    std::vector<Uint8> draw_scene(int gl)
    {
        quad_batch_set_gl(ctx->quads, gl);
        threadstream *s = scene();
        draw_stream_execute(ctx, s, 0, 0);
        threadstream_free(s);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(ctx->renderer, &w, &h);
        std::vector<Uint8> px((size_t)w * h * 4);
        EXPECT_EQ(SDL_RenderReadPixels(ctx->renderer, NULL, SDL_PIXELFORMAT_ABGR8888, px.data(), w * 4), 0)
            << SDL_GetError();
        width_ = w;
        return px;
    }

    std::vector<std::pair<std::string, std::string>> saved_;
    int width_ = 0;
};

TEST_F(GlQuadBatch, VertexArraysDrawWhatOneCopyPerQuadDraws)
{
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(ctx->renderer, &info), 0);
    ASSERT_STREQ(info.name, "opengl");
    ASSERT_TRUE(quad_batch_uses_gl(ctx->quads)) << "SDL's OpenGL renderer on Mesa runs the vertex path";

    const Uint32 before = runs();
    const std::vector<Uint8> copies = draw_scene(0);
    const Uint32 copy_runs = runs() - before;
    const std::vector<Uint8> arrays = draw_scene(1);
    // The quads did go as runs of many.
    EXPECT_EQ(runs() - before - copy_runs, copy_runs);
    EXPECT_LT(copy_runs, 200u);
    ASSERT_EQ(copies.size(), arrays.size());
    size_t differing = 0;
    for (size_t i = 0; i < copies.size(); i += 4) {
        if (SDL_memcmp(&copies[i], &arrays[i], 4) != 0) {
            if (differing < 5) {
                const size_t p = i / 4;
                ADD_FAILURE() << "pixel (" << p % width_ << ", " << p / width_ << "): one copy per quad "
                              << RGBA{copies[i], copies[i + 1], copies[i + 2], copies[i + 3]} << ", arrays "
                              << RGBA{arrays[i], arrays[i + 1], arrays[i + 2], arrays[i + 3]};
            }
            differing++;
        }
    }
    EXPECT_EQ(differing, 0u);
}

}  // namespace
