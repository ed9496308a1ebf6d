/*
 * Pins how names become textures and cursors: the hash that picks a bucket, the fallback picture
 * for images that fail, when a file is read again, what is logged, and how uploaded pixels take
 * over a name. The fixture draws a named sprite into a small target and reads the pixels back, so
 * tests compare what was drawn as well as the cache's entries. A failed file is looked at again
 * only after frame_number rises, so tests raise it by hand between lookups. Tests of log lines
 * start the log first and quit it last.
 */
#include <fcntl.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "render/execute/primitive_draw.h"
#include "render/execute/texture_cache.h"
#include "render/sprite_origins.h"
#include "log_test_support.h"
#include "render/execute/quad_batch.h"
#include "render_test_support.h"

using rendertest::Image;
using rendertest::mismatches;
using rendertest::RGBA;

namespace {

const RGBA kBlack = {0, 0, 0, 255}, kWhite = {255, 255, 255, 255}, kRed = {255, 0, 0, 255};

// The hash starts at 5381 and, for each byte, multiplies by 33 and XORs the byte in. The low eight
// bits of both steps depend only on the low eight bits going in, so the expected values can be
// worked out modulo 256 as they go.
TEST(NameHash, LowEightBitsOfTheTimes33Hash)
{
    EXPECT_EQ(render_name_hash(""), 5u);      // 5381 mod 256
    EXPECT_EQ(render_name_hash("a"), 196u);   // (5 * 33 mod 256) ^ 97 = 165 ^ 97
    EXPECT_EQ(render_name_hash("aa"), 37u);   // (196 * 33 mod 256) ^ 97 = 68 ^ 97
    EXPECT_EQ(render_name_hash("b\x82"), 37u);  // (199 * 33 mod 256) ^ 130 = 167 ^ 130
    EXPECT_EQ(render_name_hash(NULL), 5u);
}

class TextureCache : public rendertest::RenderTest {
protected:
    // Draws path as a sprite of w x h at the top-left of a w x h target
    // (blending off, so pixels arrive as they are) and reads it back.
    Image draw_sprite(const char *path, int w, int h)
    {
        SDL_Texture *tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
        SDL_SetRenderTarget(ctx->renderer, tex);
        // No test expects the colour 1, 2, 3, 4, so a checked pixel that the sprite missed shows
        // up as a mismatch instead of passing by chance.
        SDL_SetRenderDrawColor(ctx->renderer, 1, 2, 3, 4);
        SDL_RenderClear(ctx->renderer);
        ctx->grid_set = 1;
        ctx->current_origin_x = 0;
        // The base is the target's height because the sprite sits at y 0 and is h tall: together
        // they cover rows 0 to h - 1.
        ctx->current_y_base = h;
        draw_sprite_op op;
        draw_sprite_op_init(&op);
        op.path = path;
        op.w = (float)w;
        op.h = (float)h;
        op.blend = DRAW_BLEND_NONE;
        primitive_target dest = {0, tex};
        primitive_draw_sprite(ctx, &dest, &op);
        Image img;
        img.w = w;
        img.h = h;
        img.px.resize((size_t)w * h * 4);
        // Upright sprites wait in the batch until something draws them.
        quad_batch_flush(ctx->quads);
        // SDL reads from the current target, so this must come after the flush and before the
        // target is reset. The pitch of w * 4 means rows follow each other without gaps, as px is
        // sized.
        SDL_RenderReadPixels(ctx->renderer, NULL, SDL_PIXELFORMAT_ABGR8888, img.px.data(), w * 4);
        SDL_SetRenderTarget(ctx->renderer, NULL);
        SDL_DestroyTexture(tex);
        return img;
    }

