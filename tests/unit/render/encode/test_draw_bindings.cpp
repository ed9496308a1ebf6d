// FFI::Draw, the packers and the render-pass walk through a real mruby VM:
// the engine state is filled as start-up fills it, with a small runtime
// written in Ruby, and every result is read back from the draw stream with
// the real reader.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/engine_state.h"
#include "bridge/interned_names.h"
#include "bridge/vm.h"
#include "host/engine_flags.h"
#include "render/encode/draw_bindings.h"
#include "render/encode/draw_packers.h"
#include "render/encode/outputs_array.h"
#include "render/execute/image_file.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "test_support.h"
#include "vm_test_support.h"

namespace {

// The Ruby side: minimal entities as the engine library keeps them (an open
// entity in @hash, a strict one in instance variables), primitives of each
// kind, passes and a runtime that answers what the walk asks.
const char *const kPrelude = R"RUBY(
$accessor_calls = []

module KEX
  class OpenEntity
    def initialize(h = {}) @hash = h end
    def as_hash; @hash; end
    def method_missing(name, *args)
      $accessor_calls << name
      @hash[name]
    end
  end

  class StrictEntity
    def initialize(h = {})
      h.each { |k, v| instance_variable_set("@#{k}", v) }
    end
  end
end

SPRITE_ATTRS = %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically
                  angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum
                  x2 y2 x3 y3 source_x2 source_y2 source_x3 source_y3]

# A strict entity whose readers tell when they are called.
class StrictSprite < KEX::StrictEntity
  SPRITE_ATTRS.each do |n|
    define_method(n) { $accessor_calls << n; instance_variable_get("@#{n}") }
  end
end

# An object answering the sprite and line accessors.
class AttrObject
  SPRITE_ATTRS.each { |n| attr_accessor n }
  def initialize(h = {}) h.each { |k, v| send("#{k}=", v) } end
end

class RaisingObject < AttrObject
  def r; raise "bad r"; end
end

class OverrideObject
  def draw_override(ffi)
    $override_args << ffi
    ffi.draw_solid(77, 0, 1, 1, 1, 2, 3, 4)
  end
  def x; raise "x was read"; end
  def w; raise "w was read"; end
  def path; raise "path was read"; end
end

class FakePass
  COLLECTIONS = %i[solids sprites primitives labels lines borders debug reserved]
  ALL = COLLECTIONS + COLLECTIONS.map { |c| :"static_#{c}" }
  attr_accessor :target, :width, :height, :transient, :background_color, :clear_before_render
  ALL.each { |c| define_method(c) { @collections[c] } }
  def initialize(target = nil, width = 1280, height = 720)
    @target, @width, @height = target, width, height
    @transient = false
    @background_color = [230, 230, 230, 255]
    @clear_before_render = true
    @collections = {}
    ALL.each { |c| @collections[c] = [] }
  end
end

class FakeRuntime
  attr_accessor :passes, :screenshot, :calls
  def initialize(draw)
    @draw, @passes, @calls, @screenshot = draw, [], [], false
  end
  def take_screenshot; @calls << :take_screenshot; @screenshot; end
  def draw_screenshots
    @calls << :draw_screenshots
    @draw.draw_screenshot("shot.png", 1, 2, 3, 4, 9, 200, 10, 20, 30, nil, nil, nil, nil, false, false,
                          nil, nil, nil, nil, nil, nil)
  end
  def target(p) p && p.target end
  def render_width(p) p ? p.width : 0 end
  def render_height(p) p ? p.height : 0 end
  def render_transient(p) p ? p.transient : false end
  def draw_solid(p)
    @calls << :draw_solid
    @draw.draw_solid_2(p[:x], 0, 1, 1, p[:r], 0, 0, p[:a], 1)
  end
  def draw_label(p)
    @calls << :draw_label
    @draw.draw_label_3(p[:x], 0, (p[:text] || "").to_s, nil, nil, nil, nil, nil, nil, nil, 2, 1)
  end
  def draw_border(p)
    @calls << :draw_border
    @draw.draw_border_2(p[:x], 0, 1, 1, 0, 0, 0, nil, 1)
  end
  # Marks what it draws with y 99 so the walk's order can be read back.
  def draw_primitive(p)
    @calls << :draw_primitive
    @draw.draw_solid(p.is_a?(Hash) ? p[:x] : p.x, 99, 1, 1, 0, 0, 0, nil)
  end
  def draw_sprite(p) @calls << [:draw_sprite, p] end
  def draw_line(p) @calls << [:draw_line, p] end
end

class OwnContentRuntime < FakeRuntime
  def primitives(p)
    @calls << [:primitives, p.target]
    @draw.draw_solid(55, 0, 1, 1, 0, 0, 0, nil)
  end
end
nil
)RUBY";

// One decoded op; texts copied out of the stream (absent texts flagged).
struct Item {
    // The name of the handler that made this item. It tells which of the op structs below was
    // filled; the others keep their zero values, so a test should pick items by kind before it
    // reads a field.
    std::string kind;
    draw_rect_op rect{};
    draw_line_op line{};
    draw_sprite_op sprite{};
    draw_label_op label{};
    draw_pass_header header{};
    draw_passes_op passes{};
    draw_screenshot_op shot{};
    draw_set_grid_op grid{};
    // The integer argument of the show_cursor, fullscreen and mouse_grab commands, which have no
    // op struct of their own.
    int value = 0;
    int width = 0, height = 0;
    // Holds width * height * 4 bytes, copied because the op's pointer is only used during the
    // callback.
    std::vector<Uint8> pixels;
    std::string text, font;
    // An std::string can't tell a NULL text from an empty one, so the flags keep that difference.
    // A label with font_absent set uses the default font, and a pass with text_absent set has no
    // target name.
    bool text_absent = false, font_absent = false;
};

struct Decoded {
    std::vector<Item> items;
    // What the reader returned at the end. Tests compare it with draw_read_end to know that the
    // stream was read through to its end, not just up to the items they looked at.
    draw_read_status status = draw_read_end;

    // Gives copies in stream order rather than pointers into items, so it can be called on a
    // temporary, as in decode().of("sprite").
    std::vector<Item> of(const std::string &kind) const
    {
        std::vector<Item> out;
        for (const Item &i : items) {
            if (i.kind == kind) {
                out.push_back(i);
            }
        }
        return out;
    }
    // The drawing ops in order, as "kind x" (lines: "line x", labels: "label x").
    std::vector<std::string> drawing() const
    {
        std::vector<std::string> out;
        for (const Item &i : items) {
            char buf[64];
            if (i.kind == "solid" || i.kind == "border") {
                // FakeRuntime's draw_primitive draws a solid at y 99, and that y becomes the
                // suffix here. {x: 7} handed to it reads "solid 7 primitive", while a solid from
                // the solids collection reads "solid 7".
                snprintf(buf, sizeof(buf), "%s %g%s", i.kind.c_str(), i.rect.x, i.rect.y == 99 ? " primitive" : "");
            } else if (i.kind == "sprite") {
                snprintf(buf, sizeof(buf), "sprite %g", i.sprite.x);
            } else if (i.kind == "line") {
                snprintf(buf, sizeof(buf), "line %g", i.line.x);
            } else if (i.kind == "label") {
                snprintf(buf, sizeof(buf), "label %g", i.label.x);
            } else {
                // Headers, end words and window commands are left out of the list, so tests can
                // compare the drawing order without counting them.
                continue;
            }
            out.push_back(buf);
        }
        return out;
    }
};

// The user pointer is the Decoded that decode() passed to the reader. The reference it returns
// holds until the next push, which may move the vector's storage, so each handler finishes with
// its item before it returns.
Item &push(void *user, const char *kind)
{
    Decoded *d = (Decoded *)user;
    d->items.emplace_back();
    d->items.back().kind = kind;
    return d->items.back();
}

// Copies the text and notes whether there was one: NULL gives an empty string with the flag set,
// "" gives an empty string with the flag clear.
void set_text(Item &it, const char *t)
{
    it.text_absent = t == NULL;
    it.text = t ? t : "";
}

// Builds handlers that turn each op into one Item. The lambdas capture nothing, as they have to
// convert to plain function pointers, so their state travels through the user pointer. Where an op
// carries texts, the struct is copied whole, its texts are copied apart and its pointers are then
// cleared.
draw_stream_handlers recorder()
{
    draw_stream_handlers h;
    // Zeroed first so that a callback which isn't set below is NULL and not a stray pointer.
    memset(&h, 0, sizeof(h));
    h.screenshot = [](void *u, const draw_screenshot_op *op) {
        Item &it = push(u, "screenshot");
        it.shot = *op;
        set_text(it, op->path);
        // The copied struct still points at the reader's text. Clearing the pointer makes a test
        // use it.text, which stays valid after the stream is freed.
        it.shot.path = NULL;
    };
    h.set_grid = [](void *u, const draw_set_grid_op *op) { push(u, "set_grid").grid = *op; };
    h.unload_sprite = [](void *u, const char *p) { set_text(push(u, "unload_sprite"), p); };
    h.show_cursor = [](void *u, int v) { push(u, "show_cursor").value = v; };
    h.fullscreen = [](void *u, int v) { push(u, "fullscreen").value = v; };
    h.openurl = [](void *u, const char *p) { set_text(push(u, "openurl"), p); };
    // Item has no field for a cursor op, so the hot spot is kept in grid.origin_x and
    // grid.origin_y. Tests of set_cursor read it from there.
    h.set_cursor = [](void *u, const draw_set_cursor_op *op) {
        Item &it = push(u, "set_cursor");
        set_text(it, op->path);
        it.grid.origin_x = (float)op->hot_x;
        it.grid.origin_y = (float)op->hot_y;
    };
    h.set_system_cursor = [](void *u, const char *p) { set_text(push(u, "set_system_cursor"), p); };
    h.mouse_grab = [](void *u, int v) { push(u, "mouse_grab").value = v; };
    h.upload_pixels = [](void *u, const draw_upload_pixels_op *op) {
        Item &it = push(u, "upload_pixels");
        set_text(it, op->name);
        it.width = op->width;
        it.height = op->height;
        // The width is widened before the multiplication, so the byte count is worked out in
        // size_t and not in int.
        it.pixels.assign(op->rgba, op->rgba + (size_t)op->width * op->height * 4);
    };
    h.passes_begin = [](void *u, const draw_passes_op *op) { push(u, "passes").passes = *op; };
    // The return value tells the reader what to do with the pass; draw_pass_go makes it read on
    // through the pass's ops, which the handlers below then record.
    h.pass_begin = [](void *u, const draw_pass_info *p) {
        Item &it = push(u, "pass");
        it.header = p->header;
        set_text(it, p->header.target);
        it.header.target = NULL;
        return draw_pass_go;
    };
    h.solid = [](void *u, const draw_pass_info *, const draw_rect_op *op) { push(u, "solid").rect = *op; };
    h.border = [](void *u, const draw_pass_info *, const draw_rect_op *op) { push(u, "border").rect = *op; };
    h.line = [](void *u, const draw_pass_info *, const draw_line_op *op) { push(u, "line").line = *op; };
    h.sprite = [](void *u, const draw_pass_info *, const draw_sprite_op *op) {
        Item &it = push(u, "sprite");
        it.sprite = *op;
        set_text(it, op->path);
        it.sprite.path = NULL;
    };
    h.label = [](void *u, const draw_pass_info *, const draw_label_op *op) {
        Item &it = push(u, "label");
        it.label = *op;
        set_text(it, op->text);
        // The font is kept apart from the label's text, and a NULL font is flagged so that tests
        // can tell the default font from a font named "".
        it.font_absent = op->font == NULL;
        it.font = op->font ? op->font : "";
        it.label.text = it.label.font = NULL;
    };
    h.pass_end = [](void *u, const draw_pass_info *) { push(u, "end_pass"); };
    h.passes_end = [](void *u, const draw_passes_op *) { push(u, "passes_end"); };
    return h;
}

// The lines logged since the last SetUp. It is a global because SDL calls the log function without
// knowing the fixture. Tests use it both ways: to find a reported exception and to show that
// nothing was logged.
std::vector<std::string> g_log;
SDL_LogOutputFunction g_original_log_fn = nullptr;
void *g_original_log_data = nullptr;
// Makes SetUp save the original log function once. Tests call SetUp again and again, and saving
// while capture_log is installed would make TearDown restore the capture instead of the real
// output.
bool g_log_captured = false;

void capture_log(void *, int, SDL_LogPriority, const char *message)
{
    g_log.push_back(message);
}

