/*
 * Pins the byte format of drawing streams and the rules for reading them. Build packs a stream
 * item by item, the reader walks it and calls handlers, and Recorder turns each call into a text
 * line, so a test compares the whole sequence of calls with a list of lines. The writers are
 * compared byte by byte with streams made by the plain packers, which keeps writer and reader
 * mistakes from cancelling out. Streams live between threadstream_init and threadstream_quit, and
 * the test that builds one frees it.
 */
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "render/stream/draw_stream.h"

namespace {

// Streams are allocated after SetUp and freed before TearDown. A failed init ends the test before
// its body runs.
class DrawStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(threadstream_init(), 1); }
    void TearDown() override { threadstream_quit(); }
};

// Hand-built streams, item by item.
struct Build {
    // Build has no destructor: the test frees s itself. Copies share the same stream, so a copy
    // returned by a lambda goes on appending to the original.
    threadstream *s;
    Build() : s(threadstream_allocate()) {}
    // Each packer returns the builder, so a chained line reads in the order the bytes lie in the
    // stream.
    Build &i(Sint32 v) { threadstream_pack_int(s, v); return *this; }
    Build &f(float v) { threadstream_pack_float(s, v); return *this; }
    Build &str(const char *t) { threadstream_pack_string(s, t); return *this; }
    // Two words: the first is where the timestamp goes, the second is 1. Top-level ops start after
    // these 8 bytes.
    Build &header() { return i(0).i(1); }
    // A pass header: colour, target, size, transient, clear.
    Build &pass(const char *target, int transient, int r = 1, int g = 2, int b = 3, int a = 4, int clear = 0)
    {
        // The size is fixed at 64 by 32, and the default colours 1 to 4 all differ, so mixed-up
        // fields show in the recorded line.
        return i(r).i(g).i(b).i(a).str(target).i(64).i(32).i(transient).i(clear);
    }
    Build &cleared_pass(const char *target, int transient) { return pass(target, transient, 1, 2, 3, 4, 1); }
    Build &solid(float x, int blend = 1)
    {
        // Between y and w lies a word of 0 that the recorded line does not show. The other fixed
        // operands all differ, and x is left to the caller to tell one solid from another.
        return i(draw_op_solid).f(x).f(2).i(0).f(3).f(4).i(10).i(20).i(30).i(40).i(blend);
    }
    // Raw bytes, for streams that end inside a word.
    Build &raw(const char *bytes, size_t n)
    {
        // Space is claimed before s->data is read, since claiming may move the buffer. Unlike the
        // packers, this adds no length word, terminator or padding.
        threadstream_claim_space(s, n);
        memcpy(s->data + s->length, bytes, n);
        s->length += n;
        return *this;
    }
};

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC accepts it there but not on a definition.
std::string fmt(const char *f, ...) SDL_PRINTF_VARARG_FUNC(1);
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    // Longer text is cut at 511 characters plus the terminator, and the return makes a std::string
    // copy before buf goes away.
    vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    return buf;
}

const char *dest_name(draw_pass_dest d)
{
    return d == draw_pass_screen ? "screen" : d == draw_pass_target ? "target" : "canvas";
}

const char *text_or_dash(const char *t)
{
    // Passing a null pointer to %s is undefined, so absent texts are shown as a dash.
    return t ? t : "-";
}

// Records every callback as one line.
struct Recorder {
    std::vector<std::string> log;
    // Left empty, it lets all passes go ahead; a test sets it to play an executor that has no
    // texture or no canvas.
    std::function<draw_pass_result(const draw_pass_info *)> answer;
    // The last sprite and label are kept whole for field-by-field checks. Their texts are copied
    // into strings of their own, so the checks do not depend on how long the pointers in the ops
    // stay valid.
    draw_sprite_op last_sprite;
    draw_label_op last_label;
    std::string last_sprite_path, last_label_text, last_label_font;

    // The handlers are lambdas without captures, so they can serve as plain function pointers; all
    // state comes through the user pointer handed to draw_stream_read.
    static Recorder *of(void *u) { return (Recorder *)u; }

    static draw_stream_handlers handlers()
    {
        // Starts with no handlers set. The reader passes over a null handler, as the tests with
        // few or no handlers show.
        draw_stream_handlers h = {};
        // %g prints 5.0 as 5, so floats appear in the expected lines as plain whole numbers.
        h.screenshot = [](void *u, const draw_screenshot_op *o) {
            of(u)->log.push_back(fmt("screenshot %s %g %g %g %g %d %d %d %d %d", text_or_dash(o->path), o->x, o->y,
                                     o->w, o->h, o->tolerance, o->r, o->g, o->b, o->a));
        };
        h.set_grid = [](void *u, const draw_set_grid_op *o) {
            of(u)->log.push_back(fmt("grid %g %g %d", o->origin_x, o->origin_y, o->y_direction));
        };
        h.unload_sprite = [](void *u, const char *p) { of(u)->log.push_back(fmt("unload %s", text_or_dash(p))); };
        h.show_cursor = [](void *u, int v) { of(u)->log.push_back(fmt("show_cursor %d", v)); };
        h.fullscreen = [](void *u, int v) { of(u)->log.push_back(fmt("fullscreen %d", v)); };
        h.openurl = [](void *u, const char *p) { of(u)->log.push_back(fmt("openurl %s", text_or_dash(p))); };
        h.set_cursor = [](void *u, const draw_set_cursor_op *o) {
            of(u)->log.push_back(fmt("set_cursor %s %d %d", text_or_dash(o->path), o->hot_x, o->hot_y));
        };
        h.set_system_cursor = [](void *u, const char *p) {
            of(u)->log.push_back(fmt("system_cursor %s", text_or_dash(p)));
        };
        h.mouse_grab = [](void *u, int v) { of(u)->log.push_back(fmt("mouse_grab %d", v)); };
        h.upload_pixels = [](void *u, const draw_upload_pixels_op *o) {
            std::string bytes;
            // Four bytes per pixel: a 2 by 1 upload prints eight numbers, with a comma before all
            // but the first.
            for (int k = 0; k < o->width * o->height * 4; k++) {
                bytes += fmt("%s%d", k ? "," : "", o->rgba[k]);
            }
            // The name is printed without the dash guard, because an upload with an absent name is
            // read through without a call.
            of(u)->log.push_back(fmt("upload %s %dx%d %s", o->name, o->width, o->height, bytes.c_str()));
        };
        h.passes_begin = [](void *u, const draw_passes_op *o) {
            of(u)->log.push_back(fmt("passes %d %d", o->pass_count, o->screenshot_flag));
        };
        h.pass_begin = [](void *u, const draw_pass_info *p) {
            of(u)->log.push_back(fmt("pass %d/%d %s%s flag=%d %d,%d,%d,%d %s %dx%d t=%d c=%d", p->index, p->count,
                                     dest_name(p->dest), p->skipped ? " skipped" : "", p->screenshot_flag,
                                     p->header.r, p->header.g, p->header.b, p->header.a,
                                     text_or_dash(p->header.target), p->header.width, p->header.height,
                                     p->header.transient, p->header.clear));
            // The answer decides what the reader does with the pass: perform its ops, read through
            // them, or start the pass over without a canvas.
            return of(u)->answer ? of(u)->answer(p) : draw_pass_go;
        };
        h.solid = [](void *u, const draw_pass_info *p, const draw_rect_op *o) {
            of(u)->log.push_back(fmt("solid@%d %g %g %g %g %d %d %d %d %d", p->index, o->x, o->y, o->w, o->h, o->r,
                                     o->g, o->b, o->a, o->blend));
        };
        h.border = [](void *u, const draw_pass_info *p, const draw_rect_op *o) {
            of(u)->log.push_back(fmt("border@%d %g %g %g %g %d %d %d %d %d", p->index, o->x, o->y, o->w, o->h, o->r,
                                     o->g, o->b, o->a, o->blend));
        };
        h.line = [](void *u, const draw_pass_info *p, const draw_line_op *o) {
            of(u)->log.push_back(fmt("line@%d %g %g %g %g %d %d %d %d %d", p->index, o->x, o->y, o->x2, o->y2, o->r,
                                     o->g, o->b, o->a, o->blend));
        };
        h.sprite = [](void *u, const draw_pass_info *p, const draw_sprite_op *o) {
            of(u)->last_sprite = *o;
            of(u)->last_sprite_path = text_or_dash(o->path);
            of(u)->log.push_back(fmt("sprite@%d %s", p->index, text_or_dash(o->path)));
        };
        h.label = [](void *u, const draw_pass_info *p, const draw_label_op *o) {
            of(u)->last_label = *o;
            // The text is used as it is, while the font may be null: the writer packs a label
            // without text as an empty string, and one without a font as an absent one.
            of(u)->last_label_text = o->text;
            of(u)->last_label_font = text_or_dash(o->font);
            of(u)->log.push_back(fmt("label@%d %s", p->index, o->text));
        };
        h.pass_end = [](void *u, const draw_pass_info *p) {
            of(u)->log.push_back(fmt("end %d %s%s", p->index, dest_name(p->dest), p->skipped ? " skipped" : ""));
        };
        h.passes_end = [](void *u, const draw_passes_op *o) {
            of(u)->log.push_back(fmt("passes_end %d", o->pass_count));
        };
        return h;
    }
};