    void write_solid_png(const char *path, int w, int h, RGBA c)
    {
        dir().write(path, rendertest::png_bytes(w, h, [c](int, int) { return c; }));
    }
};

TEST_F(TextureCache, CollidingNamesShareABucketNewestFirst)
{
    texture_map_entry *first = lookup_texture_no_fallback(ctx, "aa");
    texture_map_entry *second = lookup_texture_no_fallback(ctx, "b\x82");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Both names hash to 37, and the hash is the bucket index as it stands. A new entry goes in at
    // the head of the chain and points to the older one.
    EXPECT_EQ(ctx->textures->buckets[37], second);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(lookup_texture_no_fallback(ctx, "aa"), first);
    EXPECT_STREQ(first->name, "aa");
    EXPECT_EQ(first->texture, nullptr);

    texture_map_entry *empty = lookup_texture_no_fallback(ctx, "");
    ASSERT_NE(empty, nullptr);
    // The empty string is a name like others and gets an entry in bucket 5, whereas NULL gets none
    // although it hashes to 5 as well.
    EXPECT_EQ(ctx->textures->buckets[5], empty);
    EXPECT_EQ(lookup_texture_no_fallback(ctx, NULL), nullptr);
    EXPECT_EQ(texture_map_find(ctx, "never"), nullptr);
}

TEST_F(TextureCache, MissingImageDrawsTheFallbackUntilTheFileAppears)
{
    // The address 1 and the -1 below are values the lookup would not give by itself, so finding
    // null and 0 afterwards proves that both outputs were written.
    texture_map_entry *entry = (texture_map_entry *)1;
    int is_target = -1;
    EXPECT_EQ(lookup_texture(ctx, "later.png", &is_target, &entry), ctx->fallback_texture);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(is_target, 0);
    EXPECT_EQ(lookup_texture(ctx, NULL, NULL, NULL), ctx->fallback_texture);

    // The checkerboard: 16-pixel squares, the top-left one black, inside a
    // one-pixel red frame.
    Image img = draw_sprite("later.png", 256, 256);
    // The frame is tested first since it covers the squares at the edge. Inside, the square
    // numbers of x and y are added: (17, 1) gives 1 + 0, odd and white, while (17, 17) gives 1 +
    // 1, even and black.
    auto want = [](int x, int y) {
        if (x == 0 || y == 0 || x == 255 || y == 255) {
            return kRed;
        }
        return ((x / 16 + y / 16) % 2) ? kWhite : kBlack;
    };
    EXPECT_EQ(mismatches(img, want, 0, 0, 256, 256), 0);

    // Once the file exists, the first lookup of a later frame loads it.
    write_solid_png("later.png", 4, 2, RGBA{0, 0, 255, 255});
    // A failed file is not looked at twice in one frame, so without this step the lookup would
    // still answer the fallback.
    ctx->frame_number++;
    SDL_Texture *tex = lookup_texture(ctx, "later.png", &is_target, &entry);
    ASSERT_NE(tex, ctx->fallback_texture);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->texture, tex);
    int w = 0, h = 0;
    SDL_QueryTexture(tex, NULL, NULL, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    Image loaded = draw_sprite("later.png", 4, 2);
    EXPECT_EQ(loaded.at(3, 1), (RGBA{0, 0, 255, 255}));
}

// A sprite without an image draws "pixel": without a render target of that
// name it is the target's white picture, made here, never an image file
// looked for (nothing is logged, no file read), and it stays.
TEST_F(TextureCache, PixelWithoutItsTargetIsPlainWhite)
{
    ASSERT_TRUE(log_init());
    // A file of that name is not what "pixel" means.
    write_solid_png("pixel", 4, 2, kRed);
    const Uint32 loads = texture_cache_image_loads();
    texture_map_entry *entry = NULL;
    int is_target = -1;
    SDL_Texture *tex = lookup_texture(ctx, "pixel", &is_target, &entry);
    ASSERT_NE(tex, ctx->fallback_texture);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(is_target, 0);
    int w = 0, h = 0;
    SDL_QueryTexture(tex, NULL, NULL, &w, &h);
    // The picture made for the name is 1280 by 1280, not the 4 by 2 of the file written above.
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1280);
    EXPECT_EQ(texture_cache_image_loads(), loads);
    Image img = draw_sprite("pixel", 8, 8);
    EXPECT_EQ(mismatches(img, [](int, int) { return kWhite; }, 0, 0, 8, 8), 0);
    // Idle render targets are let go; this is no target and stays.
    ctx->tick_number += 1000;
    // A thousand ticks is far past the limit of 60, so a render target last used before the jump
    // would count as idle. A result of 0 means nothing was freed.
    EXPECT_EQ(texture_cache_free_idle_targets(ctx, 60), 0);
    EXPECT_EQ(lookup_texture(ctx, "pixel", NULL, NULL), tex);
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        EXPECT_EQ(e.text.find("pixel"), std::string::npos) << e.text;
    }
    log_quit();
}