// Gives each test a fresh engine state, VM, FakeRuntime and draw stream. A test either calls the
// bindings inside one pass with in_pass(), or fills the runtime's passes and walks them with
// walk(); both decode the stream afterwards. The stream is appended to, so a test that wants a
// clean one calls TearDown and SetUp itself or swaps the stream.
class DrawBindings : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_log_captured) {
            SDL_LogGetOutputFunction(&g_original_log_fn, &g_original_log_data);
            g_log_captured = true;
        }
        SDL_LogSetOutputFunction(capture_log, NULL);
        g_log.clear();
        // Back to the default state first, so that a setting such as production doesn't carry over
        // from the test before.
        g_engine = engine_state();
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        g_engine.mrb = mrb;
        intern_names(mrb);
        ffi_define_draw(&g_engine);
        struct RClass *ffi = mrb_define_module(mrb, "FFI");
        struct RClass *misc = mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class);
        ffi_init_misc_measure(mrb, misc);
        // The prelude has to run after FFI::Draw is defined and before the evals below, which look
        // up KEX::OpenEntity, KEX::StrictEntity and FakeRuntime. Its last line is nil, so any
        // other text means that it raised.
        ASSERT_EQ(run(kPrelude), "nil");
        g_engine.hash_class = mrb_obj_value(mrb->hash_class);
        g_engine.array_class = mrb_obj_value(mrb->array_class);
        g_engine.open_entity_class = eval("KEX::OpenEntity");
        g_engine.strict_entity_class = eval("KEX::StrictEntity");
        // The draw object and the runtime are also assigned to Ruby globals. g_engine is plain C
        // memory, and the globals keep both objects reachable for the collector however long a
        // test runs.
        g_engine.ffi_draw = eval("$draw = FFI::Draw.new");
        g_engine.runtime = eval("$runtime = FakeRuntime.new($draw)");
        current_draw_stream = threadstream_allocate();
        ASSERT_NE(current_draw_stream, nullptr);
        // The header comes before anything else, since decode() reads the stream from its
        // beginning. A test that replaces the stream has to write the header again.
        draw_stream_write_header(current_draw_stream);
    }

    // Runs in the middle of tests too, between the cases of a table, so it has to leave everything
    // ready for another SetUp: no stream, no VM values in g_engine, no render context and the
    // original log function.
    void TearDown() override
    {
        threadstream_free(current_draw_stream);
        current_draw_stream = NULL;
        mrb_close(mrb);
        // Cleared after the VM is closed, because the values in it refer to objects that went away
        // with the VM.
        g_engine = engine_state();
        g_render_context = NULL;
        SDL_LogSetOutputFunction(g_original_log_fn, g_original_log_data);
    }

    // The inspect text of the value, or "Class: message" of the exception.
    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }

    // For values the C code needs as they are, where run() gives only text. If the code raises,
    // the exception is cleared, the test is marked as failed and nil comes back, so the test goes
    // on with a value that is harmless to inspect.
    mrb_value eval(const std::string &code)
    {
        mrb_value v = mrb_load_nstring(mrb, code.data(), code.size());
        if (mrb->exc) {
            mrb->exc = NULL;
            ADD_FAILURE() << "raised: " << code;
            return mrb_nil_value();
        }
        return v;
    }

    // Reads the whole current stream. A second in_pass() or walk() in the same test appends to
    // that stream, and its decode then holds the earlier ops as well.
    Decoded decode()
    {
        Decoded d;
        const draw_stream_handlers h = recorder();
        d.status = draw_stream_read(current_draw_stream, DRAW_READ_NORMAL, &h, &d);
        return d;
    }

    // Runs code inside one open pass, as the runtime's drawing methods run
    // inside the walk, and decodes the stream.
    Decoded in_pass(const std::string &code, std::string *result = nullptr)
    {
        // Announces one pass and no screenshot, then opens a pass without a target of 1280 by 720.
        // With nothing else written the decoded stream has four items: passes, pass, end_pass and
        // passes_end, the last one reported by the reader after the announced number of passes.
        draw_stream_write_passes(current_draw_stream, 1, 0);
        draw_stream_write_pass_header(current_draw_stream, 0, 0, 0, 0, NULL, 1280, 720, 0, 1);
        // An exception in the code comes back as text, so the end word below is written in that
        // case as well and the stream stays readable.
        const std::string r = run(code);
        if (result) {
            *result = r;
        }
        draw_stream_write_end_pass(current_draw_stream);
        return decode();
    }

    // Sets the runtime's passes up with code, walks them and decodes.
    Decoded walk(const std::string &setup)
    {
        // The added nil hides the value of the setup's last expression. Comparing with "nil" then
        // proves that the setup didn't raise.
        EXPECT_EQ(run(setup + "\nnil"), "nil");
        draw_encode_outputs(&g_engine);
        // The walk has to deal with the exceptions it meets itself; one left pending here would
        // come up in the next Ruby call.
        EXPECT_EQ(mrb->exc, nullptr);
        return decode();
    }

    // One main pass whose collection holds the elements (Ruby literal).
    Decoded walk_one(const std::string &collection, const std::string &elements)
    {
        // The pass is also kept in $p, and its other collections stay empty, so the stream holds
        // what came from these elements alone.
        return walk("$p = FakePass.new; $p." + collection + ".concat(" + elements + "); $runtime.passes = [$p]");
    }

    mrb_state *mrb = nullptr;
};