typedef std::vector<std::string> Log;

draw_read_status run(threadstream *s, int mode, Recorder &rec)
{
    const draw_stream_handlers h = Recorder::handlers();
    return draw_stream_read(s, mode, &h, &rec);
}

// One stream holding every top-level op once, and one pass with one solid.
void build_all_ops(Build &b)
{
    // Three table cases share this stream, so the differences in their expected lines come from
    // the read mode alone.
    b.header();
    b.i(draw_op_set_cursor).str("cur.png").i(3).i(4);
    b.i(draw_op_show_cursor).i(0);
    b.i(draw_op_fullscreen).i(1);
    b.i(draw_op_set_grid).f(0).f(360).i(1);
    b.i(draw_op_unload_sprite).str("old.png");
    b.i(draw_op_openurl).str("https://example.org/");
    b.i(draw_op_set_system_cursor).str("hand");
    b.i(draw_op_mouse_grab).i(2);
    b.i(draw_op_passes).i(1).i(0).pass(NULL, 0).solid(5).i(draw_op_end_pass);
    b.i(draw_op_screenshot).str("shot.png").f(1).f(2).f(3).f(4).i(5).i(6).i(7).i(8).i(9);
}

} // namespace

// Each case builds a stream, reads it and compares both the final status and the full list of
// calls. An op is performed only after all its operands have been read, so a cut-off op leaves no
// line.
TEST_F(DrawStream, ReaderTable)
{
    struct Case {
        const char *name;
        std::function<void(Build &)> build;
        // Normal performs everything. Repeat keeps the grid and the passes and drops ops such as
        // cursors, unloads and screenshots. Older performs these too, but skips the drawing to the
        // screen.
        int mode;
        // End means the data ran out between two top-level ops, stopped means a word that cannot
        // start one, and truncated means the data ended where more was due, which includes a
        // missing header.
        draw_read_status status;
        Log log;
    } cases[] = {
        {"header only draws nothing", [](Build &b) { b.header(); }, DRAW_READ_NORMAL, draw_read_end, {}},
        {"empty stream", [](Build &) {}, DRAW_READ_NORMAL, draw_read_truncated, {}},
        {"every top-level op",
         build_all_ops,
         DRAW_READ_NORMAL,
         draw_read_end,
         {"set_cursor cur.png 3 4", "show_cursor 0", "fullscreen 1", "grid 0 360 1", "unload old.png",
          "openurl https://example.org/", "system_cursor hand", "mouse_grab 2", "passes 1 0",
          "pass 0/1 screen flag=0 1,2,3,4 - 64x32 t=0 c=0", "solid@0 5 2 3 4 10 20 30 40 1", "end 0 screen",
          "passes_end 1", "screenshot shot.png 1 2 3 4 5 6 7 8 9"}},
        {"repeat performs only the grid and the passes",
         build_all_ops,
         DRAW_READ_REPEAT,
         draw_read_end,
         {"grid 0 360 1", "passes 1 0", "pass 0/1 screen flag=0 1,2,3,4 - 64x32 t=0 c=0",
          "solid@0 5 2 3 4 10 20 30 40 1", "end 0 screen", "passes_end 1"}},
        {"older performs every top-level op",
         build_all_ops,
         DRAW_READ_OLDER,
         draw_read_end,
         {"set_cursor cur.png 3 4", "show_cursor 0", "fullscreen 1", "grid 0 360 1", "unload old.png",
          "openurl https://example.org/", "system_cursor hand", "mouse_grab 2", "passes 1 0",
          "pass 0/1 screen skipped flag=0 1,2,3,4 - 64x32 t=0 c=0", "end 0 screen skipped", "passes_end 1",
          "screenshot shot.png 1 2 3 4 5 6 7 8 9"}},
        {"absent texts reach the handlers as none",
         [](Build &b) {
             // An absent text still takes its place in the stream, so the three ops stay in step
             // and the handlers receive null.
             b.header().i(draw_op_set_cursor).str(NULL).i(0).i(0);
             b.i(draw_op_unload_sprite).str(NULL).i(draw_op_set_system_cursor).str(NULL);
         },
         DRAW_READ_NORMAL,
         draw_read_end,
         {"set_cursor - 0 0", "unload -", "system_cursor -"}},
        {"unknown top-level word ends the stream",
         [](Build &b) { b.header().i(draw_op_show_cursor).i(1).i(99).i(draw_op_set_cursor).str("c.png").i(1).i(2); },
         DRAW_READ_NORMAL,
         draw_read_stopped,
         {"show_cursor 1"}},
        {"in-pass op at top level ends the stream",
         [](Build &b) { b.header().solid(1).i(draw_op_set_cursor).str("c.png").i(1).i(2); },
         DRAW_READ_NORMAL,
         draw_read_stopped,
         {}},
        {"end-pass word at top level ends the stream",
         [](Build &b) { b.header().i(draw_op_end_pass).i(draw_op_fullscreen).i(1); },
         DRAW_READ_NORMAL,
         draw_read_stopped,
         {}},
        {"nop words at top level are skipped",
         [](Build &b) { b.header().i(draw_op_nop).i(draw_op_nop).i(draw_op_fullscreen).i(0); },
         DRAW_READ_NORMAL,
         draw_read_end,
         {"fullscreen 0"}},
        {"pass_count 0 reads no pass data",
         [](Build &b) { b.header().i(draw_op_passes).i(0).i(1).i(draw_op_set_grid).f(1).f(2).i(3); },
         DRAW_READ_NORMAL,
         draw_read_end,
         {"passes 0 1", "grid 1 2 3"}},
        {"negative pass_count reads no pass data",
         [](Build &b) { b.header().i(draw_op_passes).i(-4).i(0).i(draw_op_mouse_grab).i(1); },
         DRAW_READ_NORMAL,
         draw_read_end,
         {"passes -4 0", "mouse_grab 1"}},
        {"unknown words inside a pass are skipped one at a time",
         [](Build &b) {
             // Inside a pass an unknown word is no reason to stop, unlike at top level: the reader
             // moves one word on and tries again until it meets a drawing op or the end of the
             // pass.
             b.header().i(draw_op_passes).i(1).i(0).pass("rt", 0);
             // 7 is a top-level op; its float operand is then just another word.
             b.i(draw_op_nop).i(draw_op_set_grid).f(2.0f).i(42).i(-1).solid(8).i(draw_op_end_pass);
             b.i(draw_op_show_cursor).i(1);
         },
         DRAW_READ_NORMAL,
         draw_read_end,
         {"passes 1 0", "pass 0/1 target flag=0 1,2,3,4 rt 64x32 t=0 c=0", "solid@0 8 2 3 4 10 20 30 40 1",
          "end 0 target", "passes_end 1", "show_cursor 1"}},
        {"stream truncated inside a drawing op stops without performing it",
         [](Build &b) {
             // Two passes are promised, but the data ends in the second solid of the first. The
             // finished solid is performed; the pass gets no end line, and neither does the list
             // of passes.
             b.header().i(draw_op_passes).i(2).i(0).pass(NULL, 0).solid(1);
             b.i(draw_op_solid).f(1).f(2);
         },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"passes 2 0", "pass 0/2 screen flag=0 1,2,3,4 - 64x32 t=0 c=0", "solid@0 1 2 3 4 10 20 30 40 1"}},
        {"stream truncated inside a sprite's operands stops without performing it",
         [](Build &b) { b.header().i(draw_op_passes).i(1).i(0).pass(NULL, 0).i(draw_op_sprite).str("a.png").f(1).f(2); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"passes 1 0", "pass 0/1 screen flag=0 1,2,3,4 - 64x32 t=0 c=0"}},
        {"stream truncated after a label's texts stops without performing it",
         [](Build &b) {
             b.header().i(draw_op_passes).i(1).i(0).pass(NULL, 0);
             // The cut comes after the alignment: the four colours, the vertical alignment and the
             // blend are missing.
             b.i(draw_op_label).f(1).f(2).i(0).str("hi").str(NULL).f(0).i(0);
         },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"passes 1 0", "pass 0/1 screen flag=0 1,2,3,4 - 64x32 t=0 c=0"}},
        {"stream ending after a pass header stops",
         [](Build &b) { b.header().i(draw_op_passes).i(1).i(0).pass(NULL, 0); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"passes 1 0", "pass 0/1 screen flag=0 1,2,3,4 - 64x32 t=0 c=0"}},
        {"stream ending inside a pass header stops before the pass",
         [](Build &b) { b.header().i(draw_op_passes).i(1).i(0).i(9).i(9).i(9); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"passes 1 0"}},
        {"huge pass count over little data stops",
         [](Build &b) { b.header().i(draw_op_passes).i(0x7fffffff).i(0).pass(NULL, 0).i(draw_op_end_pass); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"passes 2147483647 0", "pass 0/2147483647 screen flag=0 1,2,3,4 - 64x32 t=0 c=0", "end 0 screen"}},
        {"truncated top-level operands are not performed",
         [](Build &b) { b.header().i(draw_op_fullscreen).i(1).i(draw_op_set_cursor).str("c.png").i(1); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"fullscreen 1"}},
        {"a partial op word stops",
         [](Build &b) { b.header().i(draw_op_show_cursor).i(1).raw("\x0b\x00", 2); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {"show_cursor 1"}},
        {"a text running past the end stops",
         [](Build &b) { b.header().i(draw_op_openurl).i(100).raw("http", 4); },
         DRAW_READ_NORMAL,
         draw_read_truncated,
         {}},
    };
    // The case with 2147483647 passes ends after the one pass it holds: the count only limits how
    // many passes are read, and running out of data ends the read first.
    for (const Case &c : cases) {
        Build b;
        ASSERT_NE(b.s, nullptr);
        c.build(b);
        Recorder rec;
        EXPECT_EQ(run(b.s, c.mode, rec), c.status) << c.name;
        EXPECT_EQ(rec.log, c.log) << c.name;
        threadstream_free(b.s);
    }
}