// Every case ends in the fallback picture and exactly one warning. Its wording depends on whether
// the name was noted as a Symbol, whether a source line is known, and whether something was asked
// for under the name but not made.
TEST_F(TextureCache, FailedImagesNameTheLineThatFirstGaveTheirPath)
{
    ASSERT_TRUE(log_init());
    dir().write("origin/broken.png", "not a png at all");
    struct Case {
        const char *path;
        const char *site; // as noted by the walk; NULL: noted without a line
        int symbol;       // given as a Symbol
        int noted;
        const char *told; // the whole line
        int unmade = 0;   // TEXTURE_UNMADE_*: asked for under the name, not made
        const char *why = nullptr;
    } cases[] = {
        {"origin/missing.png", "app/main.rb:3:in tick", 0, 1,
         "Couldn't open image 'origin/missing.png': not found (a sprite added at app/main.rb:3:in tick); the "
         "fallback image is drawn in its place until the file changes"},
        {"origin/broken.png", "app/scene.rb:12:in draw", 0, 1,
         "Couldn't decode image 'origin/broken.png': unknown image type (a sprite added at app/scene.rb:12:in "
         "draw); the fallback image is drawn in its place until the file changes"},
        {"origin/unplaced.png", NULL, 0, 1,
         "Couldn't open image 'origin/unplaced.png': not found; the fallback image is drawn in its place until the "
         "file changes"},
        {"origin/unnoted.png", NULL, 0, 0,
         "Couldn't open image 'origin/unnoted.png': not found; the fallback image is drawn in its place until the "
         "file changes"},
        {"minimap", "app/main.rb:40:in tick", 1, 1,
         "Couldn't draw the sprite added at app/main.rb:40:in tick: no render target :minimap was made this tick, "
         "so the fallback image is drawn in its place"},
        {"radar", NULL, 1, 1,
         "Couldn't draw the sprite: no render target :radar was made this tick, so the fallback image is drawn in "
         "its place"},
        {"halo", "app/main.rb:41:in tick", 1, 1,
         "Couldn't draw the sprite added at app/main.rb:41:in tick: the render target :halo was asked for but could "
         "not be made (it is -1 by 720), so the fallback image is drawn in its place",
         TEXTURE_UNMADE_TARGET, "it is -1 by 720"},
        {"heat", "app/main.rb:42:in tick", 1, 1,
         "Couldn't draw the sprite added at app/main.rb:42:in tick: the pixel array :heat was asked for but could "
         "not be made (it is 2 by 2 and holds 3 pixels, not 4), so the fallback image is drawn in its place",
         TEXTURE_UNMADE_PIXEL_ARRAY, "it is 2 by 2 and holds 3 pixels, not 4"},
        {"glow", NULL, 0, 0,
         "Couldn't draw the sprite: the render target 'glow' was asked for but could not be made (too large), so "
         "the fallback image is drawn in its place",
         TEXTURE_UNMADE_TARGET, "too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.noted) {
            sprite_origin_note(c.path, strlen(c.path), c.site, c.symbol);
            // The first note of a path stands.
            sprite_origin_note(c.path, strlen(c.path), "app/main.rb:99:in tick", !c.symbol);
        }
        // The kind picks the noun in the warning: halo is told as a render target and heat as a
        // pixel array. Glow was not noted as a Symbol, so its name appears in quotes instead of
        // after a colon.
        if (c.unmade) {
            texture_cache_note_unmade(ctx, c.path, c.unmade, c.why);
        }
        for (int frame = 0; frame < 3; frame++) {
            ctx->frame_number++;
            EXPECT_EQ(lookup_texture(ctx, c.path, NULL, NULL), ctx->fallback_texture);
        }
        std::vector<std::string> told;
        for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
            if (e.subsystem == "Render" && e.level == (Uint32)LOG_LEVEL_WARN) {
                told.push_back(e.text);
            }
        }
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_EQ(told[0], c.told);
    }
    // The origin notes are made without a context, so they are cleared here by hand to keep them
    // from later tests.
    sprite_origins_quit();
    log_quit();
}