// A substring search, as the logged line may hold more than the exception's message.
bool log_mentions(const std::string &needle)
{
    for (const std::string &l : g_log) {
        if (l.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- solids and borders

TEST_F(DrawBindings, AlphaRuleDecidesWhetherASolidIsWritten)
{
    // The rule works on the converted number: zero writes nothing. 0.9 and -0.9 are truncated to
    // 0, and 2**32 has only zeros in its low 32 bits, while 2**32 + 7 keeps 7. -1 isn't zero, so
    // the solid is written and the reader clamps its alpha to 0. nil means 255, but false, true,
    // Symbols and Strings count as 0.
    struct Case {
        const char *alpha;
        bool written;
        int a; // as read back (the reader clamps to 0-255)
    } cases[] = {
        {"nil", true, 255},         {"0", false, 0},          {"0.9", false, 0},
        {"-0.9", false, 0},         {"1.9", true, 1},         {"200", true, 200},
        {"false", false, 0},        {"true", false, 0},       {":a", false, 0},
        {"'255'", false, 0},        {"2**32", false, 0},      {"2**32 + 7", true, 7},
        {"Float::NAN", false, 0},   {"Float::INFINITY", true, 255}, {"-1", true, 0},
    };
    for (const Case &c : cases) {
        // Each case gets a stream of its own, so the count below speaks for this alpha alone. The
        // first round discards the fixture that was already set up.
        TearDown();
        SetUp();
        Decoded d = in_pass(std::string("$draw.draw_solid(1, 2, 3, 4, 10, 20, 30, ") + c.alpha + ")");
        std::vector<Item> solids = d.of("solid");
        // Has to stop the test on a mismatch, because solids[0] is read next.
        ASSERT_EQ(solids.size(), c.written ? 1u : 0u) << c.alpha;
        if (c.written) {
            const draw_rect_op &op = solids[0].rect;
            EXPECT_EQ(op.a, c.a) << c.alpha;
            EXPECT_EQ(op.x, 1.0f);
            EXPECT_EQ(op.y, 2.0f);
            EXPECT_EQ(op.w, 3.0f);
            EXPECT_EQ(op.h, 4.0f);
            EXPECT_EQ(op.r, 10);
            EXPECT_EQ(op.g, 20);
            EXPECT_EQ(op.b, 30);
            EXPECT_EQ(op.blend, DRAW_BLEND_ALPHA);
        }
    }
}

TEST_F(DrawBindings, SolidAndBorderDefaultsAndBlend)
{
    // Three solids and two borders come out of six calls, as the fifth has alpha 0. The blend
    // argument follows the same conversion as other integers: 2.9 becomes 2, which is additive,
    // and nil becomes alpha blending.
    Decoded d = in_pass("$draw.draw_solid(nil, 1.5, :w, 4, nil, true, 2.7, nil);"
                        "$draw.draw_solid_2(0, 0, 1, 1, 0, 0, 0, 1, nil);"
                        "$draw.draw_solid_2(0, 0, 1, 1, 0, 0, 0, 1, 2.9);"
                        "$draw.draw_border(5, 6, 7, 8, 1, 2, 3, nil);"
                        "$draw.draw_border_2(5, 6, 7, 8, 1, 2, 3, 0, 4);"
                        "$draw.draw_border_2(5, 6, 7, 8, 1, 2, 3, 9, 3)");
    std::vector<Item> solids = d.of("solid");
    ASSERT_EQ(solids.size(), 3u);
    EXPECT_EQ(solids[0].rect.x, 0.0f);
    EXPECT_EQ(solids[0].rect.y, 1.5f);
    EXPECT_EQ(solids[0].rect.w, 0.0f); // a Symbol size reads 0
    EXPECT_EQ(solids[0].rect.r, 0);    // nil colour 0 on a solid
    EXPECT_EQ(solids[0].rect.g, 0);    // true reads 0
    EXPECT_EQ(solids[0].rect.b, 2);    // truncated
    EXPECT_EQ(solids[0].rect.a, 255);
    EXPECT_EQ(solids[1].rect.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(solids[2].rect.blend, DRAW_BLEND_ADD);
    std::vector<Item> borders = d.of("border");
    ASSERT_EQ(borders.size(), 2u); // alpha 0 writes nothing
    EXPECT_EQ(borders[0].rect.x, 5.0f);
    EXPECT_EQ(borders[0].rect.h, 8.0f);
    EXPECT_EQ(borders[0].rect.a, 255);
    EXPECT_EQ(borders[0].rect.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(borders[1].rect.a, 9);
    EXPECT_EQ(borders[1].rect.blend, DRAW_BLEND_MOD);
}

// ---------------------------------------------------------------- lines

TEST_F(DrawBindings, LineBindingsApplyTheAlphaRule)
{
    // The first line has alpha 0 and isn't written, so lines[0] comes from the second call. In the
    // third call x2 is 30 but y2 is nil, and then x2 is ignored too.
    Decoded d = in_pass("$draw.draw_line_2(0, 0, 5, 5, 1, 2, 3, 0, 1);"
                        "$draw.draw_line(1, 2, 30, 40, nil, 5, 6, nil);"
                        "$draw.draw_line(1, 2, 30, nil, 0, 0, 0, 7);"
                        "$draw.draw_line_2(1, 2, 3, 4, 0, 0, 0, 1, 4)");
    std::vector<Item> lines = d.of("line");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line.x, 1.0f);
    EXPECT_EQ(lines[0].line.y, 2.0f);
    EXPECT_EQ(lines[0].line.x2, 30.0f);
    EXPECT_EQ(lines[0].line.y2, 40.0f);
    EXPECT_EQ(lines[0].line.r, 0);
    EXPECT_EQ(lines[0].line.g, 5);
    EXPECT_EQ(lines[0].line.a, 255);
    EXPECT_EQ(lines[0].line.blend, DRAW_BLEND_ALPHA);
    // Without y2 the end point is (x + w, y + h) with no size: the start.
    EXPECT_EQ(lines[1].line.x2, 1.0f);
    EXPECT_EQ(lines[1].line.y2, 2.0f);
    EXPECT_EQ(lines[1].line.a, 7);
    EXPECT_EQ(lines[2].line.blend, DRAW_BLEND_MUL);
}

TEST_F(DrawBindings, LineHashesEndPointAndDefaults)
{
    // The end point is (x2, y2) when y2 is given, else (x + w, y + h). {x: 10, w: 5, h: 0} ends at
    // x 15. x2: 30 without y2 is ignored and the line ends at its start. With both given, w: 100
    // plays no part. y2: :no counts as given but reads 0. In the sixth case 1.5 - 1.5 gives 0 and
    // 2 + 2.5 gives 4.5.
    struct Case {
        const char *hash;
        float x, y, x2, y2;
        int r, a, blend;
    } cases[] = {
        {"{x: 10, y: 10, w: 5, h: 0}", 10, 10, 15, 10, 0, 255, 1},
        {"{x: 10, y: 10, x2: 30}", 10, 10, 10, 10, 0, 255, 1},
        {"{x: 10, y: 10, x2: 30, y2: 40, w: 100}", 10, 10, 30, 40, 0, 255, 1},
        {"{x: 1, y: 2}", 1, 2, 1, 2, 0, 255, 1},
        {"{x: 1, y: 2, x2: 3, y2: :no}", 1, 2, 3, 0, 0, 255, 1},
        {"{x: 1.5, y: 2, w: -1.5, h: 2.5, r: 9, a: 0}", 1.5f, 2, 0, 4.5f, 9, 0, 1},
        {"{x: 'a', y: nil, x2: 3, y2: 4, blendmode_enum: 2.5}", 0, 0, 3, 4, 0, 255, 2},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        Decoded d = walk_one("lines", std::string("[") + c.hash + "]");
        std::vector<Item> lines = d.of("line");
        ASSERT_EQ(lines.size(), 1u) << c.hash; // a line Hash with alpha 0 is still written
        const draw_line_op &op = lines[0].line;
        EXPECT_EQ(op.x, c.x) << c.hash;
        EXPECT_EQ(op.y, c.y) << c.hash;
        EXPECT_EQ(op.x2, c.x2) << c.hash;
        EXPECT_EQ(op.y2, c.y2) << c.hash;
        EXPECT_EQ(op.r, c.r) << c.hash;
        EXPECT_EQ(op.a, c.a) << c.hash;
        EXPECT_EQ(op.blend, c.blend) << c.hash;
    }
}

// ---------------------------------------------------------------- labels

TEST_F(DrawBindings, LabelsCarryTextFontAndAlignments)
{
    std::string result;
    // Eight calls write five labels. The second has alpha 0, the fourth a NUL in its text and the
    // fifth a NUL in its font, so labels 0 to 4 come from calls one, three, six, seven and eight.
    Decoded d = in_pass("$draw.draw_label(1, 2, 'hi', 1.5, 1, 10, 20, 30, nil, 'fonts/a.ttf');"
                        "$draw.draw_label(1, 2, 'x', nil, nil, nil, nil, nil, 0, nil);"
                        "$draw.draw_label_2(3, 4, 'ab', -2, 2, 0, 0, 0, 128, :font, nil);"
                        "$draw.draw_label_2(3, 4, \"a\\0b\", -2, 2, 0, 0, 0, 128, nil, nil);"
                        "$draw.draw_label(3, 4, 'a', 0, 0, 0, 0, 0, 1, \"f.ttf\\0x\");"
                        "$draw.draw_label_2(3, 4, '', 0, 0, 0, 0, 0, 1, 5, 0);"
                        "$draw.draw_label_3(5, 6, 'z', 0, 0, 0, 0, 0, 1, nil, 1, nil);"
                        "$draw.draw_label_3(5, 6, 'z', 0, 0, 0, 0, 0, 1, nil, 1, 2)",
                        &result);
    EXPECT_EQ(result, "nil");
    std::vector<Item> labels = d.of("label");
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[0].text, "hi");
    EXPECT_EQ(labels[0].font, "fonts/a.ttf");
    EXPECT_EQ(labels[0].label.size_enum, 1.5f);
    EXPECT_EQ(labels[0].label.alignment, 1);
    EXPECT_EQ(labels[0].label.r, 10);
    EXPECT_EQ(labels[0].label.b, 30);
    EXPECT_EQ(labels[0].label.a, 255);
    // draw_label takes no vertical alignment, so 2 is the default here. A nil passed to
    // draw_label_2 gives the same 2, while an explicit 0 stays 0.
    EXPECT_EQ(labels[0].label.vertical_alignment, 2);
    EXPECT_EQ(labels[0].label.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(labels[1].text, "ab"); // a text or font holding a NUL draws no label at all
    EXPECT_TRUE(labels[1].font_absent); // a font that is not a String is the default font
    EXPECT_EQ(labels[1].label.size_enum, -2.0f);
    EXPECT_EQ(labels[1].label.alignment, 2);
    EXPECT_EQ(labels[1].label.a, 128);
    EXPECT_EQ(labels[1].label.vertical_alignment, 2);
    EXPECT_EQ(labels[2].text, "");
    EXPECT_TRUE(labels[2].font_absent);
    EXPECT_EQ(labels[2].label.vertical_alignment, 0);
    EXPECT_EQ(labels[3].label.vertical_alignment, 1);
    EXPECT_EQ(labels[3].label.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(labels[4].label.blend, DRAW_BLEND_ADD);
}

TEST_F(DrawBindings, WrongArgumentTypesRaiseBeforeWriting)
{
    // In each call a String or a number stands where another type is required. What matters is the
    // order: the arguments are checked before anything goes into the stream, so a refused call
    // leaves no half-written op behind.
    const char *calls[] = {
        "$draw.draw_label(1, 2, :text, 0, 0, 0, 0, 0, 255, nil)",
        "$draw.draw_sprite(1, 2, 3, 4, :path)",
        "$draw.set_grid('a', 0.0, 1)",
        "$draw.set_cursor(5, 1, 2)",
        "$draw.unload_sprite(nil)",
        "$draw.openurl(3)",
        "$draw.draw_screenshot(nil, 0, 0, 1, 1, 0, 0, 0, 0, 0, nil, nil, nil, nil, false, false, nil, nil, nil, nil, nil, nil)",
    };
    for (const char *call : calls) {
        std::string result;
        TearDown();
        SetUp();
        Decoded d = in_pass(call, &result);
        // rfind with position 0 can match only at the very start, so this tests for a prefix. The
        // rest of the message is left open.
        EXPECT_EQ(result.rfind("TypeError", 0), 0u) << call << " gave " << result;
        EXPECT_EQ(d.items.size(), 4u) << call; // passes, pass, end_pass, passes_end: nothing else
    }
    std::string result;
    // Too few arguments are a different error class. This call reuses the stream of the last case,
    // and just the exception's text is looked at.
    in_pass("$draw.draw_solid(1, 2, 3)", &result);
    EXPECT_EQ(result.rfind("ArgumentError", 0), 0u) << result;
}

// ---------------------------------------------------------------- sprites

// The bindings read plain calls in place; any other call is refused as
// before, and keyword arguments count as one more positional argument.
TEST_F(DrawBindings, BindingArgumentCounts)
{
    // Seven positional arguments and a: 1 make eight, which is accepted with the Hash in the place
    // of the alpha; with eight positional ones the Hash is the ninth and the call is refused.
    // draw_label_3 with thirteen arguments gives an ArgumentError when the text is a String, but a
    // TypeError when it is a number.
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"$draw.draw_solid(1, 2, 3)", "ArgumentError: wrong number of arguments (given 3, expected 8)"},
        {"$draw.draw_solid(*Array.new(9, 1))", "ArgumentError: wrong number of arguments (given 9, expected 8)"},
        {"$draw.draw_solid(1, 2, 3, 4, 5, 6, 7, a: 1)", "nil"},
        {"$draw.draw_solid(1, 2, 3, 4, 5, 6, 7, 8, a: 1)",
         "ArgumentError: wrong number of arguments (given 9, expected 8)"},
        {"$draw.draw_label_3(0, 0, 'a', *Array.new(10, 1))",
         "ArgumentError: wrong number of arguments (given 13, expected 12)"},
        {"$draw.draw_label_3(*Array.new(13, 1))", "TypeError:"}, // the text is checked first, as ever
        {"$draw.draw_label(0, 0, :sym)", "TypeError:"},
        {"$draw.draw_label(0, 0, :sym, 0, 0, 0, 0, 0, 255, nil)", "TypeError:"},
        {"$draw.draw_sprite(0, 0, 1, 1, nil)", "TypeError:"},
        {"$draw.draw_sprite_hash", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"$draw.draw_sprite_hash(x: 1, y: 2, w: 3, h: 4)", "nil"},
    };
    for (const Case &c : cases) {
        // These calls run without an open pass, and what they write isn't decoded. Only their
        // result counts.
        const std::string r = run(c.code);
        EXPECT_TRUE(testsupport::vm_result_matches(r, c.result)) << c.code << " => " << r;
    }
    // The keyword Hash is the sprite Hash.
    TearDown();
    SetUp();
    EXPECT_EQ(in_pass("$draw.draw_sprite_hash(x: 1, y: 2, w: 3, h: 4)").of("sprite").size(), 1u);
}

TEST_F(DrawBindings, SpriteHashDefaults)
{
    // Gives nothing but the position and size, so each field checked below, apart from those four,
    // holds its default.
    Decoded d = in_pass("$draw.draw_sprite_hash({x: 1, y: 2, w: 3, h: 4})");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 1u);
    const draw_sprite_op &op = sprites[0].sprite;
    EXPECT_EQ(sprites[0].text, "pixel");
    EXPECT_EQ(op.x, 1.0f);
    EXPECT_EQ(op.y, 2.0f);
    EXPECT_EQ(op.w, 3.0f);
    EXPECT_EQ(op.h, 4.0f);
    EXPECT_EQ(op.angle, 0.0f);
    EXPECT_EQ(op.r, 255);
    EXPECT_EQ(op.g, 255);
    EXPECT_EQ(op.b, 255);
    EXPECT_EQ(op.a, 255);
    EXPECT_EQ(op.tile_x, 0.0f);
    EXPECT_EQ(op.tile_y, 0.0f);
    // -1 stands for a tile or source size that wasn't given. It differs from the default position,
    // which is 0.
    EXPECT_EQ(op.tile_w, -1.0f);
    EXPECT_EQ(op.tile_h, -1.0f);
    EXPECT_EQ(op.source_x, 0.0f);
    EXPECT_EQ(op.source_y, 0.0f);
    EXPECT_EQ(op.source_w, -1.0f);
    EXPECT_EQ(op.source_h, -1.0f);
    EXPECT_EQ(op.flip_horizontally, 0);
    EXPECT_EQ(op.flip_vertically, 0);
    EXPECT_EQ(op.angle_anchor_x, 0.5f);
    EXPECT_EQ(op.angle_anchor_y, 0.5f);
    EXPECT_EQ(op.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(op.scale_enum, 100);
}

TEST_F(DrawBindings, SpriteHashEveryField)
{
    // Nearly every field gets a different number, so two fields that were swapped on the way
    // through the stream would show. The two flips take opposite values for the same reason.
    Decoded d = in_pass("$draw.draw_sprite_hash({x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png', angle: 45, "
                        "a: 128, r: 1, g: 2, b: 3, tile_x: 4, tile_y: 5, tile_w: 6, tile_h: 7, "
                        "flip_horizontally: 0, flip_vertically: false, angle_anchor_x: 0, angle_anchor_y: 1.0, "
                        "source_x: 8, source_y: 9, source_w: 10, source_h: 11, blendmode_enum: 3})");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 1u);
    const draw_sprite_op &op = sprites[0].sprite;
    EXPECT_EQ(sprites[0].text, "sprites/a.png");
    EXPECT_EQ(op.angle, 45.0f);
    EXPECT_EQ(op.a, 128);
    EXPECT_EQ(op.r, 1);
    EXPECT_EQ(op.g, 2);
    EXPECT_EQ(op.b, 3);
    EXPECT_EQ(op.tile_x, 4.0f);
    EXPECT_EQ(op.tile_y, 5.0f);
    EXPECT_EQ(op.tile_w, 6.0f);
    EXPECT_EQ(op.tile_h, 7.0f);
    EXPECT_EQ(op.flip_horizontally, 1); // 0 is truthy in Ruby
    EXPECT_EQ(op.flip_vertically, 0);
    EXPECT_EQ(op.angle_anchor_x, 0.0f);
    EXPECT_EQ(op.angle_anchor_y, 1.0f);
    EXPECT_EQ(op.source_x, 8.0f);
    EXPECT_EQ(op.source_y, 9.0f);
    EXPECT_EQ(op.source_w, 10.0f);
    EXPECT_EQ(op.source_h, 11.0f);
    EXPECT_EQ(op.blend, DRAW_BLEND_MOD);
}

TEST_F(DrawBindings, SpriteValuesThatAreNotNumbersTakeTheFieldDefault)
{
    // A value of the wrong type doesn't fall back to one common number but to the default of its
    // own field: 0 for a position, size or angle, 255 for a colour, -1 for a tile or source size
    // and 0.5 for an anchor. The alpha is left out here, as a non-number there would draw nothing.
    Decoded d = in_pass("$draw.draw_sprite_hash({x: :a, w: 'w', r: nil, g: true, b: :blue, tile_w: 'x', "
                        "source_h: [], angle_anchor_x: :c, angle: {}})");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 1u);
    const draw_sprite_op &op = sprites[0].sprite;
    EXPECT_EQ(op.x, 0.0f);
    EXPECT_EQ(op.w, 0.0f);
    EXPECT_EQ(op.r, 255); // a nil colour is 255 on a sprite
    EXPECT_EQ(op.g, 255);
    EXPECT_EQ(op.b, 255);
    EXPECT_EQ(op.tile_w, -1.0f);
    EXPECT_EQ(op.source_h, -1.0f);
    EXPECT_EQ(op.angle_anchor_x, 0.5f);
    EXPECT_EQ(op.angle, 0.0f);
}

TEST_F(DrawBindings, SpritePathKinds)
{
    // Strings and Symbols are used as they are, and other values turn into "pixel". An empty
    // String is still a String, so it stays "" and doesn't become "pixel". The long path is joined
    // from ten-letter pieces and runs to more than two hundred characters, all of which have to
    // come back.
    struct Case {
        const char *path;
        const char *drawn;
    } cases[] = {
        {":player", "player"},   {"5", "pixel"},       {"nil", "pixel"},     {"'sprites/p.png'", "sprites/p.png"},
        {"''", ""},              {":'two words'", "two words"},
        {"'" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij"
         "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij"
         "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij"
         "abcdefghij" "abcdefghij" "'",
         "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij"
         "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij"
         "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij" "abcdefghij"
         "abcdefghij" "abcdefghij"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        Decoded d = in_pass(std::string("$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, path: ") + c.path + "})");
        std::vector<Item> sprites = d.of("sprite");
        ASSERT_EQ(sprites.size(), 1u) << c.path;
        EXPECT_EQ(sprites[0].text, c.drawn) << c.path;
        EXPECT_EQ(sprites[0].sprite.scale_enum, 100) << c.path;
    }
}

TEST_F(DrawBindings, SpriteHashesThatDrawNothing)
{
    // Eight calls, one sprite. A source_x3 that isn't nil marks a triangle, even when it is 0,
    // whereas source_x3: nil counts as not given, which is why the last call draws. a: :opaque
    // reads as 0 and fails the alpha rule, and an Array or nil is no sprite Hash at all.
    Decoded d = in_pass("$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, source_x3: 0});"
                        "$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, a: 0});"
                        "$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, a: :opaque});"
                        "$draw.draw_sprite_hash([0, 0, 1, 1]);"
                        "$draw.draw_sprite_hash(nil);"
                        "$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, path: \"sprites/ball.png\\0../x\"});"
                        "$draw.draw_sprite(0, 0, 1, 1, \"a\\0b.png\");"
                        "$draw.draw_sprite_hash({x: 9, source_x3: nil})");
    std::vector<Item> sprites = d.of("sprite");
    // A path holding a NUL is refused whole, never drawn cut at the NUL.
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].sprite.x, 9.0f);
}