// Whether a pass draws depends on its kind and the read mode. Skipped passes still report their
// begin and end, marked as such, so an executor sees them all; their drawing ops are left out.
TEST_F(DrawStream, PassDestinationsAndSkipping)
{
    // Each pass holds one solid whose x is its pass number.
    auto no_flag = [](Build &b) {
        // The three kinds without a flag: a target that keeps its content, a transient target, and
        // the screen. In older mode just the first draws, since later ticks may still show it.
        b.header().i(draw_op_passes).i(3).i(0);
        b.pass("kept", 0).solid(0).i(draw_op_end_pass);
        b.pass("temp", 1).solid(1).i(draw_op_end_pass);
        b.pass(NULL, 0).solid(2).i(draw_op_end_pass);
    };
    auto flagged = [](Build &b) {
        // With the flag set, the last pass is read twice, first to the canvas and then to its own
        // destination, so its solid comes twice in normal mode. In older mode the non-transient
        // screen pass before it draws as well, and so does the canvas.
        b.header().i(draw_op_passes).i(4).i(1);
        b.pass(NULL, 0).solid(0).i(draw_op_end_pass);
        b.pass(NULL, 1).solid(1).i(draw_op_end_pass);
        b.pass("temp", 1).solid(2).i(draw_op_end_pass);
        b.pass(NULL, 0).solid(3).i(draw_op_end_pass);
    };
    auto flagged_transient_last = [](Build &b) {
        // Being transient weighs more than the flag in older mode, so the canvas pass is skipped.
        // Repeat ignores it and draws both times.
        b.header().i(draw_op_passes).i(1).i(1);
        b.pass(NULL, 1).solid(0).i(draw_op_end_pass);
    };
    auto cleared_and_kept = [](Build &b) {
        // Under repeat, what counts for a target is the clear word. The cleared one is drawn
        // again; the others, transient or not, are skipped, because drawing onto kept content
        // would add the same ops twice.
        b.header().i(draw_op_passes).i(4).i(0);
        b.pass("kept", 0).solid(0).i(draw_op_end_pass);
        b.cleared_pass("fresh", 0).solid(1).i(draw_op_end_pass);
        b.pass("temp", 1).solid(2).i(draw_op_end_pass);
        b.pass(NULL, 0).solid(3).i(draw_op_end_pass);
    };
    auto flagged_target_last = [](Build &b) {
        // The last pass names a target, so the second reading goes there and not to the screen.
        b.header().i(draw_op_passes).i(1).i(1);
        b.pass("rt", 0).solid(0).i(draw_op_end_pass);
    };
    // Short form of the log: pass begins, solids (by pass) and ends.
    struct Case {
        const char *name;
        std::function<void(Build &)> build;
        int mode;
        Log log;
    } cases[] = {
        {"normal: every pass draws", no_flag, DRAW_READ_NORMAL,
         {"pass 0 target", "solid 0", "end 0", "pass 1 target", "solid 1", "end 1", "pass 2 screen", "solid 2",
          "end 2"}},
        {"older: non-transient targets draw, transient ones and the screen do not", no_flag, DRAW_READ_OLDER,
         {"pass 0 target", "solid 0", "end 0", "pass 1 target skipped", "end 1 skipped", "pass 2 screen skipped",
          "end 2 skipped"}},
        {"normal with screenshot: last pass goes to the canvas, then to the screen", flagged, DRAW_READ_NORMAL,
         {"pass 0 screen", "solid 0", "end 0", "pass 1 screen", "solid 1", "end 1", "pass 2 target", "solid 2",
          "end 2", "pass 3 canvas", "solid 3", "end 3", "pass 3 screen", "solid 3", "end 3"}},
        {"older with screenshot: flagged non-transient screen passes and the canvas draw", flagged, DRAW_READ_OLDER,
         {"pass 0 screen", "solid 0", "end 0", "pass 1 screen skipped", "end 1 skipped", "pass 2 target skipped",
          "end 2 skipped", "pass 3 canvas", "solid 3", "end 3", "pass 3 screen skipped", "end 3 skipped"}},
        {"older: a transient canvas pass is skipped", flagged_transient_last, DRAW_READ_OLDER,
         {"pass 0 canvas skipped", "end 0 skipped", "pass 0 screen skipped", "end 0 skipped"}},
        {"repeat draws like normal", flagged_transient_last, DRAW_READ_REPEAT,
         {"pass 0 canvas", "solid 0", "end 0", "pass 0 screen", "solid 0", "end 0"}},
        {"repeat: targets that keep their content are not drawn again, cleared ones and the screen are",
         cleared_and_kept, DRAW_READ_REPEAT,
         {"pass 0 target skipped", "end 0 skipped", "pass 1 target", "solid 1", "end 1", "pass 2 target skipped",
          "end 2 skipped", "pass 3 screen", "solid 3", "end 3"}},
        {"a flagged last pass naming a target goes to the canvas, then to its target", flagged_target_last,
         DRAW_READ_NORMAL, {"pass 0 canvas", "solid 0", "end 0", "pass 0 target", "solid 0", "end 0"}},
    };
    for (const Case &c : cases) {
        Build b;
        c.build(b);
        Log log;
        draw_stream_handlers h = {};
        h.pass_begin = [](void *u, const draw_pass_info *p) {
            ((Log *)u)->push_back(fmt("pass %d %s%s", p->index, dest_name(p->dest), p->skipped ? " skipped" : ""));
            // All passes are allowed here, so whatever is skipped is the reader's own choice.
            return draw_pass_go;
        };
        h.solid = [](void *u, const draw_pass_info *, const draw_rect_op *o) {
            ((Log *)u)->push_back(fmt("solid %g", o->x));
        };
        h.pass_end = [](void *u, const draw_pass_info *p) {
            ((Log *)u)->push_back(fmt("end %d%s", p->index, p->skipped ? " skipped" : ""));
        };
        // Skipping must not lose the place: whatever was left out, the read has to reach the end.
        EXPECT_EQ(draw_stream_read(b.s, c.mode, &h, &log), draw_read_end) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
        threadstream_free(b.s);
    }
}