// A failed image leaves an entry with no texture, which remembers the failure. While the file
// stays as it was, later frames answer the fallback without reading or logging; a changed file
// gets one new read.
TEST_F(TextureCache, FailedImagesAreReportedOnceAndReadAgainOnlyWhenChanged)
{
    ASSERT_TRUE(log_init());
    struct Case {
        const char *path;
        const char *content;  // NULL: no file
        const char *reason;   // in the one log line
    } cases[] = {
        {"missing.png", NULL, "Couldn't open image 'missing.png': not found"},
        {"empty.png", "", "Couldn't decode image 'empty.png': the file is empty"},
        {"broken.png", "not a png at all", "Couldn't decode image 'broken.png': "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.content) {
            dir().write(c.path, c.content);
        }
        const Uint32 loads = texture_cache_image_loads();
        // Many frames, several sprites a frame: one read of the file.
        for (int frame = 0; frame < 5; frame++) {
            ctx->frame_number++;
            for (int sprite = 0; sprite < 3; sprite++) {
                texture_map_entry *entry = (texture_map_entry *)1;
                EXPECT_EQ(lookup_texture(ctx, c.path, NULL, &entry), ctx->fallback_texture);
                EXPECT_EQ(entry, nullptr);
            }
        }
        // Five frames of three lookups make fifteen requests for one read. The read is counted
        // even when there is no file to open.
        EXPECT_EQ(texture_cache_image_loads(), loads + 1);
        texture_map_entry *kept = texture_map_find(ctx, c.path);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->texture, nullptr);
        int lines = 0;
        for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
            if (e.text.find(c.path) != std::string::npos) {
                lines++;
                EXPECT_EQ(e.subsystem, "Render");
                EXPECT_EQ(e.level, (Uint32)LOG_LEVEL_WARN);
                EXPECT_NE(e.text.find(c.reason), std::string::npos) << e.text;
            }
        }
        EXPECT_EQ(lines, 1);

        // A written file is read at the next frame and draws.
        write_solid_png(c.path, 1, 1, kWhite);
        // The file is good by now, but this frame has already settled on the fallback; the next
        // frame looks again.
        EXPECT_EQ(lookup_texture(ctx, c.path, NULL, NULL), ctx->fallback_texture);
        ctx->frame_number++;
        texture_map_entry *entry = NULL;
        EXPECT_NE(lookup_texture(ctx, c.path, NULL, &entry), ctx->fallback_texture);
        EXPECT_EQ(entry, kept);
        EXPECT_EQ(texture_cache_image_loads(), loads + 2);
    }

    // A file broken again after it loaded is reported again; one rewritten
    // broken, of the same size within the same second, is read again too.
    dir().write("again.png", "xxxx");
    ctx->frame_number++;
    lookup_texture(ctx, "again.png", NULL, NULL);
    write_solid_png("again.png", 1, 1, kWhite);
    ctx->frame_number++;
    EXPECT_NE(lookup_texture(ctx, "again.png", NULL, NULL), ctx->fallback_texture);
    texture_cache_unload(ctx, "again.png");
    dir().write("again.png", "yyyy");
    const Uint32 loads = texture_cache_image_loads();
    ctx->frame_number++;
    lookup_texture(ctx, "again.png", NULL, NULL);
    struct stat st;
    ASSERT_EQ(stat(dir().sub("again.png").c_str(), &st), 0);
    dir().write("again.png", "zzzz");
    // Within the same second as the first write, later by a nanosecond.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The modulo keeps the nanoseconds in range: 999999999 becomes 0, which still differs and
    // still belongs to the same second. Size and second are equal, so a comparison by whole
    // seconds would miss the rewrite.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, dir().sub("again.png").c_str(), times, 0), 0);
    ctx->frame_number++;
    lookup_texture(ctx, "again.png", NULL, NULL);
    EXPECT_EQ(texture_cache_image_loads(), loads + 2);
    int lines = 0;
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        lines += e.text.find("again.png") != std::string::npos;
    }
    // The three failed reads give two lines: one for xxxx, then one for yyyy after a good load.
    // Reading zzzz fails with no good image in between, so it adds none.
    EXPECT_EQ(lines, 2);
    log_quit();
}

