// The HD sprite-variant map: built from an atlas result Hash on a real VM,
// with the checks on what Ruby hands over, and read by FFI::Draw's sprite
// writer at forced render scale classes (the written path and scale come
// back out of the draw stream through the real reader).
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/engine_state.h"
#include "bridge/interned_names.h"
#include "host/engine_flags.h"
#include "render/encode/draw_bindings.h"
#include "render/encode/draw_packers.h"
#include "render/encode/texture_atlas.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "vm_test_support.h"

namespace {

// What get_texture_atlas gives for sprites/hero.png, sprites/hero@200.png
// and sprites/hero@300.png.
const char *const kHeroAtlas = R"RUBY(
def variants base, chosen
  v = {}
  [100, 125, 150, 200, 250, 300, 400].each { |c| v[:"texture_#{c}"] = chosen[c] == 100 ? base + ".png" : "#{base}@#{chosen[c]}.png" }
  [100, 125, 150, 200, 250, 300, 400].each { |c| v[:"texture_#{c}_scale_enum"] = chosen[c] }
  v
end
$hero = { "sprites/hero.png" => variants("sprites/hero",
          { 100 => 100, 125 => 100, 150 => 100, 200 => 200, 250 => 100, 300 => 300, 400 => 200 }) }
nil
)RUBY";

typedef std::pair<std::string, int> Drawn; // written path, scale enum

class TextureAtlas : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_engine = engine_state();
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        g_engine.mrb = mrb;
        intern_names(mrb);
        ffi_define_draw(&g_engine);
        ASSERT_EQ(run("$draw = FFI::Draw.new; nil"), "nil");
        ASSERT_EQ(run(kHeroAtlas), "nil");
        SDL_zero(ctx);
        ctx.render_scale_class = 100;
        g_render_context = &ctx;
    }

    void TearDown() override
    {
        texture_atlas_quit();
        g_render_context = NULL;
        mrb_close(mrb);
        g_engine = engine_state();
    }

    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }

    int build(const std::string &code)
    {
        mrb_value v = mrb_load_nstring(mrb, code.data(), code.size());
        EXPECT_EQ(mrb->exc, nullptr) << code;
        const int n = texture_atlas_build_from(mrb, v);
        EXPECT_EQ(mrb->exc, nullptr) << code;
        return n;
    }

    // What the sprite writer puts into the draw stream for the path at each
    // forced render scale class.
    std::vector<Drawn> drawn(const std::string &path, const std::vector<int> &classes)
    {
        current_draw_stream = threadstream_allocate();
        draw_stream_write_header(current_draw_stream);
        draw_stream_write_passes(current_draw_stream, 1, 0);
        draw_stream_write_pass_header(current_draw_stream, 0, 0, 0, 0, NULL, 1280, 720, 0, 1);
        for (int c : classes) {
            ctx.render_scale_class = c;
            EXPECT_EQ(run("$draw.draw_sprite(0, 0, 4, 4, " + path + ")"), "nil");
        }
        draw_stream_write_end_pass(current_draw_stream);
        std::vector<Drawn> out;
        draw_stream_handlers h;
        SDL_zero(h);
        h.sprite = [](void *u, const draw_pass_info *, const draw_sprite_op *op) {
            ((std::vector<Drawn> *)u)->push_back({op->path ? op->path : "", op->scale_enum});
        };
        draw_stream_read(current_draw_stream, DRAW_READ_NORMAL, &h, &out);
        threadstream_free(current_draw_stream);
        current_draw_stream = NULL;
        return out;
    }

    mrb_state *mrb = nullptr;
    render_context ctx;
};

