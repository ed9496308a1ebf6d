#include <algorithm>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/engine_flags.h"
#include "render/execute/texture_cache.h"
#include "log_test_support.h"
#include "render_test_support.h"

using rendertest::Image;
using rendertest::mismatches;
using rendertest::RGBA;

namespace {

const RGBA kBg = {0, 0, 64, 255};
const RGBA kInk = {200, 100, 50, 255};

class FrameExecutor : public rendertest::RenderTest {
protected:
    // A fake xdg-open first on PATH that appends each URL it is given to
    // urls.txt: SDL opens URLs through it.
    void install_fake_xdg_open()
    {
        const std::string bin = dir().sub("bin");
        mkdir(bin.c_str(), 0755);
        dir().write("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + dir().sub("urls.txt") + "\"\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
        const char *old = getenv("PATH");
        saved_path_ = old ? old : "";
        setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);
    }

    void TearDown() override
    {
        if (!saved_path_.empty()) {
            setenv("PATH", saved_path_.c_str(), 1);
        }
        rendertest::RenderTest::TearDown();
    }

    // The platform starts the opener detached, so its record may land a
    // little after the frame: wait until at least `expected` URLs arrived
    // (or give up after five seconds), then read them.
    std::vector<std::string> opened_urls(size_t expected = 0) const
    {
        for (int i = 0; i < 500 && expected > 0; i++) {
            std::string text = dir().read("urls.txt");
            if ((size_t)std::count(text.begin(), text.end(), '\n') >= expected) {
                break;
            }
            SDL_Delay(10);
        }
        return read_urls();
    }

    std::vector<std::string> read_urls() const
    {
        std::vector<std::string> out;
        std::string text = dir().read("urls.txt"), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }

    bool file_exists(const std::string &rel) const
    {
        struct stat st;
        return stat(dir().sub(rel).c_str(), &st) == 0;
    }