// Written with 16 bits a channel, the image must come back as the 8-bit values given here. The
// alphas 0x80 and 0xFE also show that colours are not multiplied by alpha on the way: 0x12 stays
// 0x12.
TEST_F(TextureCache, SixteenBitPngKeepsTheHighBytes)
{
    dir().write("deep.png", rendertest::png_bytes(2, 1, [](int x, int) {
                    return x == 0 ? RGBA{0x12, 0xAB, 0xFF, 0x80} : RGBA{0x00, 0x7F, 0x01, 0xFE};
                }, 16));
    Image img = draw_sprite("deep.png", 2, 1);
    EXPECT_EQ(img.at(0, 0), (RGBA{0x12, 0xAB, 0xFF, 0x80}));
    EXPECT_EQ(img.at(1, 0), (RGBA{0x00, 0x7F, 0x01, 0xFE}));
}

TEST_F(TextureCache, UnloadKeepsTheEntryAndReloadsTheFile)
{
    write_solid_png("swap.png", 2, 2, kRed);
    EXPECT_EQ(draw_sprite("swap.png", 2, 2).at(0, 0), kRed);
    write_solid_png("swap.png", 2, 2, kWhite);
    // Still the cached texture.
    EXPECT_EQ(draw_sprite("swap.png", 2, 2).at(0, 0), kRed);

    // The unload goes through a real stream here. The empty and the absent name follow the good
    // one and must pass without upsetting the run.
    threadstream *s = threadstream_allocate();
    draw_stream_write_header(s);
    draw_stream_write_unload_sprite(s, "swap.png");
    draw_stream_write_unload_sprite(s, "");
    draw_stream_write_unload_sprite(s, NULL);
    draw_stream_execute(ctx, s, 0, 0);
    threadstream_free(s);
    texture_map_entry *e = texture_map_find(ctx, "swap.png");
    ASSERT_NE(e, nullptr);
    // Only the texture goes; the entry stays for the next lookup to fill. No new frame is needed
    // for that, since an unloaded image is not a failed one.
    EXPECT_EQ(e->texture, nullptr);
    EXPECT_EQ(draw_sprite("swap.png", 2, 2).at(0, 0), kWhite);
}

TEST_F(TextureCache, UnloadInARepeatedFrameDoesNothing)
{
    write_solid_png("stay.png", 1, 1, kRed);
    ASSERT_NE(lookup_texture(ctx, "stay.png", NULL, NULL), ctx->fallback_texture);
    threadstream *s = threadstream_allocate();
    draw_stream_write_header(s);
    draw_stream_write_unload_sprite(s, "stay.png");
    // The last argument marks the stream as a repeat. An unload performed again in a repeat would
    // force an image in use to be read anew.
    draw_stream_execute(ctx, s, 0, 1);
    threadstream_free(s);
    EXPECT_NE(texture_map_find(ctx, "stay.png")->texture, nullptr);
}

