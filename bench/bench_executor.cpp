// The main thread's cost of one frame: a draw stream of N labels or N
// sprites executed and presented by the renderer the engine picks, the
// renderer's work waited for (a one-pixel read-back). Run by hand, under
// Xvfb for SDL's OpenGL renderer on llvmpipe:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench_executor
// (SDL_RENDER_DRIVER=software for the software renderer). It needs the
// default font: run it from the build directory, which holds font.ttf, or
// give the directory in TARNWICK_BENCH_ASSETS.
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>

#include "host/metadata.h"
#include "render/execute/frame_executor.h"
#include "render/execute/image_file.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "render/stream/threadstream.h"

namespace {

struct Renderer {
    render_context *ctx = NULL;

    Renderer()
    {
        const char *assets = getenv("TARNWICK_BENCH_ASSETS");
        PHYSFS_init("bench");
        PHYSFS_mount(assets ? assets : ".", NULL, 0);
        SDL_Init(SDL_INIT_VIDEO);
        threadstream_init();
        renderer_vsync = 0;
        ctx = render_context_new();
        if (ctx) {
            draw_init(ctx, ".");
        } else {
            fprintf(stderr, "no render context: %s\n", SDL_GetError());
        }
    }
    ~Renderer()
    {
        render_context_delete(ctx);
        threadstream_quit();
        SDL_Quit();
        PHYSFS_deinit();
    }
};

Renderer &renderer()
{
    static Renderer r;
    return r;
}

// A 32 x 32 image with soft edges, as the benchmark scenes draw.
void write_sprite_image(const char *path)
{
    static Uint8 px[32 * 32 * 4];
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            Uint8 *p = px + (y * 32 + x) * 4;
            p[0] = (Uint8)(x * 8);
            p[1] = (Uint8)(y * 8);
            p[2] = 200;
            p[3] = (x == 0 || y == 0 || x == 31 || y == 31) ? 128 : 255;
        }
    }
    size_t size = 0;
    Uint8 *png = encode_png(px, 32, 32, &size);
    FILE *f = fopen(path, "wb");
    if (f && png) {
        fwrite(png, 1, size, f);
    }
    if (f) {
        fclose(f);
    }
    SDL_free(png);
}

threadstream *frame_stream(int n, bool labels)
{
    threadstream *s = threadstream_allocate();
    draw_stream_write_header(s);
    draw_stream_write_set_grid(s, 0, 720, 1);
    draw_stream_write_passes(s, 1, 0);
    draw_stream_write_pass_header(s, 230, 230, 230, 255, NULL, 1280, 720, 0, 1);
    for (int i = 0; i < n; i++) {
        const float x = (float)((i * 7919) % 1248), y = (float)((i * 104729) % 688);
        if (labels) {
            char text[32];
            SDL_snprintf(text, sizeof(text), "label %d", i);
            draw_stream_write_label(s, x, y, text, NULL, 0, 0, 0, 0, 0, 255, 2, DRAW_BLEND_ALPHA);
        } else {
            draw_sprite_op op;
            draw_sprite_op_init(&op);
            op.path = "bench_sprite.png";
            op.x = x;
            op.y = y;
            op.w = op.h = 32;
            draw_stream_write_sprite(s, &op);
        }
    }
    draw_stream_write_end_pass(s);
    return s;
}

void frame(benchmark::State &state, bool labels)
{
    render_context *ctx = renderer().ctx;
    if (!ctx) {
        state.SkipWithError("no render context");
        return;
    }
    if (!labels) {
        const char *assets = getenv("TARNWICK_BENCH_ASSETS");
        char path[4096];
        SDL_snprintf(path, sizeof(path), "%s/bench_sprite.png", assets ? assets : ".");
        write_sprite_image(path);
    }
    threadstream *s = frame_stream((int)state.range(0), labels);
    for (auto _ : state) {
        ctx->screen_not_cleared = 1;
        draw_stream_execute(ctx, s, 0, 0);
        SDL_RenderPresent(ctx->renderer);
        Uint8 px[4];
        const SDL_Rect one = {0, 0, 1, 1};
        SDL_RenderReadPixels(ctx->renderer, &one, SDL_PIXELFORMAT_ABGR8888, px, 4);
    }
    threadstream_free(s);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LabelsFrame(benchmark::State &state) { frame(state, true); }
void BM_SpritesFrame(benchmark::State &state) { frame(state, false); }

} // namespace

BENCHMARK(BM_LabelsFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpritesFrame)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
