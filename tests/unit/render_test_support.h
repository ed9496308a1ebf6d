// Shared helpers for the render tests: a real render context (dummy video
// driver, software renderer) over a PhysicsFS directory holding the default
// font, draw-stream building, pixel read-back and PNG writing.
#pragma once
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/metadata.h"
#include "render/execute/frame_executor.h"
#include "render/execute/image_file.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "render/stream/threadstream.h"
#include "test_support.h"

namespace rendertest {

struct RGBA {
    Uint8 r, g, b, a;
    bool operator==(const RGBA &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const RGBA &o) const { return !(*this == o); }
};

inline std::ostream &operator<<(std::ostream &os, const RGBA &c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

struct Image {
    int w = 0, h = 0;
    std::vector<Uint8> px;
    bool ok() const { return w > 0 && h > 0; }
    RGBA at(int x, int y) const
    {
        const Uint8 *p = &px[((size_t)y * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// The image at a path of the virtual file system (a written screenshot).
inline Image load(const std::string &path)
{
    Image img;
    Uint8 *p = load_image(path.c_str(), &img.w, &img.h);
    if (p) {
        img.px.assign(p, p + (size_t)img.w * img.h * 4);
        free_image(p);
    } else {
        img.w = img.h = 0;
    }
    return img;
}

// PNG bytes of an RGBA image; pixel(x, y) with y = 0 at the top.
inline std::string png_bytes(int w, int h, const std::function<RGBA(int, int)> &pixel, unsigned depth = 8)
{
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const RGBA c = pixel(x, y);
            const Uint8 v[4] = {c.r, c.g, c.b, c.a};
            for (Uint8 b : v) {
                raw.push_back(b);
                if (depth == 16) {
                    raw.push_back(0x5A);  // a low byte that must be dropped
                }
            }
        }
    }
    unsigned char *out = NULL;
    size_t size = 0;
    lodepng_encode_memory(&out, &size, raw.data(), (unsigned)w, (unsigned)h, LCT_RGBA, depth);
    std::string bytes((const char *)out, size);
    free(out);
    return bytes;
}

// Counts the pixels of img for which want(x, y) differs from what is there;
// reports the first few.
inline int mismatches(const Image &img, const std::function<RGBA(int, int)> &want, int x0, int y0, int x1, int y1)
{
    int bad = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const RGBA got = img.at(x, y), exp = want(x, y);
            if (got != exp) {
                if (bad < 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got << ", expected " << exp;
                }
                bad++;
            }
        }
    }
    return bad;
}

// A render context as start-up makes it, over a temporary game directory.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_metadata_ = g_game_metadata;
        dir_.reset(new testsupport::PhysfsDir());
        dir_->write("font.ttf", font_bytes());
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_TRUE(threadstream_init());
        before_context();
        ctx = render_context_new();
        ASSERT_NE(ctx, nullptr) << SDL_GetError();
        draw_init(ctx, dir_->path().c_str());
    }

    void TearDown() override
    {
        render_context_delete(ctx);
        ctx = NULL;
        draw_init(NULL, NULL);
        threadstream_quit();
        SDL_Quit();
        dir_.reset();
        g_game_metadata = saved_metadata_;
    }

    // Runs before the context is made (metadata switches).
    virtual void before_context() {}

    static std::string font_bytes()
    {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    const testsupport::PhysfsDir &dir() const { return *dir_; }

    // A stream with its header and the usual grid: origin at the bottom
    // left, the top edge at y 720.
    threadstream *stream_with_grid(float origin_x = 0, float origin_y = 720)
    {
        threadstream *s = threadstream_allocate();
        draw_stream_write_header(s);
        draw_stream_write_set_grid(s, origin_x, origin_y, 1);
        return s;
    }

    // One screen pass flagged for a screenshot; body writes its ops; a
    // screenshot of the whole canvas to path follows.
    threadstream *screen_shot_stream(RGBA bg, const std::function<void(threadstream *)> &body,
                                     const char *path = "shot.png")
    {
        threadstream *s = stream_with_grid();
        draw_stream_write_passes(s, 1, 1);
        draw_stream_write_pass_header(s, bg.r, bg.g, bg.b, bg.a, NULL, 1280, 720, 0, 1);
        body(s);
        draw_stream_write_end_pass(s);
        draw_stream_write_screenshot(s, path, 0, 0, 1280, 720, 0, 0, 0, 0, 255);
        return s;
    }

    // Executes body's ops on the screen pass and returns the screenshot.
    Image shoot(RGBA bg, const std::function<void(threadstream *)> &body)
    {
        threadstream *s = screen_shot_stream(bg, body);
        draw_stream_execute(ctx, s, 0, 0);
        threadstream_free(s);
        return load("shot.png");
    }

    render_context *ctx = NULL;

private:
    std::unique_ptr<testsupport::PhysfsDir> dir_;
    game_metadata_values saved_metadata_;
};

}  // namespace rendertest