// The common sprite Hash (x, y, w, h, a path) is written without the full
// encoder; what it writes must be what the full encoder writes from the
// same values, byte for byte, whatever the values are.
TEST_F(DrawBindings, CommonSpritesEncodeAsTheFullEncoder)
{
    // The cases mix Hashes that fit the short way with ones that don't: extra keys, String and
    // Integer keys, optional fields that are nil or equal to their default, values of the wrong
    // type, huge numbers and NaN, a path with a NUL, and a Hash with a deleted entry. The last one
    // has 23 keys, with the three that count at its end.
    const char *const cases[] = {
        "{x: 1, y: 2, w: 3, h: 4}",
        "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png'}",
        "{x: 1.5, y: -2.25, w: 0.5, h: 1e30, path: 'sprites/a.png', dx: 3, dy: -1}",
        "{x: 1e300, y: -1e300, w: 0.0 / 0.0, h: 2**40, path: 'sprites/b.png'}",
        "{x: 'a', y: :b, w: [], h: {}, path: ''}",
        "{x: nil, y: nil, w: nil, h: nil, path: nil}",
        "{path: 'sprites/a.png'}",
        "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png', angle: nil, r: nil, a: nil, blendmode_enum: nil}",
        "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png', angle: 0, a: 255, flip_horizontally: false}",
        "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png', 'x' => 99, 5 => 6}",
        "{x: 1, y: 2, w: 3, h: 4, path: :sym}",
        "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/ball.png\\0../x'}",
        "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png', r: 1}",
        "h = {x: 1, y: 2, w: 3, h: 4, gone: 1, path: 'sprites/c.png'}; h.delete(:gone); h",
        "h = {}; 20.times { |i| h[\"k#{i}\"] = i }; h[:x] = 7; h[:w] = 8; h[:path] = 'sprites/d.png'; h",
    };
    // The order is fixed by the assignments below, which take the values by index: keys[4] is the
    // path, keys[6] the alpha and keys[22] the blend mode. A key inserted in the middle would
    // shift all those behind it.
    const char *const keys[] = {"x", "y", "w", "h", "path", "angle", "a", "r", "g", "b", "tile_x", "tile_y",
                                "tile_w", "tile_h", "flip_horizontally", "flip_vertically", "angle_anchor_x",
                                "angle_anchor_y", "source_x", "source_y", "source_w", "source_h",
                                "blendmode_enum"};
    for (const char *c : cases) {
        // The global $h keeps the Hash reachable while the C code below packs it and allocates in
        // the VM.
        const mrb_value h = eval(std::string("$h = (") + c + ")");
        ASSERT_TRUE(mrb_hash_p(h)) << c;
        // Twice, so the second sprite names the path the first defined.
        threadstream *fast = threadstream_allocate();
        draw_stream_write_header(fast);
        // This entry point chooses between the short way and the full encoder by itself, so the
        // same call serves each case, whichever way it takes.
        pack_sprite_from_hash(mrb, fast, h);
        pack_sprite_from_hash(mrb, fast, h);

        mrb_value f[23];
        for (int i = 0; i < 23; i++) {
            // Fetch with a nil fallback reads an absent key as nil without asking the Hash for its
            // default.
            f[i] = mrb_hash_fetch(mrb, h, mrb_symbol_value(mrb_intern_cstr(mrb, keys[i])), mrb_nil_value());
        }
        draw_sprite_values v;
        // Sets the fields up before the assignments, so a field that isn't assigned below has a
        // defined value.
        draw_sprite_values_init(&v);
        v.x = f[0], v.y = f[1], v.w = f[2], v.h = f[3], v.path = f[4], v.angle = f[5], v.a = f[6], v.r = f[7];
        v.g = f[8], v.b = f[9], v.tile_x = f[10], v.tile_y = f[11], v.tile_w = f[12], v.tile_h = f[13];
        // The flips are kept as truth values and not as Ruby values, so they are converted here: 0
        // is true, nil and false are false.
        v.flip_horizontally = mrb_test(f[14]), v.flip_vertically = mrb_test(f[15]);
        v.angle_anchor_x = f[16], v.angle_anchor_y = f[17], v.source_x = f[18], v.source_y = f[19];
        v.source_w = f[20], v.source_h = f[21], v.blendmode_enum = f[22];
        threadstream *full = threadstream_allocate();
        draw_stream_write_header(full);
        // The full encoder doesn't look up the atlas entry or the scale class itself, so both are
        // passed in. It is called twice, to match the two sprites in the other stream.
        threadstream_pack_sprite(mrb, full, draw_atlas_entry_for(v.path), draw_render_scale_class(), &v);
        threadstream_pack_sprite(mrb, full, draw_atlas_entry_for(v.path), draw_render_scale_class(), &v);

        // The lengths have to agree before the bytes are compared, because memcmp reads
        // fast->length bytes from both streams.
        ASSERT_EQ(fast->length, full->length) << c;
        EXPECT_EQ(memcmp(fast->data, full->data, (size_t)fast->length), 0) << c;
        threadstream_free(fast);
        threadstream_free(full);
    }
}

// More paths than a stream numbers: the ones past the limit are written in
// full by both encoders alike.
TEST_F(DrawBindings, CommonSpritesPastThePathLimit)
{
    // The range includes its end, so there are 4201 Hashes, each with a path of its own. No path
    // repeats, so each sprite asks for a new number until the numbers run out.
    const mrb_value hashes = eval("(0..4200).map { |i| {x: i, y: 1, w: 2, h: 3, path: \"sprites/#{i}.png\"} }");
    threadstream *fast = threadstream_allocate();
    threadstream *full = threadstream_allocate();
    draw_stream_write_header(fast);
    draw_stream_write_header(full);
    // One stream after the other: the writer numbers the paths of one.
    for (mrb_int i = 0; i < RARRAY_LEN(hashes); i++) {
        pack_sprite_from_hash(mrb, fast, mrb_ary_entry(hashes, i));
    }
    for (mrb_int i = 0; i < RARRAY_LEN(hashes); i++) {
        const mrb_value h = mrb_ary_entry(hashes, i);
        draw_sprite_values v;
        // The other fields keep what this call gives them. The Hashes hold just the five keys read
        // below and have no default, so a plain get is enough.
        draw_sprite_values_init(&v);
        v.x = mrb_hash_get(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "x")));
        v.y = mrb_hash_get(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "y")));
        v.w = mrb_hash_get(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "w")));
        v.h = mrb_hash_get(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "h")));
        v.path = mrb_hash_get(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "path")));
        // No atlas entry and scale 100, so the path is written as the Hash gives it.
        threadstream_pack_sprite(mrb, full, NULL, 100, &v);
    }
    // Past the limit the sprites carry their path in full.
    EXPECT_GT(fast->length, (Uint64)4201 * 28 + (Uint64)DRAW_PATH_IDS_MAX * 28);
    ASSERT_EQ(fast->length, full->length);
    EXPECT_EQ(memcmp(fast->data, full->data, (size_t)fast->length), 0);
    threadstream_free(fast);
    threadstream_free(full);
}

TEST_F(DrawBindings, HashDefaultsAreNotMissingKeys)
{
    // A missing key reads nil even when the Hash has a default.
    Decoded d = in_pass("h = Hash.new(7); h[:x] = 1; $draw.draw_sprite_hash(h);"
                        "h = Hash.new { |_, k| raise 'default block ran' }; h[:x] = 2; $draw.draw_sprite_hash(h)");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0].sprite.w, 0.0f);
    EXPECT_EQ(sprites[0].sprite.r, 255);
    EXPECT_EQ(sprites[0].text, "pixel");
    EXPECT_EQ(sprites[1].sprite.x, 2.0f);
}

TEST_F(DrawBindings, SpriteBindingMethods)
{
    std::string result;
    // Four of the six calls draw. b.png has alpha 0 and the triangle writes nothing, so c.png is
    // sprites[1]. In the d.png call the arguments after the path are angle, alpha, the three
    // colours, four tile fields, two flips, two anchors and four source fields, numbered so that a
    // shift by one place would be seen.
    Decoded d = in_pass(
        "$draw.draw_sprite(1, 2, 3, 4, 'a.png');"
        "$draw.draw_sprite_2(1, 2, 3, 4, 'b.png', 45, 0);"
        "$draw.draw_sprite_2(1, 2, 3, 4, 'c.png', 45, 100);"
        "$draw.draw_sprite_3(1, 2, 3, 4, 'd.png', 10, 50, 1, 2, 3, 4, 5, 6, 7, 5, nil, 0.25, 0.75, 8, 9, 10, 11);"
        "$draw.draw_sprite_4(1, 2, 3, 4, 'e.png', nil, nil, nil, nil, nil, nil, nil, nil, nil, false, true, nil, nil, "
        "nil, nil, nil, nil, 2);"
        "$draw.draw_triangle(0, 0, 1, 1, 2, 0, 255, 255, 255, 255, 'p.png', 0, 0, 1, 1, 2, 0, 1)",
        &result);
    EXPECT_EQ(result, "nil");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 4u); // alpha 0 and the triangle write nothing
    EXPECT_EQ(sprites[0].text, "a.png");
    EXPECT_EQ(sprites[0].sprite.a, 255);
    EXPECT_EQ(sprites[0].sprite.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(sprites[1].text, "c.png");
    EXPECT_EQ(sprites[1].sprite.angle, 45.0f);
    EXPECT_EQ(sprites[1].sprite.a, 100);
    const draw_sprite_op &d3 = sprites[2].sprite;
    EXPECT_EQ(sprites[2].text, "d.png");
    EXPECT_EQ(d3.angle, 10.0f);
    EXPECT_EQ(d3.a, 50);
    EXPECT_EQ(d3.r, 1);
    EXPECT_EQ(d3.g, 2);
    EXPECT_EQ(d3.b, 3);
    EXPECT_EQ(d3.tile_x, 4.0f);
    EXPECT_EQ(d3.tile_h, 7.0f);
    // The 5 passed for this flip is truthy and becomes 1, and the nil after it becomes 0.
    EXPECT_EQ(d3.flip_horizontally, 1);
    EXPECT_EQ(d3.flip_vertically, 0);
    EXPECT_EQ(d3.angle_anchor_x, 0.25f);
    EXPECT_EQ(d3.angle_anchor_y, 0.75f);
    EXPECT_EQ(d3.source_x, 8.0f);
    EXPECT_EQ(d3.source_h, 11.0f);
    EXPECT_EQ(d3.blend, DRAW_BLEND_ALPHA);
    EXPECT_EQ(sprites[3].sprite.flip_horizontally, 0);
    EXPECT_EQ(sprites[3].sprite.flip_vertically, 1);
    EXPECT_EQ(sprites[3].sprite.blend, DRAW_BLEND_ADD);
}

TEST_F(DrawBindings, HdVariantChosenByRenderScaleClass)
{
    texture_atlas_entry entry;
    // Plain char arrays, because the entry's fields take pointers to writable text. They outlive
    // the encoder calls below, which read them through the entry.
    static char key[] = "sprites/hero.png", plain[] = "sprites/hero.png", hd[] = "sprites/hero@200.png";
    entry.key = key;
    // Variants 3 and 6 hold the @200 file and the others fall back to the plain one. In the cases
    // below scale classes 200 and 400 reach the first kind and 250 the second, so a larger class
    // doesn't by itself mean an HD file.
    const Sint32 scales[7] = {100, 100, 100, 200, 100, 100, 200};
    for (int i = 0; i < 7; i++) {
        entry.variants[i].path = scales[i] == 200 ? hd : plain;
        entry.variants[i].scale_enum = scales[i];
    }
    struct Case {
        const char *path;
        Sint32 scale_class;
        const char *drawn;
        int scale_enum;
    } cases[] = {
        {"'sprites/hero.png'", 200, "sprites/hero@200.png", 200},
        {"'sprites/hero.png'", 250, "sprites/hero.png", 100},
        {"'sprites/hero.png'", 400, "sprites/hero@200.png", 200},
        {"'sprites/hero.png'", 100, "sprites/hero.png", 100},
        {"'sprites/hero.png'", 175, "sprites/hero.png", 100}, // not a scale class
        {":hero", 200, "hero", 100},                          // only String paths have variants
    };
    // The pass is written by hand here, as the sprites come from C calls and not from Ruby code
    // that in_pass() could run.
    draw_stream_write_passes(current_draw_stream, 1, 0);
    draw_stream_write_pass_header(current_draw_stream, 0, 0, 0, 0, NULL, 1280, 720, 0, 1);
    for (const Case &c : cases) {
        draw_sprite_values v;
        draw_sprite_values_init(&v);
        v.path = eval(c.path);
        // The same entry is passed in every case. The Symbol :hero is drawn under its own name
        // with scale 100 all the same, which shows that the entry isn't used for it.
        threadstream_pack_sprite(mrb, current_draw_stream, &entry, c.scale_class, &v);
    }
    draw_stream_write_end_pass(current_draw_stream);
    std::vector<Item> sprites = decode().of("sprite");
    ASSERT_EQ(sprites.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < sprites.size(); i++) {
        EXPECT_EQ(sprites[i].text, cases[i].drawn) << i;
        EXPECT_EQ(sprites[i].sprite.scale_enum, cases[i].scale_enum) << i;
    }
}

// ---------------------------------------------------------------- saturation