TEST_F(TextureCache, CachedSizeForMeasuring)
{
    int w = 0, h = 0;
    EXPECT_FALSE(texture_cache_cached_size(ctx, "size.png", &w, &h));
    EXPECT_EQ(texture_map_find(ctx, "size.png"), nullptr) << "measuring makes no entry";
    write_solid_png("size.png", 7, 3, kRed);
    lookup_texture(ctx, "size.png", NULL, NULL);
    EXPECT_TRUE(texture_cache_cached_size(ctx, "size.png", &w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
}

TEST_F(TextureCache, CursorsFallBackToTheDefault)
{
    // The dummy video driver makes no cursors: every lookup answers the
    // default cursor, and the entry stays empty so the next one retries.
    write_solid_png("cursor.png", 8, 8, kRed);
    EXPECT_EQ(lookup_cursor(ctx, "cursor.png", 1, 1), SDL_GetDefaultCursor());
    cursor_map_entry *e = lookup_cursor_no_fallback(ctx, "cursor.png");
    ASSERT_NE(e, nullptr);
    // The hash is masked to its low four bits, so cursors use buckets 0 to 15, while textures use
    // the whole byte.
    EXPECT_EQ(ctx->cursors->buckets[render_name_hash("cursor.png") & 15], e);
    EXPECT_EQ(lookup_cursor(ctx, "missing.png", 0, 0), SDL_GetDefaultCursor());
    EXPECT_EQ(lookup_cursor(ctx, NULL, 0, 0), SDL_GetDefaultCursor());

    EXPECT_EQ(lookup_system_cursor(ctx, SDL_SYSTEM_CURSOR_HAND), SDL_GetDefaultCursor());
    bool found = false;
    // The id 11 is SDL_SYSTEM_CURSOR_HAND. Other names can share these four hash bits, so the
    // whole chain is searched and not just its head.
    for (cursor_map_entry *c = ctx->cursors->buckets[render_name_hash("$TWKEX$11") & 15]; c; c = c->next) {
        found = found || SDL_strcmp(c->name, "$TWKEX$11") == 0;
    }
    EXPECT_TRUE(found) << "the system cursor's entry is named after its id";
}

}  // namespace

namespace {

// Packs colours as r, g, b, a bytes in the order given, row by row from the top, which is the
// layout the upload takes.
std::vector<Uint8> rgba_pixels(std::initializer_list<RGBA> colours)
{
    std::vector<Uint8> out;
    for (const RGBA &c : colours) {
        out.insert(out.end(), {c.r, c.g, c.b, c.a});
    }
    return out;
}

} // namespace

// What was asked for and not made holds until a texture of the name is
// made: a later failure of the name is told as nothing made.
TEST_F(TextureCache, WhatCouldNotBeMadeIsForgottenOnceMade)
{
    ASSERT_TRUE(log_init());
    std::vector<Uint8> px = rgba_pixels({kRed});
    texture_cache_note_unmade(ctx, "later", TEXTURE_UNMADE_TARGET, "it is 1 by 0");
    // The second note replaces the first: one kind and one reason are held per name, and the
    // latest counts.
    texture_cache_note_unmade(ctx, "later", TEXTURE_UNMADE_PIXEL_ARRAY, "it is 0 by 0, which holds no pixels");
    texture_map_entry *e = texture_map_find(ctx, "later");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->unmade_kind, TEXTURE_UNMADE_PIXEL_ARRAY);
    EXPECT_STREQ(e->unmade_reason, "it is 0 by 0, which holds no pixels");
    ASSERT_EQ(texture_cache_upload_pixels(ctx, "later", 1, 1, px.data()), 1);
    EXPECT_EQ(e->unmade_kind, TEXTURE_MADE);
    EXPECT_EQ(e->unmade_reason, nullptr);
    texture_cache_unload(ctx, "later");
    sprite_origin_note("later", 5, NULL, 1);
    ctx->frame_number++;
    EXPECT_EQ(lookup_texture(ctx, "later", NULL, NULL), ctx->fallback_texture);
    std::vector<std::string> told;
    for (const testsupport::LogEntry &entry : testsupport::take_log_entries()) {
        if (entry.subsystem == "Render" && entry.level == (Uint32)LOG_LEVEL_WARN) {
            told.push_back(entry.text);
        }
    }
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    // The wording is that of a target nobody made, not of the pixel array that could not be made,
    // so the old reason is gone.
    EXPECT_EQ(told[0], "Couldn't draw the sprite: no render target :later was made this tick, so the fallback image "
                       "is drawn in its place");
    sprite_origins_quit();
    log_quit();
}