// The answer is 1 when a stream holds something that would be lost by dropping it: a top-level op
// other than passes, a screenshot flag, or a target that is not transient. Screen and transient
// passes alone give 0.
TEST_F(DrawStream, OneShotOpsAreFound)
{
    // Returns a copy of the builder, which shares the stream, so callers can append further ops
    // after the pass.
    auto passes = [](Build &b) { return b.i(draw_op_passes).i(1).i(0).pass(NULL, 0).solid(0).i(draw_op_end_pass); };
    struct Case {
        const char *name;
        std::function<void(Build &)> build;
        int one_shot;
    } cases[] = {
        {"header only", [](Build &b) { b.header(); }, 0},
        {"a screen pass with drawing", [&](Build &b) { passes(b.header()); }, 0},
        {"transient targets",
         [](Build &b) {
             b.header().i(draw_op_passes).i(3).i(0);
             b.pass("b", 1).i(draw_op_end_pass);
             b.cleared_pass("c", 1).i(draw_op_end_pass);
             b.pass(NULL, 0).i(draw_op_end_pass);
         },
         0},
        // Later ticks may show what it drew, even when its own tick is not.
        {"a cleared target that is not transient",
         [](Build &b) {
             b.header().i(draw_op_passes).i(2).i(0);
             b.cleared_pass("a", 0).i(draw_op_end_pass);
             b.pass(NULL, 0).i(draw_op_end_pass);
         },
         1},
        {"a target keeping its content",
         [](Build &b) {
             b.header().i(draw_op_passes).i(2).i(0);
             b.pass("kept", 0).i(draw_op_end_pass);
             b.pass(NULL, 0).i(draw_op_end_pass);
         },
         1},
        {"a screenshot flag", [](Build &b) { b.header().i(draw_op_passes).i(1).i(1).pass(NULL, 0).i(draw_op_end_pass); },
         1},
        {"a screenshot op",
         [&](Build &b) { passes(b.header()).i(draw_op_screenshot).str("s.png").f(0).f(0).f(1).f(1).i(0).i(0).i(0).i(0).i(0); },
         1},
        {"a grid op", [&](Build &b) { passes(b.header().i(draw_op_set_grid).f(0).f(720).i(1)); }, 1},
        {"an unload", [&](Build &b) { passes(b.header().i(draw_op_unload_sprite).str("x.png")); }, 1},
        {"a cursor", [&](Build &b) { passes(b.header().i(draw_op_show_cursor).i(1)); }, 1},
        {"fullscreen", [&](Build &b) { passes(b.header().i(draw_op_fullscreen).i(0)); }, 1},
        {"a URL", [&](Build &b) { passes(b.header().i(draw_op_openurl).str("https://example.com")); }, 1},
        {"an image cursor", [&](Build &b) { passes(b.header().i(draw_op_set_cursor).str(NULL).i(0).i(0)); }, 1},
        {"a system cursor", [&](Build &b) { passes(b.header().i(draw_op_set_system_cursor).str("hand")); }, 1},
        {"a mouse grab", [&](Build &b) { passes(b.header().i(draw_op_mouse_grab).i(1)); }, 1},
        {"a pixel upload",
         [&](Build &b) {
             // The upload's pixels are one string item built by hand: the length 4, the four
             // bytes, then a zero word that serves as terminator and padding.
             const char px[4] = {1, 2, 3, 4};
             b.header().i(draw_op_upload_pixels).str("p").i(1).i(1).i(4).raw(px, 4).i(0);
             passes(b);
         },
         1},
    };
    for (const Case &c : cases) {
        Build b;
        c.build(b);
        EXPECT_EQ(draw_stream_has_one_shot_ops(b.s), c.one_shot) << c.name;
        // The search leaves the read position at the start, so the stream can be read as usual
        // afterwards.
        EXPECT_EQ(b.s->read_pos, 0u) << c.name;
        threadstream_free(b.s);
    }

    // Looking into a truncated stream leaves it as it was: still not failed.
    Build cut;
    // The solid stops after its x. A normal read would end as truncated; the search answers from
    // what it found and leaves the failed mark unset.
    cut.header().i(draw_op_passes).i(1).i(0).pass(NULL, 0).i(draw_op_solid).f(1);
    EXPECT_EQ(draw_stream_has_one_shot_ops(cut.s), 0);
    EXPECT_EQ(cut.s->failed, 0);
    threadstream_free(cut.s);
}