TEST_F(DrawBindings, ConvertersSaturate)
{
    // Floats are truncated towards zero and held at the limits of 32 bits, so 1e300 gives the
    // maximum and -7.9 gives -7. Integers aren't held but cut to their low 32 bits: 2**31 turns
    // into the minimum and 2**62 + 3 into 3. nil, false and true take the caller's default of 42,
    // while Symbols and Strings give 0.
    struct IntCase {
        const char *value;
        Sint32 expected;
    } ints[] = {
        {"Float::NAN", 0},
        {"Float::INFINITY", SDL_MAX_SINT32},
        {"-Float::INFINITY", SDL_MIN_SINT32},
        {"1e300", SDL_MAX_SINT32},
        {"-1e300", SDL_MIN_SINT32},
        {"2147483648.5", SDL_MAX_SINT32},
        {"-2147483649.0", SDL_MIN_SINT32},
        {"-7.9", -7},
        {"2**31", SDL_MIN_SINT32}, // Integers keep their low 32 bits
        {"2**62 + 3", 3},
        {"-1", -1},
        {"nil", 42},
        {"false", 42},
        {"true", 42},
        {":x", 0},
        {"'12'", 0},
    };
    for (const IntCase &c : ints) {
        EXPECT_EQ(draw_value_int(eval(c.value), 42), c.expected) << c.value;
    }
    // Out-of-range values stop at FLT_MAX, so no infinity gets into the stream. 2**62 is a power
    // of two and fits a float exactly. Unlike the integer converter, this one gives the default
    // for a String as well.
    struct FloatCase {
        const char *value;
        float expected;
    } floats[] = {
        {"Float::NAN", 0.0f},   {"Float::INFINITY", FLT_MAX}, {"-Float::INFINITY", -FLT_MAX},
        {"1e300", FLT_MAX},     {"-1e300", -FLT_MAX},         {"2**62", 4611686018427387904.0f},
        {"0.5", 0.5f},          {"nil", -3.0f},               {"true", -3.0f},
        {"'1'", -3.0f},
    };
    for (const FloatCase &c : floats) {
        EXPECT_EQ(draw_value_float(eval(c.value), -3.0f), c.expected) << c.value;
    }
}

// A value where a number goes that is no number, nor nil, true or false,
// or that is NaN, is noted for the pass walk's report; the number is read
// as before (NaN as 0).
TEST_F(DrawBindings, ConvertersNoteValuesThatAreNoNumbersOrNaN)
{
    struct Case {
        const char *value;
        int refused;
    } cases[] = {
        {"1", 0}, {"2.5", 0}, {"Float::INFINITY", 0}, {"nil", 0}, {"true", 0}, {"false", 0},
        {"Float::NAN", 1}, {"'ten'", 1}, {":x", 1}, {"[1]", 1}, {"{ a: 1 }", 1},
    };
    for (const Case &c : cases) {
        const mrb_value v = eval(c.value);
        // The converters raise this flag and don't lower it again, so it is cleared before each
        // call. Otherwise the first refused value would make the later cases look refused too.
        draw_value_refused = 0;
        draw_value_int(v, 7);
        EXPECT_EQ(draw_value_refused, c.refused) << "int " << c.value;
        draw_value_refused = 0;
        draw_value_float(v, 7.0f);
        EXPECT_EQ(draw_value_refused, c.refused) << "float " << c.value;
        draw_value_refused = 0;
        draw_alpha_writes(v);
        EXPECT_EQ(draw_value_refused, c.refused) << "alpha " << c.value;
    }
    // The flag is a global that the next test would see, so it is left at 0.
    draw_value_refused = 0;
}

// A sprite's path that is no String or Symbol draws "pixel" and is noted,
// nil and false too (a key that is there: a Hash without the key is the
// plain rectangle, not noted); so is a label's font that is no String,
// drawn in the default font (nil and false are the default font).
TEST_F(DrawBindings, PathsAndFontsOfNoUseAreNoted)
{
    // The two columns differ on purpose. A Symbol is good as a path but not as a font; nil and
    // false are refused as a path but mean the default font for a label.
    struct Case {
        const char *value;
        int path_refused, font_refused;
    } cases[] = {
        {"'a.png'", 0, 0}, {":target", 0, 1}, {"nil", 1, 0}, {"false", 1, 0},
        {"5", 1, 1},       {"true", 1, 1},    {"[]", 1, 1},  {"{}", 1, 1},
    };
    // Swaps the stream and clears the flag but keeps the VM. Each in_pass() below then decodes its
    // own ops alone, so the counts of one sprite or one label hold.
    const auto fresh_stream = [] {
        threadstream_free(current_draw_stream);
        current_draw_stream = threadstream_allocate();
        draw_stream_write_header(current_draw_stream);
        draw_value_refused = 0;
    };
    for (const Case &c : cases) {
        fresh_stream();
        Decoded d = in_pass(std::string("$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, path: ") + c.value + "})");
        EXPECT_EQ(draw_value_refused, c.path_refused) << "path " << c.value;
        ASSERT_EQ(d.of("sprite").size(), 1u) << c.value;
        if (c.path_refused) {
            EXPECT_EQ(d.of("sprite")[0].text, "pixel") << c.value;
        }
        fresh_stream();
        Decoded l = in_pass(std::string("$draw.draw_label_3(0, 0, 'hi', nil, nil, nil, nil, nil, nil, ") + c.value +
                            ", 2, 1)");
        // The label's other optional arguments are nil, which is never refused, so a raised flag
        // can come from the font alone.
        EXPECT_EQ(draw_value_refused, c.font_refused) << "font " << c.value;
        ASSERT_EQ(l.of("label").size(), 1u) << c.value;
        if (c.font_refused) {
            EXPECT_TRUE(l.of("label")[0].font_absent) << c.value;
        }
    }
    // Given no path at all, whether the common sprite or a tinted one.
    for (const char *pathless : {"{x: 0, y: 0, w: 1, h: 1}", "{x: 0, y: 0, w: 1, h: 1, r: 9}"}) {
        fresh_stream();
        Decoded d = in_pass(std::string("$draw.draw_sprite_hash(") + pathless + ")");
        EXPECT_EQ(draw_value_refused, 0) << pathless;
        ASSERT_EQ(d.of("sprite").size(), 1u) << pathless;
        EXPECT_EQ(d.of("sprite")[0].text, "pixel") << pathless;
    }
    // A nil path not drawn (alpha 0) is not noted.
    fresh_stream();
    in_pass("$draw.draw_sprite_hash({x: 0, y: 0, w: 1, h: 1, a: 0, path: nil})");
    EXPECT_EQ(draw_value_refused, 0);
    draw_value_refused = 0;
}

// What << asks before the walk: whether a primitive's attributes hold a
// value the packers will refuse; and what the packers and the runtime's
// reports ask of a sprite whose path reads nil: whether it was given that
// nil (a key or variable that is there, a path method of its own). Both
// read without calling Ruby. (Without the engine library no reader is
// known to be a plain one: an object's path method counts as its own.)
TEST_F(DrawBindings, RefusedValuesAndGivenPathsAreFoundWithoutDrawing)
{
    // Only keys that are drawing attributes are looked at: text: 5, other: 'x' and a String key
    // 'x' pass. NaN is refused like a String is. The last column is about being given, not about
    // being good: path: 5 and path: nil both count as given, a Hash without the key doesn't, and
    // the fifth element of an Array does.
    struct Case {
        const char *value;
        int refused, path_given;
    } cases[] = {
        {"{x: 1, y: 2.5, w: nil, h: true, path: 'a.png', font: 'f.ttf', flip_horizontally: 3}", 0, 1},
        {"{x: 1, path: :rt, size_enum: false, text: 5, other: 'x'}", 0, 1},
        {"{x: '1'}", 1, 0},
        {"{angle: Float::NAN}", 1, 0},
        {"{path: 5}", 1, 1},
        {"{path: nil}", 1, 1},
        {"{path: false}", 1, 1},
        {"{font: :serif}", 1, 0},
        {"{vertical_alignment_enum: 'top'}", 1, 0},
        {"{'x' => 'a string key is no attribute'}", 0, 0},
        {"KEX::OpenEntity.new({x: 1, path: 'a'})", 0, 1},
        {"KEX::OpenEntity.new({x: 1, path: nil})", 1, 1},
        {"KEX::OpenEntity.new({h: 'tall'})", 1, 0},
        {"AttrObject.new(x: 1, w: 2, path: 'p.png')", 0, 1},
        {"AttrObject.new(x: 1, w: 2, path: 7)", 1, 1},
        {"AttrObject.new(x: 1, w: 2, path: nil)", 1, 1},
        {"StrictSprite.new(source_w: Float::NAN)", 1, 1},
        {"StrictSprite.new(x: 1, path: nil)", 1, 1},
        {"[10, 10, 'x', 10]", 0, 0}, // Arrays are read by their kind: not here
        {"[0, 0, 10, 10, nil]", 0, 1},
        {"5", 0, 0},
        {"nil", 0, 0},
        {"'a string'", 0, 0},
        // Its instance variables are read, none of its methods run.
        {"Class.new { def initialize; @x = '1'; end; def x; raise 'read'; end; def path; raise 'read'; end; "
         "def respond_to?(*); raise 'asked'; end }.new", 1, 1},
    };
    for (const Case &c : cases) {
        const mrb_value v = eval(c.value);
        EXPECT_EQ(draw_holds_refused_value(mrb, v), c.refused) << c.value;
        EXPECT_EQ(draw_sprite_path_given(mrb, v), c.path_given) << c.value;
        EXPECT_EQ(mrb->exc, nullptr) << c.value;
        // Cleared in any case, so that one failing row doesn't spoil the rows after it.
        mrb->exc = nullptr;
    }
}

TEST_F(DrawBindings, StreamConvertersWriteOneItemEach)
{
    // A bare stream without a header or passes: the values are read back one by one with the
    // unpack functions, not with the draw reader.
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    threadstream_pack_ruby_int(s, eval("2**32 + 5"));
    threadstream_pack_ruby_int(s, eval("nil"));
    threadstream_pack_ruby_int_or_default(s, eval("nil"), 255);
    threadstream_pack_ruby_int_or_default(s, eval(":a"), 255);
    threadstream_pack_ruby_float(s, eval("1e300"));
    threadstream_pack_ruby_float(s, eval("Float::NAN"));
    threadstream_pack_ruby_float(s, eval("3"));
    threadstream_pack_ruby_string(s, eval("\"ab\\0c\""));
    threadstream_pack_ruby_string(s, eval(":sym"));
    // Moves the read position to the beginning, where the first packed value lies. The values then
    // have to be read in the order they were packed.
    s->read_pos = 0;
    EXPECT_EQ(threadstream_unpack_int(s), 5);
    EXPECT_EQ(threadstream_unpack_int(s), 0);
    EXPECT_EQ(threadstream_unpack_int(s), 255);
    // The default of 255 is for nil. A Symbol isn't nil, so it reads as 0 even though a default
    // was given.
    EXPECT_EQ(threadstream_unpack_int(s), 0);
    EXPECT_EQ(threadstream_unpack_float(s), FLT_MAX); // finite, not infinity
    EXPECT_EQ(threadstream_unpack_float(s), 0.0f);
    EXPECT_EQ(threadstream_unpack_float(s), 3.0f);
    Sint32 len = 0;
    // The length is needed because the bytes hold a NUL: "ab\0c" has four of them, and a C string
    // would end after two.
    const char *bytes = threadstream_unpack_buffer(s, &len);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, (size_t)len), std::string("ab\0c", 4)); // a buffer keeps every byte
    EXPECT_EQ(threadstream_unpack_buffer(s, &len), nullptr);              // not a String: absent
    // Nine values were packed and nine read, so the stream has to be at its end. A converter that
    // wrote two items, or none, would leave it elsewhere.
    EXPECT_TRUE(threadstream_eos(s));
    EXPECT_FALSE(s->failed);

    // A failed stream takes nothing.
    const Uint64 length = s->length;
    // The flag is set by hand to stand for a stream that has failed. Both calls return 0, and the
    // unchanged length shows that they wrote nothing.
    s->failed = 1;
    EXPECT_EQ(threadstream_pack_ruby_int(s, eval("1")), 0);
    EXPECT_EQ(threadstream_pack_ruby_string(s, eval("'x'")), 0);
    EXPECT_EQ(s->length, length);
    threadstream_free(s);
}

TEST_F(DrawBindings, HugeAndNonFiniteValuesInEveryKindOfField)
{
    // One value of each extreme goes into positions, sizes, colours, alphas, alignments and blend
    // modes. Both labels are written although the first has an alpha of -1e300, as that number
    // isn't zero.
    Decoded d = in_pass("$draw.draw_solid(Float::NAN, 1e300, -Float::INFINITY, 2**62, 1e300, -1e300, Float::NAN, 1e300);"
                        "$draw.draw_label(Float::INFINITY, 0, 't', Float::NAN, 1e300, 0, 0, 0, -1e300, nil);"
                        "$draw.draw_label_3(0, 0, 't', 0, -1e300, 0, 0, 0, 1, nil, Float::NAN, 1e300);"
                        "$draw.draw_sprite_hash({x: Float::NAN, tile_w: -1e300, a: 1e300, blendmode_enum: -1e300, "
                        "angle_anchor_x: Float::INFINITY});"
                        "$draw.draw_line(1e300, 0, Float::NAN, -1e300, 0, 0, 0, nil)");
    std::vector<Item> solids = d.of("solid");
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0].rect.x, 0.0f);
    EXPECT_EQ(solids[0].rect.y, FLT_MAX);
    EXPECT_EQ(solids[0].rect.w, -FLT_MAX);
    EXPECT_EQ(solids[0].rect.h, 4611686018427387904.0f);
    // Colours go through two steps: 1e300 first becomes the largest 32-bit integer, and the reader
    // then clamps it to 255. -1e300 ends at 0 in the same way.
    EXPECT_EQ(solids[0].rect.r, 255);
    EXPECT_EQ(solids[0].rect.g, 0);
    EXPECT_EQ(solids[0].rect.b, 0);
    EXPECT_EQ(solids[0].rect.a, 255);
    std::vector<Item> labels = d.of("label");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].label.x, FLT_MAX);
    EXPECT_EQ(labels[0].label.size_enum, 0.0f);
    // The alignment is held at the integer limits but not clamped any further by the reader,
    // unlike a colour. Code that uses it has to cope with such values.
    EXPECT_EQ(labels[0].label.alignment, SDL_MAX_SINT32);
    EXPECT_EQ(labels[1].label.alignment, SDL_MIN_SINT32);
    EXPECT_EQ(labels[1].label.vertical_alignment, 0);
    EXPECT_EQ(labels[1].label.blend, DRAW_BLEND_ALPHA); // out of range reads as alpha blending
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].sprite.x, 0.0f);
    EXPECT_EQ(sprites[0].sprite.tile_w, -FLT_MAX);
    EXPECT_EQ(sprites[0].sprite.a, 255);
    EXPECT_EQ(sprites[0].sprite.angle_anchor_x, FLT_MAX);
    std::vector<Item> lines = d.of("line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line.x, FLT_MAX);
    EXPECT_EQ(lines[0].line.x2, 0.0f);
    EXPECT_EQ(lines[0].line.y2, -FLT_MAX);
}