TEST_F(TextureAtlas, WriterPicksTheVariantOfTheForcedClass)
{
    ASSERT_EQ(build("$hero"), 1);
    const std::vector<Drawn> got = drawn("'sprites/hero.png'", {100, 125, 150, 200, 250, 300, 400, 175, 0});
    const std::vector<Drawn> expected = {
        {"sprites/hero.png", 100},     {"sprites/hero.png", 100}, {"sprites/hero.png", 100},
        {"sprites/hero@200.png", 200}, {"sprites/hero.png", 100}, {"sprites/hero@300.png", 300},
        {"sprites/hero@200.png", 200},
        // not a render scale class: drawn as named
        {"sprites/hero.png", 100},     {"sprites/hero.png", 100}};
    EXPECT_EQ(got, expected);
    // Exact comparison: other texts have no variants, and a path with a NUL
    // is refused whole rather than matched up to it.
    EXPECT_EQ(drawn("'sprites/hero.PNG'", {200}), (std::vector<Drawn>{{"sprites/hero.PNG", 100}}));
    EXPECT_EQ(drawn("'sprites/hero.png '", {200}), (std::vector<Drawn>{{"sprites/hero.png ", 100}}));
    EXPECT_EQ(drawn("\"sprites/hero.png\\0x\"", {200}), std::vector<Drawn>{});
}

TEST_F(TextureAtlas, WithoutAMapEverySpriteIsDrawnAsNamed)
{
    ASSERT_EQ(build("{}"), 0);
    EXPECT_EQ(texture_atlas_lookup("sprites/hero.png", 16), nullptr);
    EXPECT_EQ(drawn("'sprites/hero.png'", {200}), (std::vector<Drawn>{{"sprites/hero.png", 100}}));
}

TEST_F(TextureAtlas, WhatRubyHandsOverIsChecked)
{
    // Not a Hash, or a Hash whose reading raises: an empty map, no exception left.
    EXPECT_EQ(build("[1, 2]"), 0);
    EXPECT_EQ(build("nil"), 0);
    EXPECT_EQ(build("{ 'sprites/a.png' => Hash.new { |_, k| raise 'no ' + k.to_s } }"), 0);
    EXPECT_EQ(texture_atlas_lookup("sprites/a.png", 13), nullptr);
    // Keys must be Strings without NUL, values Hashes.
    EXPECT_EQ(build("{ \"sprites/a\\0b.png\" => $hero['sprites/hero.png'], :sym => $hero['sprites/hero.png'],"
                    "  '' => $hero['sprites/hero.png'], 'sprites/b.png' => 'not a hash',"
                    "  'sprites/hero.png' => $hero['sprites/hero.png'] }"),
              1);
    EXPECT_NE(texture_atlas_lookup("sprites/hero.png", 16), nullptr);
    EXPECT_EQ(texture_atlas_lookup("sprites/a", 9), nullptr);
    // A variant with an unusable path or scale is the key itself at 100.
    ASSERT_EQ(build("v = $hero['sprites/hero.png'].dup;"
                    " v[:texture_200] = \"sprites/x\\0y.png\"; v[:texture_300_scale_enum] = Float::NAN;"
                    " v[:texture_400_scale_enum] = -200; v[:texture_125] = 42; v[:texture_150_scale_enum] = 'big';"
                    " v[:texture_250_scale_enum] = 1e30; { 'sprites/hero.png' => v }"),
              1);
    const std::vector<Drawn> got = drawn("'sprites/hero.png'", {100, 125, 150, 200, 250, 300, 400});
    for (const Drawn &d : got) {
        EXPECT_EQ(d, Drawn("sprites/hero.png", 100));
    }
    // Missing keys in the value Hash likewise.
    ASSERT_EQ(build("{ 'sprites/lone.png' => { texture_200: 'sprites/lone@200.png', texture_200_scale_enum: 200 } }"), 1);
    EXPECT_EQ(drawn("'sprites/lone.png'", {100, 200}),
              (std::vector<Drawn>{{"sprites/lone.png", 100}, {"sprites/lone@200.png", 200}}));
}

TEST_F(TextureAtlas, ScaleIndexOfEachClass)
{
    const int classes[] = {100, 125, 150, 200, 250, 300, 400};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(texture_atlas_scale_index(classes[i]), i);
    }
    EXPECT_EQ(texture_atlas_scale_index(175), -1);
    EXPECT_EQ(texture_atlas_scale_index(0), -1);
}

} // namespace
