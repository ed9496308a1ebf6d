/*
 * Checks how window, output and game sizes become a render scale, a scale class and letterbox
 * margins, and how a render context applies them under SDL's dummy video driver. The size
 * functions are driven by tables of inputs and results. The context tests use fixtures that fill
 * the game metadata in before_context(), which has to happen before the context is created because
 * the window, hints and sizes derive from it. Later metadata changes take effect through
 * render_context_update_sizes, and a window resize gets there through draw_iteration.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/engine_flags.h"
#include "render/execute/texture_cache.h"
#include "render_test_support.h"

namespace {

struct SizeCase {
    const char *what;
    render_size_inputs in;  // window, output, game, hd, allscreen, max scale
    int out_w, out_h;
    // Output pixels per game unit, so it includes the pixel density of the display as well as the
    // fit step.
    float scale;
    // A percentage that does not always equal scale times 100: steps below 1 count as 100 before
    // the density is applied.
    int scale_class;
    // Half the output space left over on each axis. At scale 0.75 a 1280x720 game fills 960x540 of
    // 1024x576, leaving 32 and 18.
    int letterbox_x, letterbox_y;
};

// With HD on, density is output over window, and fit is the smaller window-to-game ratio, lowered
// to a step. For a 1000x600 window with 2000x1200 pixels, density is 2 and fit 0.78, so the step
// is 0.75 and the scale 1.5. The class is 100 times 2, or 200, and the margins are (2000 - 1920) /
// 2 = 40 and (1200 - 1080) / 2 = 60. With HD off, window and density play no part.
TEST(RenderSizes, HdStepsClassesAndLetterbox)
{
    const SizeCase cases[] = {
        {"HD off: the game size whatever the window", {1024, 576, 1024, 576, 1280, 720, 0, 0, 100},
         1280, 720, 1.0f, 100, 0, 0},
        {"HD off, odd window", {3000, 200, 6000, 400, 1280, 720, 0, 1, 400}, 1280, 720, 1.0f, 100, 0, 0},
        {"2560x1600 pixels in a 1280x800 window", {1280, 800, 2560, 1600, 1280, 720, 1, 0, 100},
         2560, 1600, 2.0f, 200, 0, 80},
        {"fit 0.05 is its own step", {64, 36, 64, 36, 1280, 720, 1, 0, 100}, 64, 36, 0.05f, 100, 0, 0},
        {"fit 0.1 is the smallest step", {128, 72, 128, 72, 1280, 720, 1, 0, 100}, 128, 72, 0.1f, 100, 0, 0},
        {"fit 0.8: step 0.75", {1024, 576, 1024, 576, 1280, 720, 1, 0, 100}, 1024, 576, 0.75f, 100, 32, 18},
        {"fit exactly 1.25", {1600, 900, 1600, 900, 1280, 720, 1, 0, 100}, 1600, 900, 1.25f, 125, 0, 0},
        {"fit 3.9: step 3", {4992, 2808, 4992, 2808, 1280, 720, 1, 0, 100}, 4992, 2808, 3.0f, 300, 576, 324},
        {"fit 7: step 4", {8960, 5040, 8960, 5040, 1280, 720, 1, 0, 100}, 8960, 5040, 4.0f, 400, 1920, 1080},
        {"allscreen, maximum 200, fit 3.2", {4096, 2304, 4096, 2304, 1280, 720, 1, 1, 200}, 4096, 2304, 2.0f,
         200, 768, 432},
        {"allscreen, maximum 175 is no class: step stays 3", {4096, 2304, 4096, 2304, 1280, 720, 1, 1, 175},
         4096, 2304, 3.0f, 300, 128, 72},
        {"maximum without allscreen", {4096, 2304, 4096, 2304, 1280, 720, 1, 0, 200}, 4096, 2304, 3.0f, 300,
         128, 72},
        {"allscreen, maximum 100, fit 2", {2560, 1440, 2560, 1440, 1280, 720, 1, 1, 100}, 2560, 1440, 1.0f, 100,
         640, 360},
        {"density 2, fit 0.78: step 0.75, class 200", {1000, 600, 2000, 1200, 1280, 720, 1, 0, 100}, 2000, 1200,
         1.5f, 200, 40, 60},
        {"density 2, step 1.25: class 250", {1600, 900, 3200, 1800, 1280, 720, 1, 0, 100}, 3200, 1800, 2.5f, 250,
         0, 0},
        {"portrait 720x1280 at 1.5", {1080, 1920, 1080, 1920, 720, 1280, 1, 0, 100}, 1080, 1920, 1.5f, 150, 0, 0},
        {"portrait in a landscape window", {1920, 1080, 1920, 1080, 720, 1280, 1, 0, 100}, 1920, 1080, 0.75f, 100,
         690, 60},
        {"zero window: density 1", {0, 0, 1280, 720, 1280, 720, 1, 0, 100}, 1280, 720, 1.0f, 100, 0, 0},
        {"zero window and output: the game size", {0, 0, 0, 0, 1280, 720, 1, 0, 100}, 1280, 720, 1.0f, 100, 0, 0},
    };
    for (const SizeCase &c : cases) {
        render_sizes out;
        render_sizes_compute(&c.in, &out);
        EXPECT_EQ(out.logical_width, c.in.game_width) << c.what;
        EXPECT_EQ(out.logical_height, c.in.game_height) << c.what;
        EXPECT_EQ(out.output_width, c.out_w) << c.what;
        EXPECT_EQ(out.output_height, c.out_h) << c.what;
        EXPECT_FLOAT_EQ(out.render_scale, c.scale) << c.what;
        EXPECT_EQ(out.render_scale_class, c.scale_class) << c.what;
        EXPECT_EQ(out.letterbox_x, c.letterbox_x) << c.what;
        EXPECT_EQ(out.letterbox_y, c.letterbox_y) << c.what;
        // Drawing is in game units with HD off, in output pixels with it on.
        EXPECT_EQ(out.renderer_logical_width, c.in.hd ? c.out_w : c.in.game_width) << c.what;
        EXPECT_EQ(out.renderer_logical_height, c.in.hd ? c.out_h : c.in.game_height) << c.what;
    }
}

// A fit is lowered to the nearest step and never raised, so 0.99 gives 0.75 and not 1, which keeps
// the scaled game inside the window. Values above 4 stop at 4, and those below 1 report 100
// percent.
TEST(RenderSizes, FitSteps)
{
    const struct {
        double fit, step;
        int percent;
    } cases[] = {
        {0.05, 0.05, 100}, {0.1, 0.1, 100}, {0.3, 0.25, 100}, {0.99, 0.75, 100}, {1.0, 1.0, 100},
        {1.25, 1.25, 125}, {1.3, 1.25, 125}, {1.5, 1.5, 150}, {2.49, 2.0, 200}, {2.5, 2.5, 250},
        {3.9, 3.0, 300},   {4.0, 4.0, 400},  {7.0, 4.0, 400},
    };
    for (const auto &c : cases) {
        int percent = 0;
        EXPECT_DOUBLE_EQ(render_fit_step(c.fit, &percent), c.step) << c.fit;
        EXPECT_EQ(percent, c.percent) << c.fit;
    }
}

// Each side must lie between 1 and 16384, and the area may not exceed 67108864 pixels. 16384x4096
// and 8192x8192 both meet that limit exactly; 16384x4097 is one row over.
TEST(RenderSizes, TextureSizesTheMainThreadMakes)
{
    struct Case {
        double w, h;
        int allowed;
    } cases[] = {
        {1, 1, 1},         {1280, 720, 1},     {16384, 4096, 1}, {8192, 8192, 1}, {0, 10, 0},
        {10, 0, 0},        {-1, 10, 0},        {0.5, 10, 0},     {16385, 1, 0},  {1, 16385, 0},
        {16384, 4097, 0},  {100000, 10, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(render_texture_size_allowed(c.w, c.h), c.allowed) << c.w << " x " << c.h;
    }
}

// The window keeps the game's proportions and is shrunk but not enlarged. On 1200x600, fitting the
// width gives 1200x675, which is still too tall, so the height becomes 600 and the width 1066.67,
// cut to 1066. A display size of zero leaves the game size as it is.
TEST(RenderSizes, WindowFitsTheDisplay)
{
    const struct {
        int gw, gh, dw, dh, w, h;
    } cases[] = {
        {1280, 720, 1024, 768, 1024, 576},   // the dummy display
        {1280, 720, 1920, 1080, 1280, 720},  // room to spare
        {1280, 720, 1280, 720, 1280, 720},   // exactly the display
        {1280, 720, 1200, 600, 1066, 600},   // narrower, then lower
        {720, 1280, 1024, 768, 432, 768},    // portrait on a landscape display
        {1280, 720, 0, 0, 1280, 720},        // bounds unknown
    };
    for (const auto &c : cases) {
        int w = 0, h = 0;
        render_window_fit(c.gw, c.gh, c.dw, c.dh, &w, &h);
        EXPECT_EQ(w, c.w) << c.dw << "x" << c.dh;
        EXPECT_EQ(h, c.h) << c.dw << "x" << c.dh;
    }
}

class RenderContext : public rendertest::RenderTest {
protected:
    void before_context() override
    {
        // Static, because the context is created after this method returns and the title text must
        // still exist then.
        static char title[] = "Render Test Game";
        g_game_metadata.gametitle = title;
    }
};

// Pins the state a new context starts with when HD is off and the orientation is the default one.
TEST_F(RenderContext, CreatedUnderTheDummyDriver)
{
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(ctx->renderer, &info), 0);
    EXPECT_STREQ(info.name, "software");
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "Render Test Game");
    EXPECT_EQ(ctx->window_id, SDL_GetWindowID(ctx->window));
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    // The 1280x720 game is fitted to the 1024x768 dummy display, giving 1024x576. The canvas below
    // stays at 1280x720 regardless.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(ctx->landscape, 1);
    EXPECT_EQ(ctx->game_width, 1280);
    EXPECT_EQ(ctx->game_height, 720);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "LandscapeRight");
    // HD off: the canvas is the game size and the platform scales it.
    EXPECT_EQ(ctx->logical_width, 1280);
    EXPECT_EQ(ctx->logical_height, 720);
    EXPECT_EQ(ctx->output_width, 1280);
    EXPECT_EQ(ctx->output_height, 720);
    EXPECT_FLOAT_EQ(ctx->render_scale, 1.0f);
    EXPECT_EQ(ctx->render_scale_class, 100);
    EXPECT_EQ(ctx->letterbox_x, 0);
    EXPECT_EQ(ctx->letterbox_y, 0);
    SDL_RenderGetLogicalSize(ctx->renderer, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(ctx->keyboard_focus, 1);
    EXPECT_EQ(ctx->mouse_focus, 1);
    // Creation itself counts as a size change, so a reader of this flag sees the first sizes as
    // new.
    EXPECT_EQ(SDL_AtomicGet(&ctx->sizes_changed), 1);
    EXPECT_NE(ctx->default_font, nullptr);
    EXPECT_NE(ctx->fonts, nullptr);
    EXPECT_NE(ctx->draw_queue, nullptr);
    EXPECT_NE(ctx->input_queue, nullptr);
    EXPECT_EQ(ctx->screenshot_canvas, nullptr) << "made by the first screenshot";
    SDL_QueryTexture(ctx->fallback_texture, NULL, NULL, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    SDL_BlendMode mode;
    SDL_GetRenderDrawBlendMode(ctx->renderer, &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY), "0");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_LINE_METHOD), "3");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_MOUSE_RELATIVE_MODE_WARP), "1");
}

TEST_F(RenderContext, UpdateSizesFollowsTheMetadata)
{
    g_game_metadata.hd = 1;
    // Cleared first, so the 1 checked below must come from the update.
    SDL_AtomicSet(&ctx->sizes_changed, 0);
    render_context_update_sizes(ctx);
    // The 1024x576 window at density 1: fit 0.8, step 0.75.
    EXPECT_FLOAT_EQ(ctx->render_scale, 0.75f);
    EXPECT_EQ(ctx->output_width, 1024);
    EXPECT_EQ(ctx->output_height, 576);
    EXPECT_EQ(ctx->letterbox_x, 32);
    EXPECT_EQ(ctx->letterbox_y, 18);
    EXPECT_EQ(SDL_AtomicGet(&ctx->sizes_changed), 1);
    int w = 0, h = 0;
    // With HD on, the renderer draws in output pixels, so its logical size follows the 1024x576
    // window and not the game size.
    SDL_RenderGetLogicalSize(ctx->renderer, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 576);

    // Switching back must restore the original values, which shows that sizes are recomputed from
    // the inputs and not adjusted from the previous result.
    g_game_metadata.hd = 0;
    render_context_update_sizes(ctx);
    EXPECT_FLOAT_EQ(ctx->render_scale, 1.0f);
    SDL_RenderGetLogicalSize(ctx->renderer, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

// One draw iteration has to pick up the event, recompute the sizes, raise the global resize flag
// and still pass the event on.
TEST_F(RenderContext, ResizeEventRecomputesSizes)
{
    SDL_AtomicSet(&ctx->sizes_changed, 0);
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    // Ties the event to this context's window.
    ev.window.windowID = ctx->window_id;
    SDL_PushEvent(&ev);
    draw_iteration(ctx);
    EXPECT_EQ(SDL_AtomicGet(&atomic_resize_occurred), 1);
    EXPECT_EQ(SDL_AtomicGet(&ctx->sizes_changed), 1);
    // This flag is global and outlives the context, so it is cleared for the tests that follow.
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    // The event went on to the simulation thread.
    threadstream *events = threadstreamqueue_getitem(ctx->input_queue);
    ASSERT_NE(events, nullptr);
    // At least one, because SDL may have queued other events that travel in the same batch.
    EXPECT_GE(input_event_stream_count(events), 1u);
    threadstream_free(events);
}

class PortraitContext : public rendertest::RenderTest {
protected:
    void before_context() override
    {
        static char portrait[] = "portrait";
        g_game_metadata.orientation = portrait;
        // Reaches SDL as the render scale quality hint "2", where the default context has "0".
        g_game_metadata.scale_quality = 2;
    }
};

TEST_F(PortraitContext, UsesTheTallCanvas)
{
    EXPECT_EQ(ctx->landscape, 0);
    EXPECT_EQ(ctx->game_width, 720);
    EXPECT_EQ(ctx->game_height, 1280);
    EXPECT_EQ(ctx->logical_width, 720);
    EXPECT_EQ(ctx->logical_height, 1280);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "Portrait");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY), "2");
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    // The display is 768 high, so the width is 768 * 720 / 1280 = 432.
    EXPECT_EQ(w, 432);
    EXPECT_EQ(h, 768);
}

class IconContext : public rendertest::RenderTest {
protected:
    void before_context() override
    {
        static char icon[] = "metadata/icon.png";
        g_game_metadata.icon = icon;
        // The file exists but cannot be decoded, so the test covers a failing image load and not a
        // failing lookup.
        dir().write("metadata/icon.png", "garbage, not an image");
    }
};

TEST_F(IconContext, UnreadableIconIsSkipped)
{
    // An icon is optional: failing to load it must not stop the context from being created.
    EXPECT_NE(ctx->window, nullptr);
}

// Unlike the icon, the default font is required. The test does its own setup because here creation
// is expected to fail.
TEST(RenderContextFailure, MissingDefaultFontFailsTheContext)
{
    // Declared first so that it is destroyed last, after SDL has shut down.
    testsupport::PhysfsDir dir;  // no font.ttf
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    ASSERT_TRUE(threadstream_init());
    render_context *ctx = render_context_new();
    EXPECT_EQ(ctx, nullptr);
    // The error has to name the file, so a user can tell what is absent from the game directory.
    EXPECT_NE(std::string(SDL_GetError()).find("font.ttf"), std::string::npos) << SDL_GetError();
    // Deleting null is accepted, so cleanup code need not check whether creation succeeded.
    render_context_delete(NULL);
    threadstream_quit();
    SDL_Quit();
}

}  // namespace