// ---------------------------------------------------------------- window commands

TEST_F(DrawBindings, WindowCommandsAtTopLevel)
{
    // Eleven commands are called outside any pass and give eleven items in the same order, so the
    // indexes below follow the calls.
    EXPECT_EQ(run("$draw.set_grid(1.5, -2, -1);"
                  "$draw.unload_sprite('sprites/a.png');"
                  "$draw.set_cursor(nil, 1, 2);"
                  "$draw.set_cursor('c.png', 3, 4);"
                  "$draw.set_system_cursor('hand');"
                  "$draw.toggle_cursor(false);"
                  "$draw.toggle_cursor(5);"
                  "$draw.set_mouse_grab(2**40 + 1);"
                  "$draw.toggle_fullscreen(nil);"
                  "$draw.toggle_fullscreen(true);"
                  "$draw.openurl('https://example.org/')"),
              "nil");
    Decoded d = decode();
    EXPECT_EQ(d.status, draw_read_end);
    ASSERT_EQ(d.items.size(), 11u);
    EXPECT_EQ(d.items[0].kind, "set_grid");
    EXPECT_EQ(d.items[0].grid.origin_x, 1.5f);
    EXPECT_EQ(d.items[0].grid.origin_y, -2.0f);
    EXPECT_EQ(d.items[0].grid.y_direction, -1);
    EXPECT_EQ(d.items[1].kind, "unload_sprite");
    EXPECT_EQ(d.items[1].text, "sprites/a.png");
    EXPECT_EQ(d.items[2].kind, "set_cursor");
    // set_cursor accepts nil as its path, and the op then carries no text but still has its hot
    // spot. unload_sprite and openurl refuse nil and a number instead.
    EXPECT_TRUE(d.items[2].text_absent);
    EXPECT_EQ(d.items[2].grid.origin_x, 1.0f);
    EXPECT_EQ(d.items[2].grid.origin_y, 2.0f);
    EXPECT_EQ(d.items[3].text, "c.png");
    EXPECT_EQ(d.items[4].kind, "set_system_cursor");
    EXPECT_EQ(d.items[4].text, "hand");
    EXPECT_EQ(d.items[5].kind, "show_cursor");
    EXPECT_EQ(d.items[5].value, 0);
    // The toggles take the truth of their argument, so 5 gives 1. The mouse grab takes the number:
    // 2**40 + 1 keeps its low 32 bits, which are 1.
    EXPECT_EQ(d.items[6].value, 1);
    EXPECT_EQ(d.items[7].kind, "mouse_grab");
    EXPECT_EQ(d.items[7].value, 1);
    EXPECT_EQ(d.items[8].kind, "fullscreen");
    EXPECT_EQ(d.items[8].value, 0);
    EXPECT_EQ(d.items[9].value, 1);
    EXPECT_EQ(d.items[10].kind, "openurl");
    EXPECT_EQ(d.items[10].text, "https://example.org/");
}

TEST_F(DrawBindings, ScreenshotBindingWritesTheReadBackRequest)
{
    // After the size come the tolerance, then the alpha, and only then red, green and blue. So 12
    // is the tolerance, the first nil the alpha, and 10, 20 and nil the colours.
    EXPECT_EQ(run("$draw.draw_screenshot('shots/a.png', 1.5, 2, 3, 4, 12, nil, 10, 20, nil, "
                  "1, 2, 3, 4, true, false, 0.1, 0.2, 5, 6, 7, 8)"),
              "nil");
    std::vector<Item> shots = decode().of("screenshot");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text, "shots/a.png");
    EXPECT_EQ(shots[0].shot.x, 1.5f);
    EXPECT_EQ(shots[0].shot.y, 2.0f);
    EXPECT_EQ(shots[0].shot.w, 3.0f);
    EXPECT_EQ(shots[0].shot.h, 4.0f);
    EXPECT_EQ(shots[0].shot.tolerance, 12);
    EXPECT_EQ(shots[0].shot.r, 10);
    EXPECT_EQ(shots[0].shot.g, 20);
    EXPECT_EQ(shots[0].shot.b, 0);
    EXPECT_EQ(shots[0].shot.a, 0); // nil alpha is 0 here
}

TEST_F(DrawBindings, PixelArraysUploadAsRgbaBytesRowByRow)
{
    // The four pixels fill two rows, left to right. The last has a digit above its 32 bits, so
    // 0x1_7F405060 has to give the same bytes as 0x7F405060.
    EXPECT_EQ(run("$draw.upload_pixel_array('pa', 2, 2, [0xFF102030, 0x80FFFFFF, 0x00000001, 0x1_7F405060]);"
                  "$draw.upload_pixel_array('f', 1, 1, [4278190335.9])"),
              "nil");
    std::vector<Item> up = decode().of("upload_pixels");
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].text, "pa");
    EXPECT_EQ(up[0].width, 2);
    EXPECT_EQ(up[0].height, 2);
    // 0xAARRGGBB becomes R, G, B, A; only the low 32 bits of an Integer count.
    const std::vector<Uint8> want = {0x10, 0x20, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x80,
                                     0x00, 0x00, 0x01, 0x00, 0x40, 0x50, 0x60, 0x7F};
    EXPECT_EQ(up[0].pixels, want);
    // A Float is truncated: 0xFF0000FF.
    EXPECT_EQ(up[1].pixels, (std::vector<Uint8>{0x00, 0x00, 0xFF, 0xFF}));
}

TEST_F(DrawBindings, PixelArraysThatCannotBeUploaded)
{
    // A size of zero is no error, but it uploads nothing. The size is checked before the list:
    // 'huge' is refused for its 16384 x 16384 pixels, not for its empty list. A side of 16385 is
    // refused even with a height of 1. The pixel named in a TypeError is counted from 0.
    struct Case {
        const char *call;
        const char *result_prefix;
    } cases[] = {
        {"$draw.upload_pixel_array('empty', 0, 0, [])", "nil"},
        {"$draw.upload_pixel_array('flat', 3, 0, [])", "nil"},
        {"$draw.upload_pixel_array('', 1, 1, [0])", "ArgumentError: a pixel array needs a name"},
        {"$draw.upload_pixel_array('neg', -1, -1, [0])", "ArgumentError: a pixel array of -1 x -1 pixels"},
        {"$draw.upload_pixel_array('wide', 16385, 1, [])", "ArgumentError: a pixel array of 16385 x 1 pixels"},
        {"$draw.upload_pixel_array('huge', 16384, 16384, [])", "ArgumentError: a pixel array of 16384 x 16384"},
        {"$draw.upload_pixel_array('short', 2, 2, [1, 2, 3])", "ArgumentError: a pixel array of 2 x 2 needs 4 pixels, not 3"},
        {"$draw.upload_pixel_array('text', 2, 1, [1, 'red'])", "TypeError: pixel 1 of a pixel array is a String"},
        {"$draw.upload_pixel_array('nils', 1, 1, [nil])", "TypeError: pixel 0 of a pixel array is a NilClass"},
        {"$draw.upload_pixel_array(:sym, 1, 1, [0])", "TypeError"},
        {"$draw.upload_pixel_array('no list', 1, 1, 5)", "TypeError"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        const std::string result = run(c.call);
        EXPECT_EQ(result.rfind(c.result_prefix, 0), 0u) << c.call << " gave " << result;
        Decoded d = decode();
        // No case leaves anything in the stream, so a bad pixel in the middle of a list doesn't
        // leave an upload that was begun.
        EXPECT_EQ(d.items.size(), 0u) << c.call;
        EXPECT_EQ(d.status, draw_read_end) << c.call;
    }
}

TEST_F(DrawBindings, BindingObjectPrintsAsNothing)
{
    // Each way of turning the object into text gives an empty string, and so does interpolation,
    // which leaves just the brackets.
    EXPECT_EQ(run("[$draw.to_s, $draw.inspect, $draw.serialize, \"<#{$draw}>\"]"), "[\"\", \"\", \"\", \"<>\"]");
    EXPECT_EQ(run("$runtime.class; FFI::Draw.superclass"), "Object");
    EXPECT_TRUE(mrb_obj_equal(mrb, g_engine.ffi_draw_class, eval("FFI::Draw")));
    EXPECT_EQ(run("$draw.upload_pixel_array('pa', 2, 2, [0, 0, 0, 0])"), "nil");
}

TEST_F(DrawBindings, WritesWithoutAStreamAreDropped)
{
    // From here until a stream is put back, the bindings have nowhere to write. They still return
    // nil and don't raise, so Ruby code needn't know whether there is a stream.
    threadstream_free(current_draw_stream);
    current_draw_stream = NULL;
    EXPECT_EQ(run("[$draw.draw_solid(0, 0, 1, 1, 0, 0, 0, nil), $draw.draw_sprite_hash({x: 1}), "
                  "$draw.draw_label(0, 0, 'a', 0, 0, 0, 0, 0, nil, nil), $draw.set_grid(0.0, 0.0, 1), "
                  "$draw.openurl('u')]"),
              "[nil, nil, nil, nil, nil]");
    draw_encode_outputs(&g_engine);
    // FakeRuntime notes take_screenshot in its calls, so an empty list means that the walk stopped
    // before its first question.
    EXPECT_EQ(run("$runtime.calls"), "[]"); // nothing to fill: the walk asks nothing
    // Puts a stream back so that TearDown finds the same state as after the other tests.
    current_draw_stream = threadstream_allocate();
    draw_stream_write_header(current_draw_stream);
}

// ---------------------------------------------------------------- the pass walk

TEST_F(DrawBindings, PassHeadersFromTheRuntimeAndThePass)
{
    // Each pass tests another part. rt has a height of 50.9, which is truncated to 50, and a
    // transient of 1, which is truthy. main has five background elements, of which the first four
    // are used. odd has a Symbol as its target, an infinite width, a nil height and a background
    // that is no Array.
    Decoded d = walk("rt = FakePass.new('rt', 100, 50.9); rt.transient = 1; rt.background_color = [1, 2, 3];"
                     "rt.clear_before_render = nil;"
                     "main = FakePass.new; main.background_color = [10, 20, 30, 40, 50];"
                     "odd = FakePass.new(:sym, Float::INFINITY, nil); odd.background_color = :red;"
                     "$runtime.passes = [rt, odd, main]");
    std::vector<Item> passes = d.of("passes");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].passes.pass_count, 3);
    EXPECT_EQ(passes[0].passes.screenshot_flag, 0);
    std::vector<Item> headers = d.of("pass");
    ASSERT_EQ(headers.size(), 3u);
    const draw_pass_header &rt = headers[0].header;
    EXPECT_EQ(rt.r, 1);
    EXPECT_EQ(rt.g, 2);
    EXPECT_EQ(rt.b, 3);
    EXPECT_EQ(rt.a, 0); // three elements: alpha 0
    EXPECT_EQ(headers[0].text, "rt");
    EXPECT_EQ(rt.width, 100);
    EXPECT_EQ(rt.height, 50);
    EXPECT_EQ(rt.transient, 1);
    EXPECT_EQ(rt.clear, 0);
    const draw_pass_header &odd = headers[1].header;
    EXPECT_TRUE(headers[1].text_absent); // a target that is not a String
    EXPECT_EQ(odd.width, SDL_MAX_SINT32);
    EXPECT_EQ(odd.height, 0);
    EXPECT_EQ(odd.r, 0);
    EXPECT_EQ(odd.a, 0);
    const draw_pass_header &main = headers[2].header;
    EXPECT_TRUE(headers[2].text_absent);
    EXPECT_EQ(main.r, 10);
    EXPECT_EQ(main.a, 40);
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 720);
    EXPECT_EQ(main.transient, 0);
    EXPECT_EQ(main.clear, 1);
    EXPECT_EQ(d.of("end_pass").size(), 3u);
    EXPECT_EQ(d.status, draw_read_end);
}

TEST_F(DrawBindings, PassesThatAreNotAListOfPasses)
{
    {
        Decoded d = walk("$runtime.passes = nil");
        ASSERT_EQ(d.of("passes").size(), 1u);
        EXPECT_EQ(d.of("passes")[0].passes.pass_count, 0);
        EXPECT_EQ(d.status, draw_read_end);
    }
    TearDown();
    // The second walk needs a new stream, as the first one's passes op is still in the old one.
    SetUp();
    {
        // An element that is not a pass still gets its header and end word.
        Decoded d = walk("$runtime.passes = [nil]");
        std::vector<Item> headers = d.of("pass");
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_TRUE(headers[0].text_absent);
        EXPECT_EQ(headers[0].header.width, 0);
        EXPECT_EQ(headers[0].header.clear, 0);
        EXPECT_EQ(d.of("end_pass").size(), 1u);
        EXPECT_EQ(d.status, draw_read_end);
    }
}