    std::string saved_path_;
};

// An upright sprite of the texture named path, otherwise with the defaults.
void write_sprite(threadstream *s, const char *path, float x, float y, float w, float h)
{
    draw_sprite_op sp;
    draw_sprite_op_init(&sp);
    sp.path = path;
    sp.x = x;
    sp.y = y;
    sp.w = w;
    sp.h = h;
    draw_stream_write_sprite(s, &sp);
}

// Coverage of a rectangle of canvas pixels, x0 <= x < x1, y0 <= y < y1.
std::function<RGBA(int, int)> box(int x0, int y0, int x1, int y1, RGBA in, RGBA out)
{
    return [=](int x, int y) { return (x >= x0 && x < x1 && y >= y0 && y < y1) ? in : out; };
}

TEST_F(FrameExecutor, SolidCoversExactlyItsPixels)
{
    // (10, 20, 30, 40) with the top edge at 720: x 10..39, y 720-20-40 = 660..699.
    Image img = shoot(kBg, [](threadstream *s) {
        draw_stream_write_solid(s, 10, 20, 30, 40, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    ASSERT_EQ(img.w, 1280);
    ASSERT_EQ(img.h, 720);
    EXPECT_EQ(mismatches(img, box(10, 660, 40, 700, kInk, kBg), 0, 0, 1280, 720), 0);
}

TEST_F(FrameExecutor, NegativeSizesExtendLeftAndDown)
{
    struct Case {
        float x, y, w, h;
        int x0, y0, x1, y1;  // covered canvas pixels
    } cases[] = {
        // w -30 at x 10: from -20 up to 10, only 0..9 on the canvas.
        {10, 100, -30, 20, 0, 600, 10, 620},
        // h -40 at y 20: the top edge maps to 720-20 = 700, down past the canvas.
        {300, 20, 30, -40, 300, 700, 330, 720},
        // Both negative at (500, 400): x 470..499, y 320..349.
        {500, 400, -30, -30, 470, 320, 500, 350},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "solid " << c.x << ", " << c.y << ", " << c.w << ", " << c.h);
        Image img = shoot(kBg, [&](threadstream *s) {
            draw_stream_write_solid(s, c.x, c.y, c.w, c.h, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
        });
        ASSERT_TRUE(img.ok());
        EXPECT_EQ(mismatches(img, box(c.x0, c.y0, c.x1, c.y1, kInk, kBg), 0, 0, 1280, 720), 0);
    }
}

TEST_F(FrameExecutor, ZeroSizedSolidsAndBordersCoverNothing)
{
    Image img = shoot(kBg, [](threadstream *s) {
        draw_stream_write_solid(s, 10, 20, 0, 40, 255, 255, 255, 255, DRAW_BLEND_ALPHA);
        draw_stream_write_solid(s, 100, 20, 30, 0, 255, 255, 255, 255, DRAW_BLEND_ALPHA);
        draw_stream_write_border(s, 200, 20, 0, 0, 255, 255, 255, 255, DRAW_BLEND_ALPHA);
    });
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(mismatches(img, box(0, 0, 0, 0, kInk, kBg), 0, 0, 1280, 720), 0);
}

TEST_F(FrameExecutor, BorderOutlinesTheSolidsPixels)
{
    Image img = shoot(kBg, [](threadstream *s) {
        draw_stream_write_border(s, 10, 20, 30, 40, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    ASSERT_TRUE(img.ok());
    auto want = [](int x, int y) {
        const bool inside = x >= 10 && x <= 39 && y >= 660 && y <= 699;
        const bool edge = x == 10 || x == 39 || y == 660 || y == 699;
        return inside && edge ? kInk : kBg;
    };
    EXPECT_EQ(mismatches(img, want, 0, 0, 1280, 720), 0);
}

TEST_F(FrameExecutor, LinesIncludeTheirEndPointsAfterTruncation)
{
    Image img = shoot(kBg, [](threadstream *s) {
        // Row 720-100 = 620 from x 100 to 110 (110.9 truncates).
        draw_stream_write_line(s, 100, 100, 110.9f, 100, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
        // Column 200 from row 720-300 = 420 down to 720-290 = 430.
        draw_stream_write_line(s, 200, 300, 200, 290, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
        // From (0, 0): the corner pixel (0, 719), to x 5.
        draw_stream_write_line(s, 0, 1, 5, 1, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    ASSERT_TRUE(img.ok());
    auto want = [](int x, int y) {
        if (y == 620 && x >= 100 && x <= 110) return kInk;
        if (x == 200 && y >= 420 && y <= 430) return kInk;
        if (y == 719 && x >= 0 && x <= 5) return kInk;
        return kBg;
    };
    EXPECT_EQ(mismatches(img, want, 0, 0, 1280, 720), 0);
}

TEST_F(FrameExecutor, BlendIndicesBeyondTheFourBlend)
{
    // Half-transparent white over the background: alpha blending, also for
    // the indices 7 and -1; index 0 copies the colour as it is, and the
    // screenshot shows it as the screen does, opaque.
    const RGBA blended = {128, 128, 160, 255};
    const RGBA copied = {255, 255, 255, 255};
    Image img = shoot(kBg, [](threadstream *s) {
        draw_stream_write_solid(s, 0, 700, 10, 10, 255, 255, 255, 128, 7);
        draw_stream_write_solid(s, 20, 700, 10, 10, 255, 255, 255, 128, -1);
        draw_stream_write_solid(s, 40, 700, 10, 10, 255, 255, 255, 128, DRAW_BLEND_ALPHA);
        draw_stream_write_solid(s, 60, 700, 10, 10, 255, 255, 255, 128, DRAW_BLEND_NONE);
    });
    ASSERT_TRUE(img.ok());
    for (int x : {5, 25, 45}) {
        const RGBA got = img.at(x, 15);
        EXPECT_NEAR(got.r, blended.r, 1) << x;
        EXPECT_NEAR(got.b, blended.b, 1) << x;
    }
    EXPECT_EQ(img.at(65, 15), copied);
}

TEST_F(FrameExecutor, ScreenshotOfAPartWithChromaKey)
{
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 1, 1);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_solid(s, 10, 20, 10, 40, 250, 5, 3, 255, DRAW_BLEND_ALPHA);
    draw_stream_write_solid(s, 20, 20, 20, 40, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    draw_stream_write_end_pass(s);
    // The two solids: x 10..39, y 660..699. Colours within 8 of (255, 0, 0)
    // become transparent.
    draw_stream_write_screenshot(s, "shots/part.png", 10, 20, 30, 40, 8, 255, 0, 0, 0);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    Image img = rendertest::load("shots/part.png");
    ASSERT_EQ(img.w, 30);
    ASSERT_EQ(img.h, 40);
    EXPECT_EQ(mismatches(img, box(0, 0, 10, 40, RGBA{250, 5, 3, 0}, kInk), 0, 0, 30, 40), 0);
}

TEST_F(FrameExecutor, ScreenshotReachingPastTheCanvasIsZeroOutside)
{
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 1, 1);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(s);
    // x from -10 to 9, the top row y 720-710-20 = -10 to 9.
    draw_stream_write_screenshot(s, "edge.png", -10, 710, 20, 20, 0, 1, 2, 3, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    Image img = rendertest::load("edge.png");
    ASSERT_EQ(img.w, 20);
    ASSERT_EQ(img.h, 20);
    auto want = [](int x, int y) { return (x >= 10 && y >= 10) ? kBg : RGBA{0, 0, 0, 0}; };
    EXPECT_EQ(mismatches(img, want, 0, 0, 20, 20), 0);
}

TEST_F(FrameExecutor, NoScreenshotBeforeTheGridOrWithoutCanvas)
{
    // No grid: the rectangle is empty and no 0x0 file is written.
    threadstream *s = threadstream_allocate();
    draw_stream_write_header(s);
    draw_stream_write_passes(s, 1, 1);
    draw_stream_write_pass_header(s, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "nogrid.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    EXPECT_FALSE(file_exists("nogrid.png"));

    // Grid, but no pass went through the canvas yet.
    render_context_delete(ctx);
    ctx = render_context_new();
    ASSERT_NE(ctx, nullptr);
    s = stream_with_grid();
    draw_stream_write_screenshot(s, "nocanvas.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    EXPECT_FALSE(file_exists("nocanvas.png"));
}

TEST_F(FrameExecutor, ScreenshotPathsFromTheGameAreChecked)
{
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"shot.png", true},
        {"shots/deeper/shot.png", true},
        {"./shot.png", true},
        {"shots/..png", true},
        {"/tmp/shot.png", false},
        {"../shot.png", false},
        {"shots/../../shot.png", false},
        {"shots/..", false},
        {"shots\\shot.png", false},
        {std::string("shot.png\0../x", 13), false},
        {"", false},
        {"shots/", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(draw_screenshot_path_ok(c.path.c_str(), (Sint32)c.path.size()), c.ok) << c.path;
    }
    EXPECT_FALSE(draw_screenshot_path_ok(NULL, -1));
}

TEST_F(FrameExecutor, RefusedScreenshotPathsWriteNothing)
{
    const std::string with_nul("evil.png\0x", 10);
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 1, 1);
    draw_stream_write_pass_header(s, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "../escaped.png", 0, 0, 10, 10, 0, 0, 0, 0, 255);
    // A path holding a NUL, written by hand.
    threadstream_pack_int(s, draw_op_screenshot);
    threadstream_pack_buffer(s, with_nul.data(), (Sint32)with_nul.size());
    for (float v : {0.0f, 0.0f, 10.0f, 10.0f}) {
        threadstream_pack_float(s, v);
    }
    for (int v : {0, 0, 0, 0, 255}) {
        threadstream_pack_int(s, v);
    }
    draw_stream_write_screenshot(s, "fine.png", 0, 0, 10, 10, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    EXPECT_FALSE(file_exists("../escaped.png"));
    EXPECT_FALSE(file_exists("evil.png"));
    EXPECT_TRUE(file_exists("fine.png"));
}

TEST_F(FrameExecutor, RenderTargetsDrawWithTheirOwnHeightAsTop)
{
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 2, 1);
    // 100 x 50 target, cleared to opaque green; a solid at its bottom left.
    draw_stream_write_pass_header(s, 0, 255, 0, 255, "rt", 100, 50, 0, 1);
    draw_stream_write_solid(s, 0, 0, 10, 10, 255, 0, 0, 255, DRAW_BLEND_ALPHA);
    draw_stream_write_end_pass(s);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    write_sprite(s, "rt", 200, 200, 100, 50);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "shot.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);

    texture_map_entry *e = texture_map_find(ctx, "rt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->is_render_target, 1);
    int w = 0, h = 0;
    SDL_QueryTexture(e->texture, NULL, NULL, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);

    // The sprite covers x 200..299, y 720-200-50 = 470..519; the target's
    // solid sits in its rows 40..49, columns 0..9.
    Image img = rendertest::load("shot.png");
    ASSERT_TRUE(img.ok());
    auto want = [](int x, int y) {
        if (x >= 200 && x < 210 && y >= 510 && y < 520) return RGBA{255, 0, 0, 255};
        if (x >= 200 && x < 300 && y >= 470 && y < 520) return RGBA{0, 255, 0, 255};
        return kBg;
    };
    EXPECT_EQ(mismatches(img, want, 0, 0, 1280, 720), 0);
}

TEST_F(FrameExecutor, CentredGridOrigin)
{
    threadstream *s = stream_with_grid(640, 360);
    draw_stream_write_passes(s, 1, 1);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_solid(s, 0, 0, 10, 10, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "shot.png", -640, -360, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    EXPECT_EQ(ctx->origin_centred, 1);
    EXPECT_EQ(ctx->grid_origin_x, 640);
    Image img = rendertest::load("shot.png");
    ASSERT_TRUE(img.ok());
    // (0, 0) is the canvas centre: x 640..649, y 360-10 = 350..359.
    EXPECT_EQ(mismatches(img, box(640, 350, 650, 360, kInk, kBg), 0, 0, 1280, 720), 0);
}

TEST_F(FrameExecutor, HdCanvasUsesScaleLetterboxAndBars)
{
    g_game_metadata.hd = 1;
    g_game_metadata.allscreen = 0;
    // The 1280x800-point window with 2560x1600 pixels.
    render_size_inputs in = {1280, 800, 2560, 1600, 1280, 720, 1, 0, 100};
    render_sizes sizes;
    render_sizes_compute(&in, &sizes);
    render_context_apply_sizes(ctx, &sizes);
    const RGBA bar = {10, 20, 30, 255};
    Image img = shoot(bar, [](threadstream *s) {
        draw_stream_write_solid(s, 10, 20, 30, 40, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    ASSERT_EQ(img.w, 2560) << "the canvas has the output size";
    ASSERT_EQ(img.h, 1440);
    // Scale 2, letterbox (0, 80): x 20..79, y (720-60)*2+80 = 1400..1479;
    // the bars are rows 0..79 and 1520..1599 of the 1600-row output, but
    // the screenshot rectangle (0, 0, 1280, 720) maps to rows 80..1519.
    EXPECT_EQ(mismatches(img, box(20, 1400 - 80, 80, 1480 - 80, kInk, bar), 0, 0, img.w, img.h), 0);

    // A solid over everything: the bars drawn after it cover the letterbox.
    // A rectangle below the canvas bottom reads the bottom bar.
    threadstream *s = screen_shot_stream(RGBA{1, 1, 1, 255}, [](threadstream *st) {
        draw_stream_write_solid(st, -100, -100, 1480, 920, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    draw_stream_write_screenshot(s, "bar.png", 0, -40, 1280, 40, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    Image bottom = rendertest::load("bar.png");
    ASSERT_EQ(bottom.w, 2560);
    ASSERT_EQ(bottom.h, 80);
    EXPECT_EQ(mismatches(bottom, box(0, 0, 2560, 80, RGBA{1, 1, 1, 255}, kInk), 0, 0, 2560, 80), 0);
}

TEST_F(FrameExecutor, CanvasFollowsTheOutputSize)
{
    Image first = shoot(kBg, [](threadstream *) {});
    ASSERT_EQ(first.w, 1280);
    g_game_metadata.hd = 1;
    render_size_inputs in = {1920, 1080, 1920, 1080, 1280, 720, 1, 0, 100};
    render_sizes sizes;
    render_sizes_compute(&in, &sizes);
    render_context_apply_sizes(ctx, &sizes);
    Image second = shoot(kBg, [](threadstream *) {});
    // Step 1.5: the canvas is the 1920x1080 output.
    EXPECT_EQ(second.w, 1920);
    EXPECT_EQ(second.h, 1080);
    int w = 0, h = 0;
    SDL_QueryTexture(ctx->screenshot_canvas, NULL, NULL, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}

TEST_F(FrameExecutor, TruncatedStreamLeavesTheScreenSet)
{
    threadstream *s = stream_with_grid();
    draw_stream_write_passes(s, 1, 0);
    draw_stream_write_pass_header(s, 0, 0, 0, 255, "cut", 10, 10, 0, 1);
    draw_stream_write_solid(s, 0, 0, 10, 10, 255, 0, 0, 255, DRAW_BLEND_ALPHA);
    // no end of the pass
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    EXPECT_EQ(SDL_GetRenderTarget(ctx->renderer), nullptr);
}

// ---------------------------------------------------------------- frames

class FrameIteration : public FrameExecutor {
protected:
    // A stream filling the non-transient target "keep" with keep_colour and
    // the transient target "temp" with temp_colour, then the screen pass.
    threadstream *targets_stream(RGBA keep_colour, RGBA temp_colour, RGBA screen_bg, int screenshot,
                                 const char *shot_path)
    {
        threadstream *s = stream_with_grid();
        draw_stream_write_passes(s, 3, screenshot);
        draw_stream_write_pass_header(s, keep_colour.r, keep_colour.g, keep_colour.b, 255, "keep", 10, 10, 0, 1);
        draw_stream_write_end_pass(s);
        draw_stream_write_pass_header(s, temp_colour.r, temp_colour.g, temp_colour.b, 255, "temp", 10, 10, 1, 1);
        draw_stream_write_end_pass(s);
        draw_stream_write_pass_header(s, screen_bg.r, screen_bg.g, screen_bg.b, 255, NULL, 1280, 720, 0, 1);
        draw_sprite_op sp;
        draw_sprite_op_init(&sp);
        sp.path = "keep";
        sp.x = 0;
        sp.y = 0;
        sp.w = 10;
        sp.h = 10;
        draw_stream_write_sprite(s, &sp);
        sp.path = "temp";
        sp.x = 20;
        draw_stream_write_sprite(s, &sp);
        draw_stream_write_end_pass(s);
        if (shot_path) {
            draw_stream_write_screenshot(s, shot_path, 0, 0, 1280, 720, 0, 0, 0, 0, 255);
        }
        return s;
    }

    RGBA screen_pixel(int x, int y)
    {
        Uint8 px[4] = {0, 0, 0, 0};
        SDL_Rect r = {x, y, 1, 1};
        SDL_RenderReadPixels(ctx->renderer, &r, SDL_PIXELFORMAT_ABGR8888, px, 4);
        return {px[0], px[1], px[2], 255};
    }
};

TEST_F(FrameIteration, NothingArrivedClearsToBlack)
{
    SDL_SetRenderDrawColor(ctx->renderer, 255, 255, 255, 255);
    SDL_RenderClear(ctx->renderer);
    EXPECT_EQ(draw_iteration(ctx), 0);
    EXPECT_EQ(screen_pixel(100, 100), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(SDL_AtomicGet(&atomic_draw_occurred), 1);
}

TEST_F(FrameIteration, OnlyTheNewestStreamReachesTheScreen)
{
    const RGBA red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
    const RGBA white = {255, 255, 255, 255};
    const RGBA grey = {128, 128, 128, 255};
    // The older stream fills both targets and asks for a screenshot; its
    // screen pass has a blue background.
    threadstream *older = targets_stream(red, green, blue, 1, "older.png");
    // The newest draws an empty grey screen.
    threadstream *newest = stream_with_grid();
    draw_stream_write_passes(newest, 1, 0);
    draw_stream_write_pass_header(newest, grey.r, grey.g, grey.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(newest);
    threadstreamqueue_putitem(ctx->draw_queue, older);
    threadstreamqueue_putitem(ctx->draw_queue, newest);
    EXPECT_EQ(draw_iteration(ctx), 1);
    EXPECT_EQ(ctx->kept_stream, newest);
    // The older screen pass did not reach the screen: grey, not blue.
    EXPECT_EQ(screen_pixel(500, 300), grey);

    // Its non-transient target was filled; its canvas pass ran and the
    // screenshot was written.
    texture_map_entry *keep = texture_map_find(ctx, "keep");
    ASSERT_NE(keep, nullptr);
    EXPECT_NE(keep->texture, nullptr);
    Image shot = rendertest::load("older.png");
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(shot.at(5, 715), red);
    EXPECT_EQ(shot.at(100, 100), blue);

    // Next frame: a stream drawing both targets on a white screen, without
    // its own target passes: "keep" still shows the older stream's red.
    threadstream *later = stream_with_grid();
    draw_stream_write_passes(later, 1, 1);
    draw_stream_write_pass_header(later, white.r, white.g, white.b, 255, NULL, 1280, 720, 0, 1);
    write_sprite(later, "keep", 0, 0, 10, 10);
    draw_stream_write_end_pass(later);
    draw_stream_write_screenshot(later, "later.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    threadstreamqueue_putitem(ctx->draw_queue, later);
    EXPECT_EQ(draw_iteration(ctx), 0);
    Image again = rendertest::load("later.png");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.at(5, 715), red);
    EXPECT_EQ(again.at(100, 100), white);
}

TEST_F(FrameIteration, TransientTargetsOfOlderStreamsAreSkipped)
{
    const RGBA red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, yellow = {255, 255, 0, 255};
    const RGBA white = {255, 255, 255, 255};
    // First frame: the transient target is drawn yellow by a newest stream.
    threadstreamqueue_putitem(ctx->draw_queue, targets_stream(red, yellow, white, 0, NULL));
    draw_iteration(ctx);
    // Second frame: an older stream would paint it green, a newest stream
    // draws only an empty screen.
    threadstream *newest = stream_with_grid();
    draw_stream_write_passes(newest, 1, 0);
    draw_stream_write_pass_header(newest, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(newest);
    threadstreamqueue_putitem(ctx->draw_queue, targets_stream(red, green, white, 0, NULL));
    threadstreamqueue_putitem(ctx->draw_queue, newest);
    EXPECT_EQ(draw_iteration(ctx), 1);
    // Third frame: a stream that shows "temp" without redrawing it.
    threadstream *show = stream_with_grid();
    draw_stream_write_passes(show, 1, 1);
    draw_stream_write_pass_header(show, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
    write_sprite(show, "temp", 0, 0, 10, 10);
    draw_stream_write_end_pass(show);
    draw_stream_write_screenshot(show, "temp.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    threadstreamqueue_putitem(ctx->draw_queue, show);
    draw_iteration(ctx);
    Image img = rendertest::load("temp.png");
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.at(5, 715), yellow);
}

TEST_F(FrameIteration, RepeatedFramesRedrawButRunNoWindowOps)
{
    install_fake_xdg_open();
    threadstream *s = screen_shot_stream(kBg, [](threadstream *st) {
        draw_stream_write_solid(st, 10, 20, 30, 40, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    draw_stream_write_openurl(s, "https://example.com/first");
    threadstreamqueue_putitem(ctx->draw_queue, s);
    draw_iteration(ctx);
    ASSERT_TRUE(file_exists("shot.png"));
    EXPECT_EQ(opened_urls(1), std::vector<std::string>{"https://example.com/first"});

    unlink(dir().sub("shot.png").c_str());
    for (int i = 0; i < 3; i++) {
        draw_iteration(ctx);
        EXPECT_EQ(ctx->kept_stream, s);
    }
    EXPECT_FALSE(file_exists("shot.png")) << "a repeated frame took the screenshot again";
    // A repeated opening would be as late as the first one was: give it time.
    SDL_Delay(300);
    EXPECT_EQ(opened_urls().size(), 1u) << "a repeated frame opened the URL again";
    // The kept stream's screen pass is drawn each time: the solid shows
    // (scaled by the platform onto the 1024x576 window).
    EXPECT_EQ(screen_pixel(20, 540), kInk);
    EXPECT_EQ(screen_pixel(600, 100), kBg);
}

TEST_F(FrameIteration, StreamWithoutScreenPassShowsTheClearColour)
{
    // The screen pass of the first stream sets the clear colour; a later
    // stream whose only pass draws into a target leaves the screen to it.
    threadstream *first = screen_shot_stream(RGBA{30, 60, 90, 255}, [](threadstream *st) {
        draw_stream_write_solid(st, 0, 0, 1280, 720, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    threadstreamqueue_putitem(ctx->draw_queue, first);
    draw_iteration(ctx);
    EXPECT_EQ(screen_pixel(300, 300), kInk);
    threadstream *target_only = stream_with_grid();
    draw_stream_write_passes(target_only, 1, 0);
    draw_stream_write_pass_header(target_only, 0, 0, 0, 255, "t", 10, 10, 0, 1);
    draw_stream_write_end_pass(target_only);
    threadstreamqueue_putitem(ctx->draw_queue, target_only);
    draw_iteration(ctx);
    EXPECT_EQ(ctx->kept_stream, target_only);
    EXPECT_EQ(screen_pixel(300, 300), (RGBA{30, 60, 90, 255}));
}

TEST_F(FrameIteration, StreamsWithoutPassesKeepThePicture)
{
    // What a tick that cleared its passes sends (the one completing a
    // reload): its other ops run, the screen keeps the last frame drawn,
    // in this frame and in the repeated ones after it.
    install_fake_xdg_open();
    threadstream *drawn = screen_shot_stream(kBg, [](threadstream *st) {
        draw_stream_write_solid(st, 10, 20, 30, 40, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    threadstreamqueue_putitem(ctx->draw_queue, drawn);
    draw_iteration(ctx);
    struct Case {
        const char *name;
        bool passes_op;  // an op announcing 0 passes, or none at all
    } cases[] = {{"zero passes", true}, {"no passes op", false}};
    size_t urls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        threadstream *bare = threadstream_allocate();
        draw_stream_write_header(bare);
        draw_stream_write_openurl(bare, "https://example.com/bare");
        if (c.passes_op) {
            draw_stream_write_passes(bare, 0, 0);
        }
        threadstreamqueue_putitem(ctx->draw_queue, bare);
        for (int frame = 0; frame < 3; frame++) {
            draw_iteration(ctx);
            EXPECT_EQ(ctx->kept_stream, drawn);
            // The solid at (10, 20, 30, 40), scaled onto the 1024x576 window.
            EXPECT_EQ(screen_pixel(20, 540), kInk);
            EXPECT_EQ(screen_pixel(600, 100), kBg);
        }
        // Performed once, not in the repeated frames.
        urls++;
        EXPECT_EQ(opened_urls(urls).size(), urls);
    }

    // Superseded in the same frame by a stream without passes, a stream
    // that drew is the picture: its screen pass shows.
    const RGBA green = {0, 255, 0, 255};
    threadstream *older = stream_with_grid();
    draw_stream_write_passes(older, 1, 0);
    draw_stream_write_pass_header(older, green.r, green.g, green.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(older);
    threadstream *bare = threadstream_allocate();
    draw_stream_write_header(bare);
    draw_stream_write_passes(bare, 0, 0);
    threadstreamqueue_putitem(ctx->draw_queue, older);
    threadstreamqueue_putitem(ctx->draw_queue, bare);
    EXPECT_EQ(draw_iteration(ctx), 1);
    EXPECT_EQ(ctx->kept_stream, older);
    EXPECT_EQ(screen_pixel(600, 100), green);
}

TEST_F(FrameIteration, KeptPictureKeepsTheNewerGrid)
{
    // The kept stream set the grid at the bottom left; a stream without
    // passes moves the origin. The kept picture is drawn as it was, and the
    // next stream draws with the moved origin.
    threadstream *drawn = stream_with_grid(0, 720);
    draw_stream_write_passes(drawn, 1, 0);
    draw_stream_write_pass_header(drawn, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_solid(drawn, 0, 0, 100, 100, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    draw_stream_write_end_pass(drawn);
    threadstreamqueue_putitem(ctx->draw_queue, drawn);
    draw_iteration(ctx);
    threadstream *moved = stream_with_grid(640, 360);
    threadstreamqueue_putitem(ctx->draw_queue, moved);
    draw_iteration(ctx);
    EXPECT_EQ(ctx->grid_origin_x, 640);
    EXPECT_EQ(ctx->grid_y_base, 360);
    EXPECT_EQ(ctx->origin_centred, 1);
    // (0, 0, 100, 100) at the bottom left: canvas rows 620..719, scaled by
    // 0.8 onto the window.
    EXPECT_EQ(screen_pixel(40, 540), kInk);
    EXPECT_EQ(screen_pixel(600, 100), kBg);

    // Without a grid op of its own, the next stream draws with the origin
    // at (640, 360): (0, 0, 100, 100) covers x 640..739, rows 260..359.
    threadstream *next = threadstream_allocate();
    draw_stream_write_header(next);
    draw_stream_write_passes(next, 1, 1);
    draw_stream_write_pass_header(next, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_solid(next, 0, 0, 100, 100, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    draw_stream_write_end_pass(next);
    draw_stream_write_screenshot(next, "moved.png", -640, -360, 1280, 720, 0, 0, 0, 0, 255);
    threadstreamqueue_putitem(ctx->draw_queue, next);
    draw_iteration(ctx);
    Image img = rendertest::load("moved.png");
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(mismatches(img, box(640, 260, 740, 360, kInk, kBg), 0, 0, 1280, 720), 0);
}

TEST_F(FrameIteration, RepeatedFramesLeaveKeptTargetsAlone)
{
    // Both targets start as transparent black; each gets one blend of white
    // at alpha 5: 255 * 5 / 255 = 5 in every channel. "kept" keeps its
    // content, so the repeated frames must not blend again; "fresh" is
    // cleared by each run of its pass and shows the same.
    auto target_pass = [](threadstream *s, const char *name, int clear) {
        draw_stream_write_pass_header(s, 0, 0, 0, 0, name, 10, 10, 0, clear);
        draw_stream_write_solid(s, 0, 0, 10, 10, 255, 255, 255, 5, DRAW_BLEND_ALPHA);
        draw_stream_write_end_pass(s);
    };
    threadstream *cleared = stream_with_grid();
    draw_stream_write_passes(cleared, 1, 0);
    draw_stream_write_pass_header(cleared, 0, 0, 0, 0, "kept", 10, 10, 0, 1);
    draw_stream_write_end_pass(cleared);
    threadstreamqueue_putitem(ctx->draw_queue, cleared);
    draw_iteration(ctx);

    threadstream *blend = stream_with_grid();
    draw_stream_write_passes(blend, 3, 0);
    target_pass(blend, "kept", 0);
    target_pass(blend, "fresh", 1);
    draw_stream_write_pass_header(blend, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
    draw_stream_write_end_pass(blend);
    threadstreamqueue_putitem(ctx->draw_queue, blend);
    for (int frame = 0; frame < 6; frame++) {
        draw_iteration(ctx);
    }
    EXPECT_EQ(ctx->kept_stream, blend);

    // Both copied unblended onto the screen.
    threadstream *show = stream_with_grid();
    draw_stream_write_passes(show, 1, 1);
    draw_stream_write_pass_header(show, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
    draw_sprite_op sp;
    draw_sprite_op_init(&sp);
    sp.w = 10;
    sp.h = 10;
    sp.blend = DRAW_BLEND_NONE;
    sp.path = "kept";
    draw_stream_write_sprite(show, &sp);
    sp.path = "fresh";
    sp.x = 20;
    draw_stream_write_sprite(show, &sp);
    draw_stream_write_end_pass(show);
    draw_stream_write_screenshot(show, "kept.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    threadstreamqueue_putitem(ctx->draw_queue, show);
    draw_iteration(ctx);
    Image img = rendertest::load("kept.png");
    ASSERT_TRUE(img.ok());
    const RGBA once = {5, 5, 5, 255};
    EXPECT_EQ(mismatches(img, box(0, 710, 10, 720, once, RGBA{0, 0, 0, 255}), 0, 700, 20, 720), 0);
    EXPECT_EQ(mismatches(img, box(20, 710, 30, 720, once, RGBA{0, 0, 0, 255}), 20, 700, 40, 720), 0);
}

TEST_F(FrameIteration, BacklogDropsStreamsWithoutOneShotOps)
{
    ASSERT_TRUE(log_init());
    // Twenty streams in one frame: the newest is drawn, and of the others
    // only those with a one-shot op are executed: screenshots (0 and 5), a
    // target keeping its content (2) and an unload (3). The other fifteen
    // are dropped unread; the eight of them beyond the last eight queued
    // are counted in the warning.
    // Only the first sets the grid (a one-shot op too), as a tick does
    // when the origin changes.
    for (int k = 0; k < 20; k++) {
        threadstream *s = k == 0 ? stream_with_grid() : threadstream_allocate();
        if (k > 0) {
            draw_stream_write_header(s);
        }
        const bool shot = k == 0 || k == 5;
        if (k == 3) {
            draw_stream_write_unload_sprite(s, "nothing.png");
        }
        draw_stream_write_passes(s, k == 2 ? 2 : 1, shot ? 1 : 0);
        if (k == 2) {
            draw_stream_write_pass_header(s, 0, 0, 0, 0, "painted", 10, 10, 0, 0);
            draw_stream_write_end_pass(s);
        }
        draw_stream_write_pass_header(s, 10 * k, 0, 0, 255, NULL, 1280, 720, 0, 1);
        draw_stream_write_end_pass(s);
        if (shot) {
            const std::string path = "backlog" + std::to_string(k) + ".png";
            draw_stream_write_screenshot(s, path.c_str(), 0, 0, 1280, 720, 0, 0, 0, 0, 255);
        }
        threadstreamqueue_putitem(ctx->draw_queue, s);
    }
    EXPECT_EQ(draw_iteration(ctx), 4);
    EXPECT_EQ(threadstreamqueue_getcount(ctx->draw_queue), 0);
    EXPECT_TRUE(file_exists("backlog0.png"));
    EXPECT_TRUE(file_exists("backlog5.png"));
    EXPECT_NE(texture_map_find(ctx, "painted"), nullptr);
    // The newest stream's screen.
    EXPECT_EQ(screen_pixel(600, 100), (RGBA{190, 0, 0, 255}));
    int logged = 0;
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        if (e.text.find("dropped 8 superseded draw streams") != std::string::npos) {
            logged++;
            EXPECT_EQ(e.subsystem, "Render");
        }
    }
    log_quit();
    EXPECT_EQ(logged, 1);
}

// A game uploading a pixel array every tick: a superseded stream whose only
// one-shot ops are uploads is dropped when a newer queued stream uploads the
// same names before anything executed in between could draw the old ones.
TEST_F(FrameIteration, SupersededUploadsReplacedByNewerOnesAreDropped)
{
    // One queued stream: uploads (name, colour), then, when shot is set, a
    // screenshot of the screen pass drawing "moon" at x 0 and "sun" at x 200
    // (100 x 100 each, at the bottom; the window is 1024x576), or just that
    // pass when pass is set, and uploads after the passes (late).
    struct Upload {
        const char *name;
        RGBA colour;
    };
    struct Tick {
        std::vector<Upload> uploads;
        bool pass;
        const char *shot;
        std::vector<Upload> late;
    };
    auto upload = [](threadstream *s, const Upload &u) {
        Uint8 *px = draw_stream_write_upload_pixels(s, u.name, 1, 1);
        ASSERT_NE(px, nullptr);
        px[0] = u.colour.r;
        px[1] = u.colour.g;
        px[2] = u.colour.b;
        px[3] = 255;
    };
    auto queue = [&](const Tick &t, bool first) {
        threadstream *s = first ? stream_with_grid() : threadstream_allocate();
        if (!first) {
            draw_stream_write_header(s);
        }
        for (const Upload &u : t.uploads) {
            upload(s, u);
        }
        if (t.pass || t.shot) {
            draw_stream_write_passes(s, 1, t.shot ? 1 : 0);
            draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
            draw_sprite_op sp;
            draw_sprite_op_init(&sp);
            sp.path = "moon";
            sp.y = 0;
            sp.w = 100;
            sp.h = 100;
            sp.x = 0;
            draw_stream_write_sprite(s, &sp);
            sp.path = "sun";
            sp.x = 200;
            draw_stream_write_sprite(s, &sp);
            draw_stream_write_end_pass(s);
        }
        if (t.shot) {
            draw_stream_write_screenshot(s, t.shot, 0, 0, 1280, 720, 0, 0, 0, 0, 255);
        }
        for (const Upload &u : t.late) {
            upload(s, u);
        }
        threadstreamqueue_putitem(ctx->draw_queue, s);
    };
    const RGBA c[6] = {{10, 0, 0, 255}, {20, 0, 0, 255}, {30, 0, 0, 255},
                       {40, 0, 0, 255}, {50, 0, 0, 255}, {0, 0, 60, 255}};

    // Every tick uploads the moon: only the newest stream is executed, the
    // grid of the first one included (it is kept for its grid op).
    std::vector<Tick> every_tick;
    for (int k = 0; k < 12; k++) {
        every_tick.push_back({{{"moon", c[k % 5]}, {"sun", c[5]}}, true, nullptr, {}});
    }
    for (size_t k = 0; k < every_tick.size(); k++) {
        queue(every_tick[k], k == 0);
    }
    EXPECT_EQ(draw_iteration(ctx), 1);
    EXPECT_EQ(threadstreamqueue_getcount(ctx->draw_queue), 0);
    EXPECT_EQ(screen_pixel(40, 540), c[11 % 5]);
    EXPECT_EQ(screen_pixel(200, 540), c[5]);

    // Kept: 0 (the only "sun" upload besides its grid), 1 (its moon is what
    // the screenshot of 2 shows) and 2 (the screenshot); dropped: 3 (4
    // uploads the moon again before drawing).
    queue({{{"moon", c[0]}, {"sun", c[5]}}, true, nullptr, {}}, false);
    queue({{{"moon", c[1]}}, true, nullptr, {}}, false);
    queue({{}, false, "uploads_shot.png", {}}, false);
    queue({{{"moon", c[3]}}, true, nullptr, {}}, false);
    queue({{{"moon", c[4]}}, true, nullptr, {}}, false);
    EXPECT_EQ(draw_iteration(ctx), 3);
    Image shot = rendertest::load("uploads_shot.png");
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(shot.at(50, 670), c[1]);
    EXPECT_EQ(shot.at(250, 670), c[5]);
    EXPECT_EQ(screen_pixel(40, 540), c[4]);

    // An upload after the newest stream's passes does not replace the older
    // one for them: the older stream is executed and its moon shown.
    queue({{{"moon", c[2]}}, true, nullptr, {}}, false);
    queue({{}, true, nullptr, {{"moon", c[3]}}}, false);
    EXPECT_EQ(draw_iteration(ctx), 1);
    EXPECT_EQ(screen_pixel(40, 540), c[2]);
}

TEST_F(FrameIteration, SupersededTargetPassesAreKeptUnlessRedrawn)
{
    // One queued stream: when drawn is set, a cleared pass into the target
    // "rt" of that colour; a screen pass showing "rt" (100 x 100 at the
    // bottom left), before the target pass when shown_first is set.
    struct Tick {
        const RGBA *drawn;
        bool shown_first;
    };
    auto queue = [&](const Tick &t, bool first) {
        threadstream *s = first ? stream_with_grid() : threadstream_allocate();
        if (!first) {
            draw_stream_write_header(s);
        }
        draw_stream_write_passes(s, t.drawn ? 2 : 1, 0);
        auto target_pass = [&] {
            draw_stream_write_pass_header(s, t.drawn->r, t.drawn->g, t.drawn->b, 255, "rt", 10, 10, 0, 1);
            draw_stream_write_end_pass(s);
        };
        if (t.drawn && !t.shown_first) {
            target_pass();
        }
        draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
        write_sprite(s, "rt", 0, 0, 100, 100);
        draw_stream_write_end_pass(s);
        if (t.drawn && t.shown_first) {
            target_pass();
        }
        threadstreamqueue_putitem(ctx->draw_queue, s);
    };
    const RGBA red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};

    // Drawn once, in a stream that is never shown, then only shown: that
    // stream is executed and the target is red.
    queue({&red, false}, true);
    for (int k = 0; k < 4; k++) {
        queue({nullptr, false}, false);
    }
    EXPECT_EQ(draw_iteration(ctx), 1);
    EXPECT_EQ(screen_pixel(40, 540), red);

    // Drawn anew by every stream before it is shown: only the newest is
    // executed.
    const RGBA *colours[3] = {&red, &green, &blue};
    for (int k = 0; k < 6; k++) {
        queue({colours[k % 3], false}, false);
    }
    EXPECT_EQ(draw_iteration(ctx), 0);
    EXPECT_EQ(threadstreamqueue_getcount(ctx->draw_queue), 0);
    EXPECT_EQ(screen_pixel(40, 540), *colours[5 % 3]);

    // The newest shows the target before drawing it again: it shows the
    // older stream's green, so that stream is executed.
    queue({&green, false}, false);
    queue({&blue, true}, false);
    EXPECT_EQ(draw_iteration(ctx), 1);
    EXPECT_EQ(screen_pixel(40, 540), green);
}

TEST_F(FrameIteration, IdleRenderTargetsAreFreed)
{
    const Uint32 saved = renderer_render_target_idle_ticks;
    renderer_render_target_idle_ticks = 3;
    // Tick k draws a target of a new name and shows it; "steady" is drawn
    // in the first tick only and shown in every tick.
    auto tick = [&](int k) {
        const std::string name = "rt" + std::to_string(k);
        threadstream *s = k == 0 ? stream_with_grid() : threadstream_allocate();
        if (k > 0) {
            draw_stream_write_header(s);
        }
        draw_stream_write_passes(s, k == 0 ? 3 : 2, 0);
        if (k == 0) {
            draw_stream_write_pass_header(s, 0, 255, 0, 255, "steady", 10, 10, 0, 1);
            draw_stream_write_end_pass(s);
        }
        draw_stream_write_pass_header(s, 255, 0, 0, 255, name.c_str(), 10, 10, 0, 1);
        draw_stream_write_end_pass(s);
        draw_stream_write_pass_header(s, 0, 0, 0, 255, NULL, 1280, 720, 0, 1);
        draw_sprite_op sp;
        draw_sprite_op_init(&sp);
        sp.w = 10;
        sp.h = 10;
        sp.path = name.c_str();
        draw_stream_write_sprite(s, &sp);
        sp.path = "steady";
        sp.x = 20;
        draw_stream_write_sprite(s, &sp);
        draw_stream_write_end_pass(s);
        threadstreamqueue_putitem(ctx->draw_queue, s);
        draw_iteration(ctx);
        // Repeated frames are no ticks: nothing ages meanwhile.
        draw_iteration(ctx);
        draw_iteration(ctx);
    };
    for (int k = 0; k < 10; k++) {
        tick(k);
    }
    // Ticks 1 to 10 were counted; rt6 was last used in tick 7, three ticks ago.
    for (int k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        texture_map_entry *e = texture_map_find(ctx, ("rt" + std::to_string(k)).c_str());
        if (k < 6) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_NE(e->texture, nullptr);
        }
    }
    texture_map_entry *steady = texture_map_find(ctx, "steady");
    ASSERT_NE(steady, nullptr);
    EXPECT_NE(steady->texture, nullptr);
    // Its green still shows.
    EXPECT_EQ(screen_pixel(20, 570), (RGBA{0, 255, 0, 255}));
    renderer_render_target_idle_ticks = saved;
}

TEST_F(FrameIteration, BackgroundSleepWithoutKeyboardFocus)
{
    const Uint32 saved = renderer_background_sleep;
    ctx->keyboard_focus = 0;
    renderer_background_sleep = 50;
    Uint32 t0 = SDL_GetTicks();
    draw_iteration(ctx);
    EXPECT_GE(SDL_GetTicks() - t0, 50u);
    renderer_background_sleep = saved;
}

TEST_F(FrameIteration, InvalidMouseGrabIsLoggedAndIgnored)
{
    ASSERT_TRUE(log_init());
    threadstream *s = stream_with_grid();
    draw_stream_write_mouse_grab(s, 3);
    draw_stream_write_set_system_cursor(s, "crosshair");
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    bool found = false;
    log_entry *list = log_get_entries();
    for (log_entry *e = list; e; e = e->next) {
        if (SDL_strcmp(e->text, "App tried to set an invalid mouse grab value of 3, ignoring") == 0) {
            found = e->level == LOG_LEVEL_ERROR && SDL_strcmp(e->subsystem, "Engine") == 0;
        }
    }
    log_free_entries(list);
    log_quit();
    EXPECT_TRUE(found);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST(RenderRate, SteadySixtySettlesAtSixty)
{
    render_context ctx;
    SDL_zero(ctx);
    // Frames every 1000/60 ms from t = 0 for four seconds.
    int fps = 0;
    for (int frame = 1; frame <= 240; frame++) {
        draw_measure_render_rate(&ctx, (Uint32)(frame * 1000.0 / 60.0));
        fps = SDL_AtomicGet(&ctx.render_fps);
    }
    EXPECT_EQ(fps, 60);
    // The ring holds the last eight samples of 8 frames each: 64 frames
    // from t = 2933 (frame 176) to 4000.
    EXPECT_EQ(ctx.rate_meter.sum_frames, 64u);
    EXPECT_EQ(ctx.rate_meter.sum_ms, 1067u);
}

TEST(RenderRate, FirstSamplesUseFewerSlots)
{
    render_context ctx;
    SDL_zero(ctx);
    // 30 frames a second for 200 ms: one slot of 133 ms with 4 frames, then
    // 2 more frames over 67 ms.
    for (int frame = 1; frame <= 6; frame++) {
        draw_measure_render_rate(&ctx, (Uint32)(frame * 1000 / 30));
    }
    // (2 + 4) / (0.067 + 0.133) s = 30.
    EXPECT_EQ(SDL_AtomicGet(&ctx.render_fps), 30);
    EXPECT_EQ(ctx.rate_meter.ring_index, 1);
}

}  // namespace
namespace {

TEST_F(FrameExecutor, DiagonalLinesReachBothEndsAndStayInside)
{
    // (0, 719) to (6, 713): canvas pixels (0, 1) to (6, 7). The renderer's
    // line method may thicken diagonals, never beyond the ends.
    Image img = shoot(kBg, [](threadstream *s) {
        draw_stream_write_line(s, 0, 719, 6, 713, kInk.r, kInk.g, kInk.b, 255, DRAW_BLEND_ALPHA);
    });
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.at(0, 1), kInk);
    EXPECT_EQ(img.at(6, 7), kInk);
    EXPECT_EQ(img.at(3, 4), kInk);
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 20; x++) {
            if (x > 6 || y < 1 || y > 7) {
                EXPECT_EQ(img.at(x, y), kBg) << x << ", " << y;
            }
        }
    }
}

}  // namespace

TEST_F(FrameExecutor, UploadedPixelsDrawAsSpritesOfTheirName)
{
    threadstream *s = stream_with_grid();
    // 2 x 2: red, green on the top row; blue, white below.
    Uint8 *px = draw_stream_write_upload_pixels(s, "pixels", 2, 2);
    ASSERT_NE(px, nullptr);
    const Uint8 rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    memcpy(px, rgba, sizeof(rgba));
    draw_stream_write_passes(s, 1, 1);
    draw_stream_write_pass_header(s, kBg.r, kBg.g, kBg.b, 255, NULL, 1280, 720, 0, 1);
    write_sprite(s, "pixels", 100, 100, 20, 20);
    draw_stream_write_end_pass(s);
    draw_stream_write_screenshot(s, "shot.png", 0, 0, 1280, 720, 0, 0, 0, 0, 255);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);

    // Each pixel is a 10 x 10 block of x 100..119, y 720-120 = 600..619.
    Image img = rendertest::load("shot.png");
    ASSERT_TRUE(img.ok());
    auto want = [](int x, int y) {
        if (x < 100 || x >= 120 || y < 600 || y >= 620) return kBg;
        const bool right = x >= 110, bottom = y >= 610;
        if (!bottom) return right ? RGBA{0, 255, 0, 255} : RGBA{255, 0, 0, 255};
        return right ? RGBA{255, 255, 255, 255} : RGBA{0, 0, 255, 255};
    };
    EXPECT_EQ(mismatches(img, want, 0, 0, 1280, 720), 0);
    texture_map_entry *e = texture_map_find(ctx, "pixels");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->is_render_target, 0);
}

// Without vsync the main loop runs a frame only for something new: a draw
// stream, a window event, or a tick's period since the last present.
TEST_F(FrameIteration, FramesAreWantedForSomethingNew)
{
    ASSERT_EQ(ctx->present_waits_for_vsync, 0) << "the software renderer presents without vsync";
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(ctx->last_present, 0u);
    EXPECT_TRUE(draw_frame_wanted(ctx)) << "nothing presented yet";
    const int presents = SDL_AtomicGet(&ctx->presents), fresh = SDL_AtomicGet(&ctx->new_tick_presents);
    draw_iteration(ctx);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(SDL_AtomicGet(&ctx->presents), presents + 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx->new_tick_presents), fresh) << "no stream arrived";
    const Uint64 period = SDL_GetPerformanceFrequency() / 60;
    const Uint64 at = ctx->last_present;
    EXPECT_FALSE(draw_frame_wanted_at(ctx, at + period / 2));
    EXPECT_TRUE(draw_frame_wanted_at(ctx, at + period));

    SDL_Event user;
    SDL_zero(user);
    user.type = SDL_USEREVENT;
    SDL_PushEvent(&user);
    EXPECT_TRUE(draw_frame_wanted_at(ctx, at + 1)) << "a window event is waiting";
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    SDL_AtomicSet(&atomic_draw_occurred, 0);
    EXPECT_TRUE(draw_frame_wanted_at(ctx, at + 1)) << "the simulation's first tick waits for a frame";
    SDL_AtomicSet(&atomic_draw_occurred, 1);
    EXPECT_FALSE(draw_frame_wanted_at(ctx, at + 1));

    threadstreamqueue_putitem(ctx->draw_queue, stream_with_grid());
    EXPECT_TRUE(draw_frame_wanted_at(ctx, at + 1)) << "a stream is waiting";
    draw_iteration(ctx);
    EXPECT_EQ(SDL_AtomicGet(&ctx->new_tick_presents), fresh + 1);

    ctx->present_waits_for_vsync = 1;
    EXPECT_TRUE(draw_frame_wanted_at(ctx, ctx->last_present + 1)) << "presents that wait pace themselves";
    ctx->present_waits_for_vsync = 0;
}