TEST_F(DrawStream, ExecutorAnswersToPassBegin)
{
    Build b;
    b.header().i(draw_op_passes).i(2).i(1);
    b.pass("rt", 0).solid(0).i(draw_op_end_pass);
    b.pass(NULL, 0).solid(1).i(draw_op_end_pass);
    b.i(draw_op_show_cursor).i(1);

    // No texture for the target: its ops are read through. No canvas: the
    // last pass is read again as an ordinary pass without the flag.
    Recorder rec;
    // Refuses a texture to the target pass and a canvas to the flagged last one; the second
    // reading of that pass, to the screen, is let through.
    rec.answer = [](const draw_pass_info *p) {
        if (p->dest == draw_pass_target) {
            return draw_pass_no_texture;
        }
        return p->dest == draw_pass_canvas ? draw_pass_no_canvas : draw_pass_go;
    };
    EXPECT_EQ(run(b.s, DRAW_READ_NORMAL, rec), draw_read_end);
    // The refused target gets no solid and ends as skipped. The refused canvas gets no end line at
    // all: the pass starts over as a screen pass with flag 0. The cursor line at the end shows the
    // reader kept its place through both.
    const Log expected = {
        "passes 2 1",
        "pass 0/2 target flag=1 1,2,3,4 rt 64x32 t=0 c=0",
        "end 0 target skipped",
        "pass 1/2 canvas flag=1 1,2,3,4 - 64x32 t=0 c=0",
        "pass 1/2 screen flag=0 1,2,3,4 - 64x32 t=0 c=0",
        "solid@1 1 2 3 4 10 20 30 40 1",
        "end 1 screen",
        "passes_end 2",
        "show_cursor 1",
    };
    EXPECT_EQ(rec.log, expected);
    threadstream_free(b.s);
}