TEST_F(DrawBindings, CollectionsAreWalkedInOrderWithTheirStaticTwins)
{
    // The x values go up in the order the walk should take, from 1 to 22, so any change in the
    // order shows in the list. Each collection comes before its static twin. In primitives a path
    // makes a sprite and x2 with y2 a line, a marker of :sprite or :line decides instead of the
    // keys, and what is neither goes to the runtime's draw_primitive.
    Decoded d = walk("p = FakePass.new;"
                     "p.solids << {x: 1} << nil; p.static_solids << {x: 2};"
                     "p.sprites << {x: 3} << nil; p.static_sprites << {x: 4};"
                     "p.primitives << {x: 5, path: 'p.png'} << {x: 6, x2: 7, y2: 8} << {x: 7, primitive_marker: :solid}"
                     "  << {x: 8, text: 't', path: 'p.png'} << {x: 9, path: 'p', primitive_marker: :line}"
                     "  << {x: 10, x2: 1, x3: 2} << {x: 11, x2: 3, primitive_marker: nil};"
                     "p.static_primitives << {x: 12, primitive_marker: :sprite};"
                     "p.labels << {x: 13}; p.static_labels << {x: 14};"
                     "p.lines << {x: 15}; p.static_lines << {x: 16};"
                     "p.borders << {x: 17}; p.static_borders << {x: 18};"
                     "p.debug << {x: 19}; p.static_debug << {x: 20};"
                     "p.reserved << {x: 21}; p.static_reserved << {x: 22};"
                     "$runtime.passes = [p]");
    const std::vector<std::string> expected = {
        "solid 1",  "solid 2",  "sprite 3", "sprite 4", "sprite 5",            "line 6",
        "solid 7 primitive",    "solid 8 primitive",    "line 9",              "solid 10 primitive",
        "solid 11 primitive",   "sprite 12", "label 13", "label 14",           "line 15",
        "line 16",  "border 17", "border 18", "solid 19 primitive",            "solid 20 primitive",
        "solid 21 primitive",   "solid 22 primitive",
    };
    EXPECT_EQ(d.drawing(), expected);
    // nil elements reach no drawing method.
    EXPECT_EQ(run("$runtime.calls.count(:draw_solid)"), "2");
}

// The runtime answers a report of a refused value with whether it waits
// for the line that added the primitive: while it does, << notes pushes,
// and the end of every walk asks again (__walk_done__).
TEST_F(DrawBindings, ReportsWaitingForTheirLineWatchPushesUntilTheWalkIsDone)
{
    run("class ReportingRuntime < FakeRuntime\n"
        "  attr_accessor :waiting, :still_waiting, :told, :done\n"
        "  def __undrawable_primitive__(p) (@told ||= []) << p[:x]; @waiting end\n"
        "  def __walk_done__; @done = (@done || 0) + 1; @still_waiting end\n"
        "end");
    run("$runtime = ReportingRuntime.new($draw)");
    // Assigning $runtime in Ruby doesn't change what the engine holds, so the new object has to be
    // set here as well.
    g_engine.runtime = eval("$runtime");
    // The watch is a C global and would keep its state from an earlier test.
    outputs_watch_pushes(0);
    // Only the sprite with x: 'a' holds a refused value. Each walk of this pass therefore adds one
    // "a" to told, and the other two primitives add nothing.
    const std::string pass = "p = FakePass.new; p.sprites << {x: 'a'} << {x: 1}; p.solids << {x: 2}; "
                             "$runtime.passes = [p];";
    // Told at once: nothing is watched, the walk's end is not told.
    walk(pass + "$runtime.waiting = false");
    EXPECT_EQ(run("$runtime.told"), "[\"a\"]");
    EXPECT_EQ(run("$runtime.done"), "nil");
    EXPECT_EQ(outputs_watching_pushes(), 0);
    // Waiting: watched, and asked again at the walk's end, which keeps the
    // watch while it answers true.
    walk(pass + "$runtime.waiting = true; $runtime.still_waiting = true");
    EXPECT_EQ(run("$runtime.done"), "1");
    // The report's answer of true turned the watch on during the walk, and __walk_done__ answering
    // true kept it on.
    EXPECT_EQ(outputs_watching_pushes(), 1);
    // A walk of nothing refused still asks, and an answer of false ends the
    // watch.
    walk("p = FakePass.new; p.sprites << {x: 1}; $runtime.passes = [p]; $runtime.still_waiting = false");
    EXPECT_EQ(run("$runtime.done"), "2");
    EXPECT_EQ(outputs_watching_pushes(), 0);
    walk("p = FakePass.new; p.sprites << {x: 1}; $runtime.passes = [p]");
    // With the watch off, the walk no longer asks at its end, so the counter stays at 2.
    EXPECT_EQ(run("$runtime.done"), "2");
    EXPECT_EQ(run("$runtime.told"), "[\"a\", \"a\"]");
}

TEST_F(DrawBindings, ProductionSkipsTheDebugCollections)
{
    // Set after SetUp, which resets the engine state. Only debug and its static twin are skipped;
    // the reserved collections are still drawn.
    g_engine.production = 1;
    Decoded d = walk("p = FakePass.new; p.debug << {x: 1}; p.static_debug << {x: 2}; p.reserved << {x: 3};"
                     "p.static_reserved << {x: 4}; $runtime.passes = [p]");
    const std::vector<std::string> expected = {"solid 3 primitive", "solid 4 primitive"};
    EXPECT_EQ(d.drawing(), expected);
}

TEST_F(DrawBindings, ScreenshotsFollowThePasses)
{
    // Any truthy answer counts, so :yes becomes a flag of 1. The flag belongs to the passes op at
    // the front of the stream, which is why the runtime is asked before the passes are walked,
    // while the screenshot itself comes last.
    Decoded d = walk("$runtime.screenshot = :yes; $runtime.passes = [FakePass.new('a'), FakePass.new]");
    ASSERT_EQ(d.of("passes").size(), 1u);
    EXPECT_EQ(d.of("passes")[0].passes.screenshot_flag, 1);
    ASSERT_GE(d.items.size(), 2u);
    const Item &last = d.items.back();
    EXPECT_EQ(last.kind, "screenshot");
    // The reader reports the end of the passes before the screenshot, so the request lies outside
    // every pass.
    EXPECT_EQ(d.items[d.items.size() - 2].kind, "passes_end");
    EXPECT_EQ(last.text, "shot.png");
    EXPECT_EQ(last.shot.tolerance, 9);
    EXPECT_EQ(last.shot.r, 10);
    EXPECT_EQ(last.shot.g, 20);
    EXPECT_EQ(last.shot.b, 30);
    EXPECT_EQ(last.shot.a, 200);
    EXPECT_EQ(run("$runtime.calls"), "[:take_screenshot, :draw_screenshots]");

    TearDown();
    SetUp();
    Decoded none = walk("$runtime.screenshot = nil; $runtime.passes = [FakePass.new]");
    EXPECT_EQ(none.of("passes")[0].passes.screenshot_flag, 0);
    EXPECT_TRUE(none.of("screenshot").empty());
    // With a nil answer the runtime isn't asked to draw screenshots at all.
    EXPECT_EQ(run("$runtime.calls"), "[:take_screenshot]");
}

TEST_F(DrawBindings, ARuntimeWithItsOwnPrimitivesWritesThePassContent)
{
    // This runtime has a primitives method, and the walk then calls it once for each pass instead
    // of going through the collections. The sprite at 1 and the solid at 2 are therefore not
    // drawn, and the 55s come from the method.
    run("$runtime = OwnContentRuntime.new($draw)");
    g_engine.runtime = eval("$runtime");
    Decoded d = walk("a = FakePass.new('a'); a.sprites << {x: 1}; b = FakePass.new; b.solids << {x: 2};"
                     "$runtime.passes = [a, b]");
    const std::vector<std::string> expected = {"solid 55", "solid 55"};
    EXPECT_EQ(d.drawing(), expected);
    EXPECT_EQ(run("$runtime.calls"), "[:take_screenshot, [:primitives, \"a\"], [:primitives, nil]]");
}

TEST_F(DrawBindings, EntitiesEncodeWithoutCallingTheirAccessors)
{
    // Five sprites are added and two are written: two have a source_x3, which makes them
    // triangles, and one has alpha 0. The alpha rule doesn't hold for lines, so the line with a: 0
    // is still there.
    Decoded d = walk("p = FakePass.new;"
                     "p.sprites << KEX::OpenEntity.new({x: 1, y: 2, w: 3, h: 4, path: 'open.png', r: 10, "
                     "  flip_vertically: true});"
                     "p.sprites << StrictSprite.new(x: 5, y: 6, w: 7, h: 8, path: :strict, g: 20, tile_w: 16, "
                     "  blendmode_enum: 2);"
                     "p.sprites << StrictSprite.new(x: 9, source_x3: 1);"
                     "p.sprites << KEX::OpenEntity.new({x: 10, source_x3: 1});"
                     "p.sprites << StrictSprite.new(x: 11, a: 0);"
                     "p.lines << KEX::OpenEntity.new({x: 12, y: 1, x2: 2, y2: 3, a: 0});"
                     "p.primitives << KEX::OpenEntity.new({x: 13});"  // not a Hash: the runtime draws it
                     "$runtime.passes = [p]");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0].text, "open.png");
    EXPECT_EQ(sprites[0].sprite.x, 1.0f);
    EXPECT_EQ(sprites[0].sprite.h, 4.0f);
    EXPECT_EQ(sprites[0].sprite.r, 10);
    EXPECT_EQ(sprites[0].sprite.flip_vertically, 1);
    EXPECT_EQ(sprites[1].text, "strict");
    EXPECT_EQ(sprites[1].sprite.x, 5.0f);
    EXPECT_EQ(sprites[1].sprite.h, 8.0f);
    EXPECT_EQ(sprites[1].sprite.g, 20);
    EXPECT_EQ(sprites[1].sprite.r, 255); // unset instance variables read nil
    EXPECT_EQ(sprites[1].sprite.tile_w, 16.0f);
    EXPECT_EQ(sprites[1].sprite.tile_h, -1.0f);
    EXPECT_EQ(sprites[1].sprite.blend, DRAW_BLEND_ADD);
    std::vector<Item> lines = d.of("line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line.x, 12.0f);
    EXPECT_EQ(lines[0].line.x2, 2.0f);
    EXPECT_EQ(lines[0].line.y2, 3.0f);
    EXPECT_EQ(lines[0].line.a, 0);
    // Only the primitive handed to the runtime was read through a method.
    EXPECT_EQ(run("$accessor_calls"), "[:x]");
}

// The tick timing counts the time of the primitives handed to Ruby, and
// only theirs.
TEST_F(DrawBindings, WalkTimingCountsOnlyPrimitivesHandedToRuby)
{
    // The same kind of object can go either way: a strict entity is read in place as a sprite but
    // through its accessors as a line. A Hash in primitives that is neither a sprite nor a line is
    // handed to the runtime and counts as Ruby time.
    struct Case {
        const char *collection;
        const char *elements;
        bool ruby;
    } cases[] = {
        {"sprites", "[{x: 1, w: 1, h: 1, path: 'a.png'}]", false},
        {"sprites", "[KEX::OpenEntity.new({x: 1, w: 1, h: 1})]", false},
        {"sprites", "[StrictSprite.new(x: 1, w: 1, h: 1)]", false},
        {"lines", "[{x: 1, x2: 2, y2: 2}, KEX::OpenEntity.new({x: 1, x2: 2, y2: 2})]", false},
        {"primitives", "[{x: 1, path: 'a.png'}, {x: 1, x2: 2, y2: 2}]", false},
        {"sprites", "[AttrObject.new(x: 1, w: 1, h: 1)]", true},
        {"sprites", "[[0, 0, 1, 1, 'a.png']]", true},
        {"lines", "[StrictSprite.new(x: 1, x2: 2, y2: 2)]", true},  // read through its accessors
        {"solids", "[{x: 1}]", true},
        {"primitives", "[{x: 1, w: 1, h: 1}]", true},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // Timing is on just for the walk, with the counter cleared before it, so the setup's own
        // Ruby time isn't mixed in.
        draw_walk_timing = 1;
        draw_walk_ruby_counter = 0;
        walk_one(c.collection, c.elements);
        draw_walk_timing = 0;
        // The counter's size depends on the machine, so the test asks only whether it moved.
        EXPECT_EQ(draw_walk_ruby_counter > 0, c.ruby) << c.collection << " " << c.elements;
    }
    draw_walk_ruby_counter = 0;
}

TEST_F(DrawBindings, ObjectsWithDrawOverrideDrawThemselves)
{
    // The draw_override methods append to this list, so it has to exist before the walk.
    run("$override_args = []");
    Decoded d = walk("p = FakePass.new; p.sprites << OverrideObject.new; p.lines << OverrideObject.new;"
                     "$runtime.passes = [p]");
    const std::vector<std::string> expected = {"solid 77", "solid 77"};
    EXPECT_EQ(d.drawing(), expected);
    EXPECT_EQ(run("$override_args.size"), "2");
    EXPECT_EQ(run("$override_args.all? { |a| a.equal?($draw) }"), "true");
    // The object's x, w and path raise when they are read, and an exception in the walk ends up in
    // the log. An empty log therefore shows that the walk looked for draw_override first.
    EXPECT_TRUE(g_log.empty()) << g_log[0]; // no attribute was read
}