TEST_F(TextureCache, UploadedPixelsAreTheTextureOfTheirName)
{
    const RGBA kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 128};
    std::vector<Uint8> px = rgba_pixels({kRed, kGreen, kBlue, kWhite});
    ASSERT_EQ(texture_cache_upload_pixels(ctx, "pa", 2, 2, px.data()), 1);
    texture_map_entry *e = texture_map_find(ctx, "pa");
    ASSERT_NE(e, nullptr);
    SDL_Texture *first = e->texture;
    Image img = draw_sprite("pa", 2, 2);
    // Row 0 of the pixels is the top row of the image.
    EXPECT_EQ(img.at(0, 0), kRed);
    // Pixel (x, y) starts at byte (y * w + x) * 4, so (1, 0) is the second colour and (0, 1), at
    // byte 8, the third.
    EXPECT_EQ(img.at(1, 0), kGreen);
    EXPECT_EQ(img.at(0, 1), kBlue);
    EXPECT_EQ(img.at(1, 1), kWhite);
    int w = 0, h = 0;
    EXPECT_EQ(texture_cache_cached_size(ctx, "pa", &w, &h), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);

    // The same size again updates the texture in place.
    px = rgba_pixels({kWhite, kWhite, kRed, kRed});
    ASSERT_EQ(texture_cache_upload_pixels(ctx, "pa", 2, 2, px.data()), 1);
    EXPECT_EQ(e->texture, first);
    EXPECT_EQ(draw_sprite("pa", 2, 2).at(0, 1), kRed);

    // Another size replaces it.
    px = rgba_pixels({kGreen, kGreen, kGreen});
    // The size is compared here and not the pointer: a new texture may be given the old one's
    // address.
    ASSERT_EQ(texture_cache_upload_pixels(ctx, "pa", 3, 1, px.data()), 1);
    EXPECT_EQ(texture_cache_cached_size(ctx, "pa", &w, &h), 1);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(draw_sprite("pa", 3, 1).at(2, 0), kGreen);
}

TEST_F(TextureCache, UploadedPixelsReplaceARenderTargetOrAFile)
{
    write_solid_png("sprites/red.png", 2, 2, kRed);
    EXPECT_EQ(draw_sprite("sprites/red.png", 2, 2).at(0, 0), kRed);
    texture_map_entry *rt = lookup_texture_no_fallback(ctx, "rt");
    ASSERT_NE(rt, nullptr);
    rt->texture = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 2, 2);
    rt->is_render_target = 1;

    std::vector<Uint8> white = rgba_pixels({kWhite, kWhite, kWhite, kWhite});
    for (const char *name : {"sprites/red.png", "rt"}) {
        ASSERT_EQ(texture_cache_upload_pixels(ctx, name, 2, 2, white.data()), 1) << name;
        // The flag must go, or the uploaded picture could be let go as an idle render target.
        EXPECT_EQ(texture_map_find(ctx, name)->is_render_target, 0) << name;
        EXPECT_EQ(draw_sprite(name, 2, 2).at(1, 1), kWhite) << name;
    }
    // Refused uploads: no name, no width, no pixels. They answer 0 and, as the last line shows,
    // leave no entry behind.
    EXPECT_EQ(texture_cache_upload_pixels(ctx, "", 1, 1, white.data()), 0);
    EXPECT_EQ(texture_cache_upload_pixels(ctx, "x", 0, 1, white.data()), 0);
    EXPECT_EQ(texture_cache_upload_pixels(ctx, "x", 1, 1, NULL), 0);
    EXPECT_EQ(texture_map_find(ctx, "x"), nullptr);
}