TEST_F(DrawStream, ReaderNormalisesOperands)
{
    struct Case {
        int blend;
        // Blend indices 0 to 4 stay as they are; anything else, negative or large, becomes 1.
        int read_as;
    } blends[] = {{-1, 1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {7, 1}, {0x7fffffff, 1}};
    Build b;
    // The pass header's colours are not clamped: 300 and -1 reach the handler unchanged, unlike
    // the colours of the drawing ops below.
    b.header().i(draw_op_passes).i(1).i(0).pass(NULL, 0, 300, -1, 256, 1000);
    for (const Case &c : blends) {
        b.solid(0, c.blend);
    }
    // Colours clamp to 0-255 in drawing ops; blend indices normalise in every drawing op.
    b.i(draw_op_border).f(1).f(2).i(0).f(3).f(4).i(-5).i(0).i(255).i(300).i(7);
    // 256 and 1000 become 255, -1 becomes 0, and 128 stays. The final -1 is the blend and turns
    // into 1.
    b.i(draw_op_line).f(1).f(2).i(0).f(3).f(4).i(256).i(-1).i(128).i(1000).i(-1);
    // Values that are not finite are replaced: NaN by 0, the infinities by the largest finite
    // float of the same sign.
    b.i(draw_op_solid).f(NAN).f(INFINITY).i(0).f(-INFINITY).f(4).i(1).i(1).i(1).i(1).i(1);
    b.i(draw_op_end_pass);
    // The -3 is the tolerance, which passes unclamped. The four values after it are the colour,
    // giving 0, 255, 10 and 255.
    b.i(draw_op_screenshot).str("s.png").f(0).f(0).f(1).f(1).i(-3).i(-9).i(999).i(10).i(256);

    Recorder rec;
    EXPECT_EQ(run(b.s, DRAW_READ_NORMAL, rec), draw_read_end);
    Log expected = {"passes 1 0", "pass 0/1 screen flag=0 300,-1,256,1000 - 64x32 t=0 c=0"};
    for (const Case &c : blends) {
        expected.push_back(fmt("solid@0 0 2 3 4 10 20 30 40 %d", c.read_as));
    }
    expected.push_back("border@0 1 2 3 4 0 0 255 255 1");
    expected.push_back("line@0 1 2 3 4 255 0 128 255 1");
    expected.push_back(fmt("solid@0 0 %g %g 4 1 1 1 1 1", FLT_MAX, -FLT_MAX));
    expected.push_back("end 0 screen");
    expected.push_back("passes_end 1");
    expected.push_back("screenshot s.png 0 0 1 1 -3 0 255 10 255");
    EXPECT_EQ(rec.log, expected);
    threadstream_free(b.s);
}

TEST_F(DrawStream, ReaderWithoutHandlersReadsThrough)
{
    Build b;
    build_all_ops(b);
    b.i(draw_op_fullscreen).i(1);
    // With no table of handlers the operands are still read, so the position ends exactly at the
    // stream's length.
    EXPECT_EQ(draw_stream_read(b.s, DRAW_READ_NORMAL, NULL, NULL), draw_read_end);
    EXPECT_EQ(b.s->read_pos, b.s->length);
    // The reader rewinds: a second walk sees the same ops.
    Recorder rec;
    // The second read uses repeat mode, so its first line is the grid: the cursor ops and the
    // fullscreen op before it are dropped.
    EXPECT_EQ(run(b.s, DRAW_READ_REPEAT, rec), draw_read_end);
    EXPECT_EQ(rec.log.front(), "grid 0 360 1");
    EXPECT_EQ(draw_stream_read(NULL, DRAW_READ_NORMAL, NULL, NULL), draw_read_end);
    threadstream_free(b.s);
}

namespace {

// The expected item sequence of a writer, built with the plain packers.
struct Item {
    char kind;  // 'i', 'f', 's'
    Sint32 i;
    float f;
    const char *s;
};
Item I(Sint32 v) { return {'i', v, 0, NULL}; }
Item F(float v) { return {'f', 0, v, NULL}; }
Item S(const char *v) { return {'s', 0, 0, v}; }

// Packs the items with the low-level packers and returns the bytes, so a writer's output is
// measured against an operand list spelled out in the test.
std::string expected_bytes(const std::vector<Item> &items)
{
    threadstream *s = threadstream_allocate();
    for (const Item &it : items) {
        if (it.kind == 'i') {
            threadstream_pack_int(s, it.i);
        } else if (it.kind == 'f') {
            threadstream_pack_float(s, it.f);
        } else {
            threadstream_pack_string(s, it.s);
        }
    }
    // The length is given because the data contains zero bytes, where a plain C string would end.
    // The copy is made before the stream is freed.
    std::string out((const char *)s->data, (size_t)s->length);
    threadstream_free(s);
    return out;
}

} // namespace

TEST_F(DrawStream, WritersFollowTheOperandOrder)
{
    draw_sprite_op sp;
    draw_sprite_op_init(&sp);
    sp.path = "hero.png";
    // The numbers run from 1 to 17 field by field, so two operands written in the wrong order
    // change the bytes.
    sp.x = 1; sp.y = 2; sp.w = 3; sp.h = 4; sp.angle = 5;
    sp.r = 6; sp.g = 7; sp.b = 8; sp.a = 9;
    sp.tile_x = 10; sp.tile_y = 11; sp.tile_w = 12; sp.tile_h = 13;
    sp.source_x = 14; sp.source_y = 15; sp.source_w = 16; sp.source_h = 17;
    sp.flip_horizontally = 1; sp.flip_vertically = 0;
    sp.angle_anchor_x = 0.25f; sp.angle_anchor_y = 0.75f;
    sp.blend = 3; sp.scale_enum = 200;
    // The sprite's operands after its path.
    const std::vector<Item> sprite_rest = {F(1), F(2), I(0), F(3), F(4), I(0), I(0), F(5), I(6), I(7), I(8), I(9),
                                           F(10), F(11), F(12), F(13), F(14), F(15), F(16), F(17), I(1), I(0),
                                           F(0.25f), F(0.75f), I(3), I(200)};
    // A sprite is op 2, its path, and the rest; just the path varies between the three sprite
    // cases.
    auto sprite_items = [&sprite_rest](const char *path) {
        std::vector<Item> items = {I(2), S(path)};
        items.insert(items.end(), sprite_rest.begin(), sprite_rest.end());
        return items;
    };
    draw_sprite_op counted = sp;
    counted.path = "hero.pngXYZ";  // only the first 8 bytes are the path
    draw_sprite_op absent = sp;
    absent.path = NULL;

    struct Case {
        const char *name;
        std::function<int(threadstream *)> write;
        // Op words are given as numbers and not by their enum names, so renumbering an op fails
        // here even if writer and reader still agree.
        std::vector<Item> items;
    } cases[] = {
        {"header", draw_stream_write_header, {I(0), I(1)}},
        {"nop", draw_stream_write_nop, {I(0)}},
        {"screenshot", [](threadstream *s) { return draw_stream_write_screenshot(s, "a.png", 1, 2, 3, 4, 5, 6, 7, 8, 9); },
         {I(6), S("a.png"), F(1), F(2), F(3), F(4), I(5), I(6), I(7), I(8), I(9)}},
        {"set_grid", [](threadstream *s) { return draw_stream_write_set_grid(s, 640, 360, 1); },
         {I(7), F(640), F(360), I(1)}},
        {"passes", [](threadstream *s) { return draw_stream_write_passes(s, 3, 1); }, {I(8), I(3), I(1)}},
        {"pass header", [](threadstream *s) { return draw_stream_write_pass_header(s, 1, 2, 3, 4, "rt", 5, 6, 1, 0); },
         {I(1), I(2), I(3), I(4), S("rt"), I(5), I(6), I(1), I(0)}},
        {"screen pass header",
         [](threadstream *s) { return draw_stream_write_pass_header(s, 0, 0, 0, 255, NULL, 1280, 720, 0, 1); },
         {I(0), I(0), I(0), I(255), S(NULL), I(1280), I(720), I(0), I(1)}},
        {"end pass", draw_stream_write_end_pass, {I(9)}},
        {"unload", [](threadstream *s) { return draw_stream_write_unload_sprite(s, "x.png"); }, {I(10), S("x.png")}},
        {"show cursor", [](threadstream *s) { return draw_stream_write_show_cursor(s, 1); }, {I(11), I(1)}},
        {"fullscreen", [](threadstream *s) { return draw_stream_write_fullscreen(s, 0); }, {I(12), I(0)}},
        {"openurl", [](threadstream *s) { return draw_stream_write_openurl(s, "http://a/"); }, {I(14), S("http://a/")}},
        {"set cursor", [](threadstream *s) { return draw_stream_write_set_cursor(s, NULL, 2, 3); },
         {I(15), S(NULL), I(2), I(3)}},
        {"system cursor", [](threadstream *s) { return draw_stream_write_set_system_cursor(s, "ibeam"); },
         {I(16), S("ibeam")}},
        {"mouse grab", [](threadstream *s) { return draw_stream_write_mouse_grab(s, 2); }, {I(18), I(2)}},
        {"solid", [](threadstream *s) { return draw_stream_write_solid(s, 1, 2, 3, 4, 5, 6, 7, 8, 2); },
         {I(1), F(1), F(2), I(0), F(3), F(4), I(5), I(6), I(7), I(8), I(2)}},
        {"border", [](threadstream *s) { return draw_stream_write_border(s, 1, 2, 3, 4, 5, 6, 7, 8, 0); },
         {I(5), F(1), F(2), I(0), F(3), F(4), I(5), I(6), I(7), I(8), I(0)}},
        {"line", [](threadstream *s) { return draw_stream_write_line(s, 1, 2, 30, 40, 5, 6, 7, 8, 1); },
         {I(4), F(1), F(2), I(0), F(30), F(40), I(5), I(6), I(7), I(8), I(1)}},
        {"label",
         [](threadstream *s) { return draw_stream_write_label(s, 1, 2, "hi", "f.ttf", 1.5f, 2, 3, 4, 5, 6, 0, 4); },
         {I(3), F(1), F(2), I(0), S("hi"), S("f.ttf"), F(1.5f), I(2), I(3), I(4), I(5), I(6), I(0), I(4)}},
        {"label without text or font",
         [](threadstream *s) { return draw_stream_write_label(s, 0, 0, NULL, NULL, 0, 0, 0, 0, 0, 255, 2, 1); },
         {I(3), F(0), F(0), I(0), S(""), S(NULL), F(0), I(0), I(0), I(0), I(0), I(255), I(2), I(1)}},
        {"label with counted texts",
         [](threadstream *s) {
             // Counted texts end where the length says, so XY and Q are not written. In the cases
             // that follow, a length of 0 gives an empty text and -1 an absent one, whatever the
             // pointer holds.
             return draw_stream_write_label_len(s, 1, 2, "hiXY", 2, "f.ttfQ", 5, 1.5f, 2, 3, 4, 5, 6, 0, 4);
         },
         {I(3), F(1), F(2), I(0), S("hi"), S("f.ttf"), F(1.5f), I(2), I(3), I(4), I(5), I(6), I(0), I(4)}},
        {"label with texts of 3 and 4 bytes",
         [](threadstream *s) { return draw_stream_write_label_len(s, 0, 0, "abc", 3, "abcd", 4, 0, 0, 0, 0, 0, 1, 2, 1); },
         {I(3), F(0), F(0), I(0), S("abc"), S("abcd"), F(0), I(0), I(0), I(0), I(0), I(1), I(2), I(1)}},
        {"label with an empty text and no font",
         [](threadstream *s) { return draw_stream_write_label_len(s, 0, 0, "x", 0, "f", -1, 0, 0, 0, 0, 0, 1, 2, 1); },
         {I(3), F(0), F(0), I(0), S(""), S(NULL), F(0), I(0), I(0), I(0), I(0), I(1), I(2), I(1)}},
        {"sprite rectangle",
         [](threadstream *s) { return draw_stream_write_sprite_rect(s, "p.pngXY", 5, 1, 2, 3, 4); },
         {I(20), I(0), S("p.png"), I(21), I(0), I(0), F(1), F(2), F(3), F(4)}},
        {"sprite", [&sp](threadstream *s) { return draw_stream_write_sprite(s, &sp); }, sprite_items("hero.png")},
        {"sprite with a counted path",
         [&counted](threadstream *s) { return draw_stream_write_sprite_len(s, &counted, 8); },
         sprite_items("hero.png")},
        {"sprite with an absent path",
         [&absent](threadstream *s) { return draw_stream_write_sprite_len(s, &absent, -1); }, sprite_items(NULL)},
    };
    for (const Case &c : cases) {
        threadstream *s = threadstream_allocate();
        EXPECT_EQ(c.write(s), 1) << c.name;
        EXPECT_EQ(std::string((const char *)s->data, (size_t)s->length), expected_bytes(c.items)) << c.name;
        // Writers never touch a missing or failed stream.
        EXPECT_EQ(c.write(NULL), 0) << c.name;
        // The stream already holds one op. Once it is marked failed, the same writer must answer 0
        // and leave the length as it was, so a failed stream does not grow by half an op.
        const Uint64 before = s->length;
        s->failed = 1;
        EXPECT_EQ(c.write(s), 0) << c.name;
        EXPECT_EQ(s->length, before) << c.name;
        threadstream_free(s);
    }
}

TEST_F(DrawStream, SpriteDefaultsAndRoundTrip)
{
    draw_sprite_op d;
    draw_sprite_op_init(&d);
    EXPECT_STREQ(d.path, "pixel");
    EXPECT_EQ(d.x, 0); EXPECT_EQ(d.y, 0); EXPECT_EQ(d.w, 0); EXPECT_EQ(d.h, 0); EXPECT_EQ(d.angle, 0);
    EXPECT_EQ(d.r, 255); EXPECT_EQ(d.g, 255); EXPECT_EQ(d.b, 255); EXPECT_EQ(d.a, 255);
    EXPECT_EQ(d.tile_x, 0); EXPECT_EQ(d.tile_y, 0); EXPECT_EQ(d.tile_w, -1); EXPECT_EQ(d.tile_h, -1);
    EXPECT_EQ(d.source_x, 0); EXPECT_EQ(d.source_y, 0); EXPECT_EQ(d.source_w, -1); EXPECT_EQ(d.source_h, -1);
    EXPECT_EQ(d.flip_horizontally, 0); EXPECT_EQ(d.flip_vertically, 0);
    EXPECT_EQ(d.angle_anchor_x, 0.5f); EXPECT_EQ(d.angle_anchor_y, 0.5f);
    EXPECT_EQ(d.blend, 1); EXPECT_EQ(d.scale_enum, 100);

    // A tick-shaped stream made with the writers reads back field for field.
    draw_sprite_op sp = d;
    // The numbers again differ from field to field. The flips are the reverse of those in the
    // writers' test, so between them the two tests see both settings of each flip.
    sp.path = "hero@2x.png";
    sp.x = 1; sp.y = 2; sp.w = 3; sp.h = 4; sp.angle = 5;
    sp.r = 6; sp.g = 7; sp.b = 8; sp.a = 9;
    sp.tile_x = 10; sp.tile_y = 11; sp.tile_w = 12; sp.tile_h = 13;
    sp.source_x = 14; sp.source_y = 15; sp.source_w = 16; sp.source_h = 17;
    sp.flip_horizontally = 0; sp.flip_vertically = 1;
    sp.angle_anchor_x = 0.25f; sp.angle_anchor_y = 0.75f;
    sp.blend = 2; sp.scale_enum = 200;

    threadstream *s = threadstream_allocate();
    ASSERT_EQ(draw_stream_write_header(s), 1);
    ASSERT_EQ(draw_stream_write_set_grid(s, 0, 0, 1), 1);
    // The count must match the passes that follow: one header, its ops and one end word. With a
    // higher count the reader would go looking for another header.
    ASSERT_EQ(draw_stream_write_passes(s, 1, 0), 1);
    ASSERT_EQ(draw_stream_write_pass_header(s, 0, 0, 0, 255, NULL, 1280, 720, 0, 1), 1);
    ASSERT_EQ(draw_stream_write_sprite(s, &sp), 1);
    ASSERT_EQ(draw_stream_write_label(s, 10, 20, "Hello, world", NULL, -1.5f, 1, 1, 2, 3, 4, 0, 0), 1);
    ASSERT_EQ(draw_stream_write_end_pass(s), 1);
    // Stamping comes last and overwrites the first header word in place. The read below still
    // succeeds, so the reader does not depend on that word being 0.
    ASSERT_EQ(draw_stream_set_timestamp(s, 0xDEADBEEF), 1);

    Recorder rec;
    EXPECT_EQ(run(s, DRAW_READ_NORMAL, rec), draw_read_end);
    const Log expected = {"grid 0 0 1", "passes 1 0", "pass 0/1 screen flag=0 0,0,0,255 - 1280x720 t=0 c=1",
                          "sprite@0 hero@2x.png", "label@0 Hello, world", "end 0 screen", "passes_end 1"};
    EXPECT_EQ(rec.log, expected);
    const draw_sprite_op &g = rec.last_sprite;
    EXPECT_EQ(rec.last_sprite_path, "hero@2x.png");
    EXPECT_EQ(g.x, 1); EXPECT_EQ(g.y, 2); EXPECT_EQ(g.w, 3); EXPECT_EQ(g.h, 4); EXPECT_EQ(g.angle, 5);
    EXPECT_EQ(g.r, 6); EXPECT_EQ(g.g, 7); EXPECT_EQ(g.b, 8); EXPECT_EQ(g.a, 9);
    EXPECT_EQ(g.tile_x, 10); EXPECT_EQ(g.tile_y, 11); EXPECT_EQ(g.tile_w, 12); EXPECT_EQ(g.tile_h, 13);
    EXPECT_EQ(g.source_x, 14); EXPECT_EQ(g.source_y, 15); EXPECT_EQ(g.source_w, 16); EXPECT_EQ(g.source_h, 17);
    EXPECT_EQ(g.flip_horizontally, 0); EXPECT_EQ(g.flip_vertically, 1);
    EXPECT_EQ(g.angle_anchor_x, 0.25f); EXPECT_EQ(g.angle_anchor_y, 0.75f);
    EXPECT_EQ(g.blend, 2); EXPECT_EQ(g.scale_enum, 200);

    const draw_label_op &l = rec.last_label;
    EXPECT_EQ(rec.last_label_text, "Hello, world");
    EXPECT_EQ(rec.last_label_font, "-");
    // A negative size with a fraction comes through as it is, and so does blend 0, since 0 is a
    // valid index and not a sign for the default.
    EXPECT_EQ(l.x, 10); EXPECT_EQ(l.y, 20); EXPECT_EQ(l.size_enum, -1.5f); EXPECT_EQ(l.alignment, 1);
    EXPECT_EQ(l.r, 1); EXPECT_EQ(l.g, 2); EXPECT_EQ(l.b, 3); EXPECT_EQ(l.a, 4);
    EXPECT_EQ(l.vertical_alignment, 0); EXPECT_EQ(l.blend, 0);

    Uint32 stamp = 0;
    // Copying the four bytes avoids reading a Uint32 through a byte pointer. The stamp has its top
    // bit set, so this also shows that all 32 bits are stored.
    memcpy(&stamp, s->data, 4);
    EXPECT_EQ(stamp, 0xDEADBEEFu);
    threadstream_free(s);
}

TEST_F(DrawStream, TimestampNeedsTheHeader)
{
    threadstream *s = threadstream_allocate();
    // The stamp goes into the first word but needs both header words: streams of 0 and of 4 bytes
    // are refused, and the length stays as it was.
    EXPECT_EQ(draw_stream_set_timestamp(s, 5), 0);
    threadstream_pack_int(s, 0);
    EXPECT_EQ(draw_stream_set_timestamp(s, 5), 0);
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(draw_stream_set_timestamp(NULL, 5), 0);
    threadstream_free(s);

    // Milliseconds since the time base, which is fixed by the first call.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    SDL_Delay(2);
    const Uint32 base = renderstream_tick_offset();
    SDL_Delay(20);
    const Uint32 now = draw_stream_timestamp_now();
    // SDL_Delay waits at least the time asked for, so 20 ms is a lower bound. The upper bound
    // holds because the clock is read once more after now was taken.
    EXPECT_GE(now, 20u);
    EXPECT_LE(now, SDL_GetTicks() - base);
    SDL_QuitSubSystem(SDL_INIT_TIMER);
}

TEST_F(DrawStream, PixelUploadsRoundTripAndAreSkippedWhenRepeated)
{
    Build b;
    b.header();
    // The pointer leads into the stream itself: two pixels of four bytes, filled in place by the
    // caller. That is done before the next op is packed, because packing may move the buffer.
    Uint8 *px = draw_stream_write_upload_pixels(b.s, "pa", 2, 1);
    ASSERT_NE(px, nullptr);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(px[k], 0) << k; // handed out zeroed
        px[k] = (Uint8)(k + 1);
    }
    b.i(draw_op_mouse_grab).i(1);
    // Layout: op 19, the name, width, height, then one string item of
    // width * height * 4 bytes (length word, bytes, NUL, padding to 4).
    EXPECT_EQ(draw_op_upload_pixels, 19);
    // That is 52: header 8, op 4, name 8 (length 4, then pa with NUL and padding 4), width 4,
    // height 4, pixels 16 (length 4, 8 bytes, NUL and 3 of padding), and 8 for the mouse grab.
    EXPECT_EQ(b.s->length, 8u + 4 + 8 + 4 + 4 + 16 + 8);

    const struct {
        int mode;
        Log want;
    } modes[] = {
        {DRAW_READ_NORMAL, {"upload pa 2x1 1,2,3,4,5,6,7,8", "mouse_grab 1"}},
        {DRAW_READ_OLDER, {"upload pa 2x1 1,2,3,4,5,6,7,8", "mouse_grab 1"}},
        {DRAW_READ_REPEAT, {}},
    };
    // One stream is read three times, which works because each read starts over. A repeat performs
    // neither op, since both are one-shot.
    for (const auto &m : modes) {
        Recorder rec;
        EXPECT_EQ(run(b.s, m.mode, rec), draw_read_end);
        EXPECT_EQ(rec.log, m.want) << m.mode;
    }
    threadstream_free(b.s);
}