TEST_F(DrawBindings, OtherObjectsThroughTheirAccessorsArraysThroughTheRuntime)
{
    // The object without w and h writes no sprite, which leaves o.png alone. The Arrays go to the
    // runtime's draw_sprite and draw_line, which here only note what they got. The line ends at 5
    // + 4 = 9 and 6 + 0 = 6.
    Decoded d = walk("p = FakePass.new;"
                     "p.sprites << AttrObject.new(x: 1, y: 2, w: 3, h: 4, path: 'o.png', a: 9, flip_horizontally: 1, "
                     "  source_w: 12, blendmode_enum: 0);"
                     "p.sprites << AttrObject.new(x: 2, path: 'tri.png');"  // no w and h: a textured triangle
                     "p.sprites << [0, 0, 1, 1, 'arr.png'];"
                     "p.lines << AttrObject.new(x: 5, y: 6, w: 4, h: 0, a: 0);"
                     "p.lines << [1, 2, 3, 4];"
                     "$runtime.passes = [p]");
    std::vector<Item> sprites = d.of("sprite");
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].text, "o.png");
    EXPECT_EQ(sprites[0].sprite.w, 3.0f);
    EXPECT_EQ(sprites[0].sprite.a, 9);
    EXPECT_EQ(sprites[0].sprite.flip_horizontally, 1);
    EXPECT_EQ(sprites[0].sprite.source_w, 12.0f);
    EXPECT_EQ(sprites[0].sprite.blend, DRAW_BLEND_NONE);
    std::vector<Item> lines = d.of("line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line.x2, 9.0f);
    EXPECT_EQ(lines[0].line.y2, 6.0f);
    EXPECT_EQ(lines[0].line.a, 0); // no alpha rule on the line packers
    // The runtime's calls also hold plain Symbols, such as :take_screenshot, so the Arrays are
    // picked out before comparing.
    EXPECT_EQ(run("$runtime.calls.select { |c| c.is_a?(Array) }"),
              "[[:draw_sprite, [0, 0, 1, 1, \"arr.png\"]], [:draw_line, [1, 2, 3, 4]]]");
}

TEST_F(DrawBindings, ExceptionsAreReportedAndTheWalkGoesOn)
{
    // Three failures in three places: an attribute reader, the runtime's drawing method and its
    // answer for the width. Each costs just its own part. The first sprite and the first solid
    // aren't drawn, the width becomes 0, and the rest of the pass is written.
    Decoded walked = walk("p = FakePass.new;"
                          "p.sprites << RaisingObject.new(x: 1, y: 1, w: 1, h: 1) << {x: 2};"
                          "p.solids << {x: 3, r: :boom} << {x: 4};"
                          "def $runtime.draw_solid(p) raise 'solid failed' if p[:r] == :boom; super end;"
                          "def $runtime.render_width(p) raise 'no width' end;"
                          "$runtime.passes = [p]");
    const std::vector<std::string> expected = {"solid 4", "sprite 2"};
    // The failed sprite left nothing behind, although x, y, w and h were readable: an object's
    // attributes have to be read completely before its op is written.
    EXPECT_EQ(walked.drawing(), expected);
    EXPECT_TRUE(log_mentions("bad r"));
    EXPECT_TRUE(log_mentions("solid failed"));
    EXPECT_TRUE(log_mentions("no width"));
    EXPECT_EQ(walked.of("pass")[0].header.width, 0);
    EXPECT_EQ(walked.status, draw_read_end);
}

// A primitive whose own code raises while the walk draws it is handed to the
// runtime's __walk_failure__, once: the exception, the primitive, and the
// kind it was read as when reading an attribute raised (nil when a call
// that draws it did: its draw_override, the runtime's method). Nothing goes
// to the system log, nothing is left pending, the rest is drawn, and the
// GC arena is as it was. Also with a full collection after every call.
TEST_F(DrawBindings, FailuresAreHandedToTheRuntime)
{
    // The second round does the same with a full collection after every call, which would expose
    // an object that the walk still uses but no longer protects.
    for (int stress = 0; stress < 2; stress++) {
        TearDown();
        SetUp();
        // The methods are defined on $runtime itself, so each round needs the new runtime from
        // SetUp. The report notes its arguments and also asks $draw.__added_at__ while the
        // primitive is being drawn.
        run("class RaisingOverride; def draw_override(ffi) raise ArgumentError, 'override failed'; end; end;"
            "$failures = [];"
            "def $runtime.__walk_failure__(e, p, kind = nil)"
            "  $failures << [e.class, e.message, p.class, kind, $draw.__added_at__(p)]; nil; end;"
            "def $runtime.draw_solid(p) raise 'solid failed' if p[:r] == :boom; super end;"
            "def $runtime.draw_sprite(p) raise 'array failed' end");
        run("p = FakePass.new;"
            "p.sprites << RaisingObject.new(x: 1, y: 1, w: 1, h: 1) << {x: 2};"
            "p.sprites << RaisingOverride.new << [0, 0, 1, 1, 'arr.png'] << {x: 3};"
            "p.lines << RaisingObject.new(x: 1, y: 1) << {x: 4, x2: 5, y2: 5};"
            "p.solids << {x: 6, r: :boom} << {x: 7};"
            "$runtime.passes = [p]");
        // The call returns the current arena index. If the walk left objects behind in the arena,
        // the index after it would be higher.
        const int before = mrb_gc_arena_save(mrb);
        // Switched on for the walk alone, so the setup before it and the checks after it run
        // without the extra collections.
        vm_gc_stress = stress;
        draw_encode_outputs(&g_engine);
        vm_gc_stress = 0;
        EXPECT_EQ(mrb_gc_arena_save(mrb), before);
        Decoded d = decode();
        const std::vector<std::string> expected = {"solid 7", "sprite 2", "sprite 3", "line 4"};
        EXPECT_EQ(d.drawing(), expected);
        // The failures come in walk order, with solids before sprites and sprites before lines,
        // not in the order they were added. The kind is :sprite or :line where a reader raised,
        // and nil where a method that draws raised.
        EXPECT_EQ(run("$failures"), "[[RuntimeError, \"solid failed\", Hash, nil, nil], "
                                    "[RuntimeError, \"bad r\", RaisingObject, :sprite, nil], "
                                    "[ArgumentError, \"override failed\", RaisingOverride, nil, nil], "
                                    "[RuntimeError, \"array failed\", Array, nil, nil], "
                                    "[RuntimeError, \"bad r\", RaisingObject, :line, nil]]")
            << "stress " << stress;
        EXPECT_TRUE(g_log.empty()) << g_log[0];
        EXPECT_EQ(mrb->exc, nullptr);
        // Outside the walk no primitive is being drawn.
        EXPECT_EQ(run("$draw.__added_at__(Object.new)"), "nil");
    }
}

// What the runtime's report raises itself goes to the system log, never into
// the walk; so does the failure when the runtime has no __walk_failure__.
TEST_F(DrawBindings, AFailingReportNeverStopsTheWalk)
{
    // Here the report itself raises. Its own message goes to the log, and the original "bad r"
    // doesn't, as that failure had already been handed over.
    run("def $runtime.__walk_failure__(e, p, kind = nil) raise 'the report failed' end");
    Decoded d = walk("p = FakePass.new; p.sprites << RaisingObject.new(x: 1, y: 1, w: 1, h: 1) << {x: 2};"
                     "$runtime.passes = [p]");
    const std::vector<std::string> expected = {"sprite 2"};
    EXPECT_EQ(d.drawing(), expected);
    EXPECT_TRUE(log_mentions("the report failed"));
    EXPECT_FALSE(log_mentions("bad r"));
    EXPECT_EQ(mrb->exc, nullptr);
}

TEST_F(DrawBindings, ThePassesCallRaising)
{
    // A failed question for the passes is treated like an empty list. The passes op is still
    // written, with a count of 0, so the reader gets a complete stream.
    run("def $runtime.passes; raise 'no passes'; end");
    draw_encode_outputs(&g_engine);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(log_mentions("no passes"));
    Decoded d = decode();
    ASSERT_EQ(d.of("passes").size(), 1u);
    EXPECT_EQ(d.of("passes")[0].passes.pass_count, 0);
}

TEST_F(DrawBindings, TheWalkLeavesTheGcArenaAsItFoundIt)
{
    // Two hundred objects read through their accessors and two hundred Hashes drawn by the runtime
    // make enough calls for a leak of one object each to move the arena index far.
    run("p = FakePass.new; 200.times { |i| p.sprites << AttrObject.new(x: i, y: 0, w: 1, h: 1, path: \"s#{i}\") };"
        "200.times { |i| p.solids << {x: i} }; $runtime.passes = [p, FakePass.new('t')]");
    const int before = mrb_gc_arena_save(mrb);
    draw_encode_outputs(&g_engine);
    EXPECT_EQ(mrb_gc_arena_save(mrb), before);
    // Collects before decoding, so the texts can't depend on Ruby Strings staying alive: the
    // stream has to hold its own copies, down to "s199".
    mrb_full_gc(mrb);
    Decoded d = decode();
    EXPECT_EQ(d.of("sprite").size(), 200u);
    EXPECT_EQ(d.of("sprite")[199].text, "s199");
    EXPECT_EQ(d.of("solid").size(), 200u);
}

// ---------------------------------------------------------------- measuring

class DrawMeasure : public DrawBindings {
protected:
    void SetUp() override
    {
        DrawBindings::SetUp();
        run("$misc = FFI::Misc.new");
    }
    // The lock is destroyed here because each test makes it itself. The base's TearDown then
    // clears g_render_context, which must not go on pointing at ctx once the fixture is gone.
    void TearDown() override
    {
        if (ctx.cache_lock) {
            SDL_DestroyMutex(ctx.cache_lock);
            ctx.cache_lock = NULL;
        }
        DrawBindings::TearDown();
    }
    // Zeroed, so cache_lock is NULL until a test creates it, and TearDown can tell whether there
    // is one to destroy.
    render_context ctx{};
};

TEST_F(DrawMeasure, SpriteBoxIsTheImageSizeOrTheFallback)
{
    testsupport::PhysfsDir dir;
    // Three by five pixels with four bytes each. The sides differ, so a width and height given in
    // the wrong order would show as [5, 3].
    std::vector<Uint8> rgba(3 * 5 * 4, 200);
    size_t size = 0;
    Uint8 *png = encode_png(rgba.data(), 3, 5, &size);
    ASSERT_NE(png, nullptr);
    // The string copies the encoded bytes by their length, so the buffer can be freed right after.
    dir.write("sprites/small.png", std::string((const char *)png, size));
    SDL_free(png);
    dir.write("sprites/broken.png", "not an image");

    // The first round runs without a render context and the second with one. The answers have to
    // be the same, so measuring an image can't depend on the context being there.
    for (int with_context = 0; with_context < 2; with_context++) {
        if (with_context) {
            ctx.cache_lock = SDL_CreateMutex();
            g_render_context = &ctx;
        }
        EXPECT_EQ(run("$misc.calcspritebox('sprites/small.png')"), "[3, 5]");
        EXPECT_EQ(run("$misc.calcspritebox('sprites/missing.png')"), "[256, 256]");
        EXPECT_EQ(run("$misc.calcspritebox('sprites/broken.png')"), "[256, 256]");
        EXPECT_EQ(run("$misc.calcspritebox('')"), "[256, 256]");
        // A path is read up to its NUL here and the image is found. The drawing calls refuse such
        // a path instead.
        EXPECT_EQ(run("$misc.calcspritebox(\"sprites/small.png\\0junk\")"), "[3, 5]");
        EXPECT_EQ(run("$misc.calcspritebox(:sprite)").rfind("TypeError", 0), 0u);
    }
    // The lock is free again after every call.
    EXPECT_EQ(SDL_TryLockMutex(ctx.cache_lock), 0);
    SDL_UnlockMutex(ctx.cache_lock);
}

TEST_F(DrawMeasure, StringBoxIsAPairOfFloats)
{
    // The context is still unset at this point, and the answer is a pair of zeros, not an
    // exception.
    EXPECT_EQ(run("$misc.calcstringbox('Hello', 0.0, 'font.ttf')"), "[0.0, 0.0]"); // no render context
    ctx.cache_lock = SDL_CreateMutex();
    g_render_context = &ctx;
    // Only the classes are compared, because the numbers depend on whether the font can be loaded.
    EXPECT_EQ(run("$misc.calcstringbox('Hello', 2, 'font.ttf').map(&:class)"), "[Float, Float]");
    EXPECT_EQ(run("$misc.calcstringbox('Hello', Float::NAN, nil)"), "[0.0, 0.0]");
    // The text has to be a String and the size a number; both raise a TypeError. A NaN size is a
    // number and gives zeros instead.
    EXPECT_EQ(run("$misc.calcstringbox(5, 0.0, 'font.ttf')").rfind("TypeError", 0), 0u);
    EXPECT_EQ(run("$misc.calcstringbox('a', 'big', 'font.ttf')").rfind("TypeError", 0), 0u);
    EXPECT_EQ(SDL_TryLockMutex(ctx.cache_lock), 0);
    SDL_UnlockMutex(ctx.cache_lock);
}

} // namespace