TEST_F(DrawStream, PixelUploadWriterRefusesSizesOutsideTheLimits)
{
    const struct {
        int w, h;
    } refused[] = {{0, 1}, {1, 0}, {-2, -2}, {DRAW_PIXELS_MAX_SIDE + 1, 1}, {1, DRAW_PIXELS_MAX_SIDE + 1},
                   {DRAW_PIXELS_MAX_SIDE, DRAW_PIXELS_MAX_SIDE}};
    // The pair -2, -2 has a positive product, and two sides at the maximum are within the side
    // limit but too many pixels together, so sides and area must both be tested.
    for (const auto &r : refused) {
        Build b;
        b.header();
        EXPECT_EQ(draw_stream_write_upload_pixels(b.s, "pa", r.w, r.h), nullptr) << r.w << "x" << r.h;
        EXPECT_EQ(b.s->length, 8u) << "nothing written";
        // A refusal is no stream failure: nothing is written, and the stream can take further ops.
        EXPECT_EQ(b.s->failed, 0);
        threadstream_free(b.s);
    }
    EXPECT_EQ(draw_stream_write_upload_pixels(NULL, "pa", 1, 1), nullptr);
}

TEST_F(DrawStream, MalformedPixelUploadsAreReadThroughButNotPerformed)
{
    // Hand-built ops whose operands are complete but do not describe a
    // valid upload; the op after each is still read.
    const char four[5] = "abcd";
    // In the short case 1 by 2 needs 8 bytes and has 4; in the long one 1 by 1 needs 4 and has 8.
    // For -1 by -1 the product asks for 4 bytes, just what is given, so the signs must be tested
    // too.
    struct Case {
        const char *what;
        const char *name;
        int w, h;
        const char *bytes;
        Sint32 len;
    } cases[] = {
        {"pixel bytes short", "pa", 1, 2, four, 4},
        {"pixel bytes long", "pa", 1, 1, "abcdefgh", 8},
        {"absent pixels", "pa", 1, 1, NULL, -1},
        {"absent name", NULL, 1, 1, four, 4},
        {"empty name", "", 1, 1, four, 4},
        {"zero width", "pa", 0, 1, "", 0},
        {"negative size", "pa", -1, -1, four, 4},
    };
    for (const Case &c : cases) {
        Build b;
        b.header().i(draw_op_upload_pixels).str(c.name).i(c.w).i(c.h);
        threadstream_pack_buffer(b.s, c.bytes, c.len);
        // This op follows each bad upload. It is the only line expected, which shows the upload
        // was read to its real end and not performed.
        b.i(draw_op_show_cursor).i(1);
        Recorder rec;
        EXPECT_EQ(run(b.s, DRAW_READ_NORMAL, rec), draw_read_end) << c.what;
        EXPECT_EQ(rec.log, (Log{"show_cursor 1"})) << c.what;
        threadstream_free(b.s);
    }
    // Cut off inside the pixels: the stream is truncated, nothing performed.
    Build b;
    // The length promises 4 bytes and 2 follow. Unlike in the cases above the operands are
    // incomplete, so the reader cannot find a next op and gives up.
    b.header().i(draw_op_upload_pixels).str("pa").i(1).i(1).i(4).raw("ab", 2);
    Recorder rec;
    EXPECT_EQ(run(b.s, DRAW_READ_NORMAL, rec), draw_read_truncated);
    EXPECT_TRUE(rec.log.empty());
    threadstream_free(b.s);
}
