/*
 * Writes a tick's draw commands into a threadstream and reads them back, handing them to handlers.
 * An op word is followed by its operands with no length in front, so each writer and its reader
 * must agree word for word; a change to one needs the same change in the other. Compact sprites
 * name their path by a number defined earlier in the stream: the writer's table belongs to one
 * stream, the reader's to one read. Writers also note in the stream's flags which ops a newer
 * stream does not simply redo, and draw_stream_one_shot answers from those flags or walks the
 * stream.
 */
#include "render/stream/draw_stream.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <string>
#include <unordered_set>

#include "host/text_utils.h"

// ---------------------------------------------------------------- reading

// Operand words are read in runs: the room of a run is checked once and
// its words are then taken without a check each, since the executor reads
// some thirty words per primitive per frame. A run the stream cannot hold
// marks the stream failed and reads as zeros; the reader then stops.
typedef struct word_run {
    // The next word to read. end serves the assertions alone, so a reader has to take exactly the
    // number of words it asked for.
    const Uint8 *at;
    const Uint8 *end;
} word_run;

// Also the size of the zero block a failed run reads from, so a longer run would read past it; the
// optional fields of a compact sprite come to 14 words at most.
#define LONGEST_RUN 26  // a sprite's operands after its path
static const Uint8 no_words[LONGEST_RUN * 4] = {0};

// Moves read_pos past n words at once and returns them, or fails without moving it. With length 20
// and read_pos 12, a run of 3 needs 12 bytes, finds 8 and gets zeros.
static word_run take_words(threadstream *s, int n)
{
    SDL_assert(n <= LONGEST_RUN);
    const Uint64 bytes = (Uint64)n * 4;
    word_run run;
    // The first test keeps the unsigned subtraction from wrapping when read_pos lies beyond
    // length.
    if (s->read_pos <= s->length && s->length - s->read_pos >= bytes) {
        run.at = s->data + s->read_pos;
        s->read_pos += bytes;
    } else {
        s->failed = 1;
        run.at = no_words;
    }
    run.end = run.at + bytes;
    return run;
}

static Sint32 run_int(word_run *w)
{
    SDL_assert(w->at < w->end);
    Sint32 v;
    memcpy(&v, w->at, 4);
    w->at += 4;
    return v;
}

// Operands come from another thread's writers, which take them from Ruby:
// nothing non-finite reaches the executor's float-to-int conversions.
static float run_float(word_run *w)
{
    const Sint32 bits = run_int(w);
    float v;
    memcpy(&v, &bits, 4);
    // NaN becomes 0 and an infinity the largest finite value of its sign.
    if (isnan(v)) {
        return 0.0f;
    }
    if (isinf(v)) {
        return v > 0 ? FLT_MAX : -FLT_MAX;
    }
    return v;
}

static int run_colour(word_run *w)
{
    const int v = run_int(w);
    // Clamped here because the full ops store colours as given: 300 reads as 255, -5 as 0.
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

static int run_blend(word_run *w)
{
    const int v = run_int(w);
    // An unknown mode draws as plain alpha. The test relies on the modes being numbered without
    // gaps from DRAW_BLEND_NONE to DRAW_BLEND_MUL.
    return (v >= DRAW_BLEND_NONE && v <= DRAW_BLEND_MUL) ? v : DRAW_BLEND_ALPHA;
}

// Takes a word the writers fill with 0; leaving it out would shift the operands after it.
static void run_skip_reserved(word_run *w)
{
    (void)run_int(w);
}

// Every word of a run was read: its length and its reads agree.
static void run_done(const word_run *w)
{
    SDL_assert(w->at == w->end);
    (void)w;
}

// Single words: op words and the operands of the ops not drawn per primitive.
static int read_int(threadstream *s)
{
    word_run w = take_words(s, 1);
    return run_int(&w);
}

static float read_float(threadstream *s)
{
    word_run w = take_words(s, 1);
    return run_float(&w);
}

static int read_colour(threadstream *s)
{
    word_run w = take_words(s, 1);
    return run_colour(&w);
}

static const char *read_text(threadstream *s)
{
    return threadstream_unpack_string(s, NULL);
}

static void read_rect(threadstream *s, draw_rect_op *op)
{
    word_run w = take_words(s, 10);
    op->x = run_float(&w);
    op->y = run_float(&w);
    run_skip_reserved(&w);
    op->w = run_float(&w);
    op->h = run_float(&w);
    op->r = run_colour(&w);
    op->g = run_colour(&w);
    op->b = run_colour(&w);
    op->a = run_colour(&w);
    op->blend = run_blend(&w);
    run_done(&w);
}

// A line's operands have a rectangle's shape, with the end point in place of
// the size (the writers share their code the same way).
static void read_line(threadstream *s, draw_line_op *op)
{
    draw_rect_op r;
    read_rect(s, &r);
    op->x = r.x;
    op->y = r.y;
    op->x2 = r.w;
    op->y2 = r.h;
    op->r = r.r;
    op->g = r.g;
    op->b = r.b;
    op->a = r.a;
    op->blend = r.blend;
}

// The path comes first as a string, then the 26 words of write_sprite_operands in the same order.
// path_id is -1 since a full sprite has no number.
static void read_sprite(threadstream *s, draw_sprite_op *op)
{
    op->path = read_text(s);
    op->path_id = -1;
    word_run w = take_words(s, LONGEST_RUN);
    op->x = run_float(&w);
    op->y = run_float(&w);
    run_skip_reserved(&w);
    op->w = run_float(&w);
    op->h = run_float(&w);
    run_skip_reserved(&w);
    run_skip_reserved(&w);
    op->angle = run_float(&w);
    op->r = run_colour(&w);
    op->g = run_colour(&w);
    op->b = run_colour(&w);
    op->a = run_colour(&w);
    op->tile_x = run_float(&w);
    op->tile_y = run_float(&w);
    op->tile_w = run_float(&w);
    op->tile_h = run_float(&w);
    op->source_x = run_float(&w);
    op->source_y = run_float(&w);
    op->source_w = run_float(&w);
    op->source_h = run_float(&w);
    op->flip_horizontally = run_int(&w);
    op->flip_vertically = run_int(&w);
    op->angle_anchor_x = run_float(&w);
    op->angle_anchor_y = run_float(&w);
    op->blend = run_blend(&w);
    op->scale_enum = run_int(&w);
    run_done(&w);
}

// The paths of the stream being read by this thread, by id; an entry counts
// only when its stamp is the current read's. Made on a thread's first read.
typedef struct read_path_table {
    // Holds the pointers read_text returned, without copying the text, so an entry serves for the
    // read that defined it. The stamps spare clearing the table on each read.
    const char *path[DRAW_PATH_IDS_MAX];
    Uint32 stamp[DRAW_PATH_IDS_MAX];
    Uint32 current;
} read_path_table;
static thread_local read_path_table *read_paths = NULL;

// A new read: no id counts any more. 0 when the table cannot be made (no
// path is then known: compact sprites draw as absent paths).
static void read_paths_begin(void)
{
    if (!read_paths) {
        read_paths = (read_path_table *)SDL_calloc(1, sizeof(read_path_table));
        if (!read_paths) {
            return;
        }
    }
    // The table starts zeroed and the first read is number 1, so a stamp of 0 does not count.
    if (++read_paths->current == 0) {
        // The stamps wrapped: none of the old ones may count again.
        SDL_memset(read_paths->stamp, 0, sizeof(read_paths->stamp));
        read_paths->current = 1;
    }
}

// The id and path are read even when they cannot be stored, which keeps the reader in step.
// Defining an id again replaces its path for the sprites after it.
static void read_define_path(threadstream *s)
{
    const int id = read_int(s);
    const char *path = read_text(s);
    if (!s->failed && read_paths && id >= 0 && id < DRAW_PATH_IDS_MAX) {
        read_paths->path[id] = path;
        read_paths->stamp[id] = read_paths->current;
    }
}

static const char *read_path_id(int id)
{
    // Covers the -1 written for a sprite without a path as well as an id this read has not
    // defined.
    if (!read_paths || id < 0 || id >= DRAW_PATH_IDS_MAX || read_paths->stamp[id] != read_paths->current) {
        return NULL;
    }
    return read_paths->path[id];
}

// Operand words a compact sprite's fields add.
static int compact_extra_words(int fields)
{
    // Has to add up to what read_sprite_compact takes afterwards: angle and tile give 1 + 4 = 5
    // words, all fields together 14.
    return ((fields & DRAW_SPRITE_HAS_ANGLE) ? 1 : 0) + ((fields & DRAW_SPRITE_HAS_COLOUR) ? 1 : 0) +
           ((fields & DRAW_SPRITE_HAS_TILE) ? 4 : 0) + ((fields & DRAW_SPRITE_HAS_SOURCE) ? 4 : 0) +
           ((fields & DRAW_SPRITE_HAS_ANCHOR) ? 2 : 0) + ((fields & DRAW_SPRITE_HAS_BLEND) ? 1 : 0) +
           ((fields & DRAW_SPRITE_HAS_SCALE) ? 1 : 0);
}

static void read_sprite_compact(threadstream *s, draw_sprite_op *op)
{
    // A field left out of the stream keeps the value set here, so these defaults and the writer's
    // tests for leaving a field out must agree. The default path is replaced below, by NULL for an
    // unknown id.
    draw_sprite_op_init(op);
    word_run head = take_words(s, 6);
    const int id = run_int(&head);
    const int fields = run_int(&head);
    op->x = run_float(&head);
    op->y = run_float(&head);
    op->w = run_float(&head);
    op->h = run_float(&head);
    run_done(&head);
    op->path = read_path_id(id);
    op->path_id = op->path ? id : -1;
    op->flip_horizontally = (fields & DRAW_SPRITE_FLIP_H) ? 1 : 0;
    op->flip_vertically = (fields & DRAW_SPRITE_FLIP_V) ? 1 : 0;
    const int extra = compact_extra_words(fields);
    if (extra == 0) {
        return;
    }
    word_run w = take_words(s, extra);
    // The optional fields come in this order, the one draw_stream_write_sprite_compact appends
    // them in; the bits say which are there, not where.
    if (fields & DRAW_SPRITE_HAS_ANGLE) {
        op->angle = run_float(&w);
    }
    if (fields & DRAW_SPRITE_HAS_COLOUR) {
        // Red is in the low byte, alpha in the high one: 0x80FF0040 reads as r 64, g 0, b 255, a
        // 128.
        const Uint32 c = (Uint32)run_int(&w);
        op->r = (int)(c & 0xFF);
        op->g = (int)((c >> 8) & 0xFF);
        op->b = (int)((c >> 16) & 0xFF);
        op->a = (int)(c >> 24);
    }
    if (fields & DRAW_SPRITE_HAS_TILE) {
        op->tile_x = run_float(&w);
        op->tile_y = run_float(&w);
        op->tile_w = run_float(&w);
        op->tile_h = run_float(&w);
    }
    if (fields & DRAW_SPRITE_HAS_SOURCE) {
        op->source_x = run_float(&w);
        op->source_y = run_float(&w);
        op->source_w = run_float(&w);
        op->source_h = run_float(&w);
    }
    if (fields & DRAW_SPRITE_HAS_ANCHOR) {
        op->angle_anchor_x = run_float(&w);
        op->angle_anchor_y = run_float(&w);
    }
    if (fields & DRAW_SPRITE_HAS_BLEND) {
        op->blend = run_blend(&w);
    }
    if (fields & DRAW_SPRITE_HAS_SCALE) {
        op->scale_enum = run_int(&w);
    }
    run_done(&w);
}

// Three words, two strings, eight words. An absent text becomes the empty string so that handlers
// need no NULL test; an absent font is passed on as NULL.
static void read_label(threadstream *s, draw_label_op *op)
{
    word_run head = take_words(s, 3);
    op->x = run_float(&head);
    op->y = run_float(&head);
    run_skip_reserved(&head);
    run_done(&head);
    op->text = read_text(s);
    if (!op->text) {
        op->text = "";
    }
    op->font = read_text(s);
    word_run tail = take_words(s, 8);
    op->size_enum = run_float(&tail);
    op->alignment = run_int(&tail);
    op->r = run_colour(&tail);
    op->g = run_colour(&tail);
    op->b = run_colour(&tail);
    op->a = run_colour(&tail);
    op->vertical_alignment = run_int(&tail);
    op->blend = run_blend(&tail);
    run_done(&tail);
}

// Nine items that the caller checks with a single test of s->failed. The target is NULL for a pass
// without one.
static void read_pass_header(threadstream *s, draw_pass_header *h)
{
    h->r = read_int(s);
    h->g = read_int(s);
    h->b = read_int(s);
    h->a = read_int(s);
    h->target = read_text(s);
    h->width = read_int(s);
    h->height = read_int(s);
    h->transient = read_int(s);
    h->clear = read_int(s);
}

static int upload_sizes_valid(int width, int height)
{
    // Shared by writer and reader, so an upload the writer accepts has a size the reader accepts.
    // The product is taken in 64 bits to keep it from overflowing.
    return width >= 1 && height >= 1 && width <= DRAW_PIXELS_MAX_SIDE && height <= DRAW_PIXELS_MAX_SIDE &&
           (Sint64)width * height <= DRAW_PIXELS_MAX_COUNT;
}

static int upload_pixels_valid(const char *name, int width, int height, const Uint8 *rgba, Sint32 len)
{
    // The byte count has to match exactly: 2 x 3 pixels need 24 bytes.
    return name && *name && rgba && upload_sizes_valid(width, height) && (Sint64)len == (Sint64)width * height * 4;
}

// Decides whether a pass's ops are read without being drawn. In normal mode nothing is skipped;
// repeat and older each add their own reason.
static int pass_skipped_by_mode(int mode, draw_pass_dest dest, int screenshot_flag, const draw_pass_header *h)
{
    if ((mode & DRAW_READ_REPEAT) && dest == draw_pass_target && !h->clear) {
        // A target that keeps its content got this pass's drawing once
        // already: running it again would blend it in once per frame.
        return 1;
    }
    if (!(mode & DRAW_READ_OLDER)) {
        return 0;
    }
    // An older stream's screen pass is drawn when a screenshot still waits for it and it is not
    // transient. With two plain screen passes and the flag set, the first goes to the screen, the
    // second to the canvas, and its second reading, with the flag cleared, is skipped.
    if (dest == draw_pass_screen) {
        return !(screenshot_flag && !h->transient);
    }
    return h->transient != 0;
}

// Reads one drawing op and hands it to its handler unless the pass is
// skipped; 0 when the stream ran out inside it.
template <typename Op>
static int read_drawing_op(threadstream *s, void (*read)(threadstream *, Op *),
                           void (*handler)(void *, const draw_pass_info *, const Op *), void *user,
                           const draw_pass_info *info)
{
    // The op is read whole before the skip test, since without a length in the stream its operands
    // are the one way to find the next op.
    Op op;
    read(s, &op);
    if (s->failed) {
        return 0;
    }
    if (!info->skipped && handler) {
        handler(user, info, &op);
    }
    return 1;
}

// Reads one pass, from its header to its end word; the canvas pass is read
// twice, the second time for its ordinary destination. Clears
// *screenshot_flag once the canvas is done with. 0 when the data ran out.
static int read_one_pass(threadstream *s, int mode, const draw_stream_handlers *h, void *user,
                         int index, int count, int *screenshot_flag)
{
    const Uint64 header_pos = s->read_pos;
    for (;;) {
        draw_pass_info info;
        memset(&info, 0, sizeof(info));
        read_pass_header(s, &info.header);
        if (s->failed) {
            return 0;
        }
        info.index = index;
        info.count = count;
        info.screenshot_flag = *screenshot_flag;
        if (*screenshot_flag && index == count - 1) {
            info.dest = draw_pass_canvas;
        } else if (info.header.target) {
            info.dest = draw_pass_target;
        } else {
            info.dest = draw_pass_screen;
        }
        info.skipped = pass_skipped_by_mode(mode, info.dest, *screenshot_flag, &info.header);

        const draw_pass_result res = h->pass_begin ? h->pass_begin(user, &info) : draw_pass_go;
        // The handler has no canvas: the flag is cleared and the same pass starts over for its
        // ordinary destination. pass_end is not called for the refused attempt. With the flag at 0
        // this cannot happen twice.
        if (res == draw_pass_no_canvas && info.dest == draw_pass_canvas) {
            *screenshot_flag = 0;
            s->read_pos = header_pos;
            continue;
        }
        // The pass is still read to its end word, and pass_end still follows.
        if (res == draw_pass_no_texture) {
            info.skipped = 1;
        }

        for (;;) {
            const int op = read_int(s);
            if (s->failed) {
                return 0;
            }
            if (op == draw_op_end_pass) {
                break;
            }
            int ok = 1;
            switch (op) {
            case draw_op_solid:
                ok = read_drawing_op(s, read_rect, h->solid, user, &info);
                break;
            case draw_op_border:
                ok = read_drawing_op(s, read_rect, h->border, user, &info);
                break;
            case draw_op_sprite:
                ok = read_drawing_op(s, read_sprite, h->sprite, user, &info);
                break;
            case draw_op_sprite_compact:
                ok = read_drawing_op(s, read_sprite_compact, h->sprite, user, &info);
                break;
            case draw_op_define_path:
                // Also in skipped passes: later passes' sprites may name it.
                read_define_path(s);
                ok = !s->failed;
                break;
            case draw_op_label:
                ok = read_drawing_op(s, read_label, h->label, user, &info);
                break;
            case draw_op_line:
                ok = read_drawing_op(s, read_line, h->line, user, &info);
                break;
            default:
                // Unknown words inside a pass are skipped one at a time.
                break;
            }
            if (!ok) {
                return 0;
            }
        }
        if (h->pass_end) {
            h->pass_end(user, &info);
        }
        if (info.dest == draw_pass_canvas) {
            // The canvas got the last pass; the same pass now goes on to its
            // ordinary destination.
            *screenshot_flag = 0;
            s->read_pos = header_pos;
            continue;
        }
        return 1;
    }
}

static int read_passes(threadstream *s, int mode, const draw_stream_handlers *h, void *user)
{
    draw_passes_op op;
    op.pass_count = read_int(s);
    op.screenshot_flag = read_int(s);
    if (s->failed) {
        return 0;
    }
    // passes_begin runs for a count below 1 too, while passes_end follows only when at least one
    // pass was read and the data did not run out; a handler cannot rely on the pair.
    if (h->passes_begin) {
        h->passes_begin(user, &op);
    }
    if (op.pass_count < 1) {
        return 1;
    }
    int flag = op.screenshot_flag != 0;
    for (int i = 0; i < op.pass_count; i++) {
        if (!read_one_pass(s, mode, h, user, i, op.pass_count, &flag)) {
            return 0;
        }
    }
    if (h->passes_end) {
        h->passes_end(user, &op);
    }
    return 1;
}

// Walks the stream from its start and hands each op to its handler; a handler left NULL is passed
// over. Operands are read first and the handler is called after the failure test, so it does not
// see a half-read op. Returns truncated when the data ran out and stopped at a word that is no
// top-level op.
draw_read_status draw_stream_read(threadstream *s, int mode, const draw_stream_handlers *h, void *user)
{
    static const draw_stream_handlers none = {};
    if (!s) {
        return draw_read_end;
    }
    if (!h) {
        h = &none;
    }
    // Repeating a stream draws it again but must not, say, open a URL again. The grid op is handed
    // on either way.
    const int perform_window_ops = !(mode & DRAW_READ_REPEAT);
    s->read_pos = 0;
    read_paths_begin();
    // Timestamp and format word: not checked.
    (void)threadstream_unpack_int(s);
    (void)threadstream_unpack_int(s);

    while (!threadstream_eos(s)) {
        const int op = read_int(s);
        // The test of s->failed also catches an op that ran out of data in the round before, so
        // its leftover words are not taken for ops.
        if (s->failed) {
            break;
        }
        switch (op) {
        case draw_op_nop:
            break;
        case draw_op_screenshot: {
            draw_screenshot_op shot;
            shot.path = threadstream_unpack_string(s, &shot.path_len);
            shot.x = read_float(s);
            shot.y = read_float(s);
            shot.w = read_float(s);
            shot.h = read_float(s);
            shot.tolerance = read_int(s);
            shot.r = read_colour(s);
            shot.g = read_colour(s);
            shot.b = read_colour(s);
            shot.a = read_colour(s);
            if (!s->failed && perform_window_ops && h->screenshot) {
                h->screenshot(user, &shot);
            }
            break;
        }
        case draw_op_set_grid: {
            draw_set_grid_op grid;
            grid.origin_x = read_float(s);
            grid.origin_y = read_float(s);
            grid.y_direction = read_int(s);
            if (!s->failed && h->set_grid) {
                h->set_grid(user, &grid);
            }
            break;
        }
        case draw_op_passes:
            if (!read_passes(s, mode, h, user)) {
                return draw_read_truncated;
            }
            break;
        case draw_op_unload_sprite:
        case draw_op_openurl:
        case draw_op_set_system_cursor: {
            const char *text = read_text(s);
            if (s->failed || !perform_window_ops) {
                break;
            }
            void (*fn)(void *, const char *) = op == draw_op_unload_sprite ? h->unload_sprite
                                               : op == draw_op_openurl     ? h->openurl
                                                                           : h->set_system_cursor;
            if (fn) {
                fn(user, text);
            }
            break;
        }
        case draw_op_show_cursor:
        case draw_op_fullscreen:
        case draw_op_mouse_grab: {
            const int value = read_int(s);
            if (s->failed || !perform_window_ops) {
                break;
            }
            void (*fn)(void *, int) = op == draw_op_show_cursor ? h->show_cursor
                                      : op == draw_op_fullscreen ? h->fullscreen
                                                                 : h->mouse_grab;
            if (fn) {
                fn(user, value);
            }
            break;
        }
        case draw_op_upload_pixels: {
            draw_upload_pixels_op up;
            up.name = read_text(s);
            up.width = read_int(s);
            up.height = read_int(s);
            Sint32 len = 0;
            up.rgba = (const Uint8 *)threadstream_unpack_buffer(s, &len);
            // An upload with a bad size, no name or a wrong byte count is passed over, and reading
            // goes on after it.
            if (!s->failed && perform_window_ops && h->upload_pixels &&
                upload_pixels_valid(up.name, up.width, up.height, up.rgba, len)) {
                h->upload_pixels(user, &up);
            }
            break;
        }
        case draw_op_set_cursor: {
            draw_set_cursor_op cursor;
            cursor.path = read_text(s);
            cursor.hot_x = read_int(s);
            cursor.hot_y = read_int(s);
            if (!s->failed && perform_window_ops && h->set_cursor) {
                h->set_cursor(user, &cursor);
            }
            break;
        }
        default:
            // Includes the in-pass ops: nothing after them can be trusted.
            return draw_read_stopped;
        }
    }
    return s->failed ? draw_read_truncated : draw_read_end;
}

// The walk of draw_stream_uploads: every top-level handler but the upload's
// marks the stream as holding another one-shot op; of the in-pass ops only
// sprites matter, for the names of the textures they show.
typedef struct one_shot_walk {
    int other;        // a one-shot op other than a redefinition
    int uploads;      // redefinitions seen
    int after_passes; // a passes op was read
    draw_upload_name_fn fn;
    void *user;
    std::unordered_set<std::string> *shown; // sprite paths read so far
    int last_path_id;                       // of the last sprite noted
} one_shot_walk;

static void one_shot_found(void *user) { ((one_shot_walk *)user)->other = 1; }
static void one_shot_screenshot(void *user, const draw_screenshot_op *) { one_shot_found(user); }
static void one_shot_set_grid(void *user, const draw_set_grid_op *) { one_shot_found(user); }
static void one_shot_text(void *user, const char *) { one_shot_found(user); }
static void one_shot_int(void *user, int) { one_shot_found(user); }
static void one_shot_set_cursor(void *user, const draw_set_cursor_op *) { one_shot_found(user); }

// Tells fn the name and whether no passes came before. Once a passes op was read, its sprites may
// have shown the older pixels, and this upload does not stand in for the earlier one.
static void one_shot_upload(void *user, const draw_upload_pixels_op *op)
{
    one_shot_walk *w = (one_shot_walk *)user;
    w->uploads++;
    if (w->fn) {
        w->fn(w->user, op->name, !w->after_passes);
    }
}

static void one_shot_passes(void *user, const draw_passes_op *op)
{
    ((one_shot_walk *)user)->after_passes = 1;
    // Same condition as in draw_stream_write_passes, where it sets the one-shot flag; the two have
    // to stay alike.
    if (op->screenshot_flag && op->pass_count > 0) {
        one_shot_found(user);
    }
}

static draw_pass_result one_shot_pass(void *user, const draw_pass_info *pass)
{
    // A lasting target that is not cleared builds on what it held, so leaving the pass out would
    // lose drawing. draw_stream_write_pass_header marks the same case.
    if (pass->dest == draw_pass_target && !pass->header.transient && !pass->header.clear) {
        one_shot_found(user);
    }
    return draw_pass_go;
}

static void one_shot_sprite(void *user, const draw_pass_info *, const draw_sprite_op *op)
{
    one_shot_walk *w = (one_shot_walk *)user;
    // A compact sprite naming the same path id as the last one adds nothing.
    if (op->path_id >= 0 && op->path_id == w->last_path_id) {
        return;
    }
    w->last_path_id = op->path_id;
    if (op->path) {
        w->shown->emplace(op->path);
    }
}

// Counts a target redrawn from a clear. This happens at the end of the pass, when the sprites
// inside it are in shown already: a pass that draws its own older content is then reported with 0.
static void one_shot_pass_end(void *user, const draw_pass_info *pass)
{
    one_shot_walk *w = (one_shot_walk *)user;
    if (pass->dest != draw_pass_target || pass->header.transient || !pass->header.clear || !pass->header.target) {
        return;
    }
    // The whole target is drawn anew; it stands for an older one only when
    // nothing in this stream showed the older content first (itself included).
    w->uploads++;
    if (w->fn) {
        w->fn(w->user, pass->header.target, w->shown->count(pass->header.target) == 0);
    }
}

// A stream begun by draw_stream_write_header has its flags kept by the writers, and three bits
// answer without a walk. Others are read through.
int draw_stream_one_shot(threadstream *s)
{
    if (s && (s->flags & DRAW_STREAM_WRITTEN_HERE)) {
        return (s->flags & (DRAW_STREAM_ONE_SHOT | DRAW_STREAM_UPLOADS | DRAW_STREAM_TARGET_PASSES)) ? 1 : 0;
    }
    return draw_stream_has_one_shot_ops(s);
}

// Passes walk_always so that the answer comes from the ops themselves and not from the flags.
int draw_stream_has_one_shot_ops(threadstream *s)
{
    int uploads = 0;
    const int other = draw_stream_uploads(s, NULL, NULL, &uploads, 1);
    return other || uploads > 0;
}

int draw_stream_uploads(threadstream *s, draw_upload_name_fn fn, void *user, int *uploads, int walk_always)
{
    static const draw_stream_handlers walk = [] {
        draw_stream_handlers h = {};
        h.screenshot = one_shot_screenshot;
        h.set_grid = one_shot_set_grid;
        h.unload_sprite = one_shot_text;
        h.show_cursor = one_shot_int;
        h.fullscreen = one_shot_int;
        h.openurl = one_shot_text;
        h.set_cursor = one_shot_set_cursor;
        h.set_system_cursor = one_shot_text;
        h.mouse_grab = one_shot_int;
        h.upload_pixels = one_shot_upload;
        h.passes_begin = one_shot_passes;
        h.pass_begin = one_shot_pass;
        h.sprite = one_shot_sprite;
        h.pass_end = one_shot_pass_end;
        return h;
    }();
    if (uploads) {
        *uploads = 0;
    }
    if (!s) {
        return 0;
    }
    const int noted = (s->flags & DRAW_STREAM_WRITTEN_HERE) && !walk_always;
    // With neither uploads nor redrawn targets noted there are no names to report, so the flags
    // answer alone.
    if (noted && !(s->flags & (DRAW_STREAM_UPLOADS | DRAW_STREAM_TARGET_PASSES))) {
        return (s->flags & DRAW_STREAM_ONE_SHOT) ? 1 : 0;
    }
    // Looking must not change the stream: a truncated one is still executed
    // as far as it goes.
    const Sint32 failed = s->failed;
    std::unordered_set<std::string> shown;
    one_shot_walk w = {0, 0, 0, fn, user, &shown, -1};
    draw_stream_read(s, DRAW_READ_NORMAL, &walk, &w);
    s->read_pos = 0;
    s->failed = failed;
    if (uploads) {
        *uploads = w.uploads;
    }
    return noted ? ((s->flags & DRAW_STREAM_ONE_SHOT) ? 1 : 0) : w.other;
}

// ---------------------------------------------------------------- writing

#define PUT(expr)       \
    do {                \
        if (!(expr)) {  \
            return 0;   \
        }               \
    } while (0)

static int writable(const threadstream *s)
{
    return s && !s->failed;
}

// Used where four channels share a word: an unclamped 300 would spill into the next channel's
// byte.
static Uint8 clamp_colour(int v)
{
    return (Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The fixed operand words of a drawing op, gathered here and appended with
// one growth check: every primitive of a tick goes through these writers.
typedef struct word_batch {
    // Room for the largest batch, the 26 operand words of a full sprite; a compact one takes 21 at
    // most, op word included.
    Uint32 words[32];
    int count;
} word_batch;

static void batch_int(word_batch *b, Sint32 v)
{
    SDL_assert(b->count < (int)SDL_arraysize(b->words));
    memcpy(&b->words[b->count++], &v, 4);
}

static void batch_float(word_batch *b, float v)
{
    SDL_assert(b->count < (int)SDL_arraysize(b->words));
    memcpy(&b->words[b->count++], &v, 4);
}

static int put_batch(threadstream *s, const word_batch *b)
{
    const Uint64 bytes = (Uint64)b->count * 4;
    // Space is claimed before anything is copied, so a refusal leaves none of the batch in the
    // stream. The address is formed after the claim because growing may move the data.
    if (!threadstream_claim_space(s, bytes)) {
        return 0;
    }
    memcpy(s->data + s->length, b->words, (size_t)bytes);
    s->length += bytes;
    return 1;
}

int draw_stream_write_header(threadstream *s)
{
    PUT(writable(s));
    // Taken before the words are packed. The mark is set on an empty stream alone, since flags
    // cannot vouch for ops that were there before.
    const int fresh = s->length == 0;
    PUT(threadstream_pack_int(s, 0));
    PUT(threadstream_pack_int(s, DRAW_STREAM_FORMAT));
    if (fresh) {
        s->flags |= DRAW_STREAM_WRITTEN_HERE;
    }
    return 1;
}

// The op being written is one whose effect a later stream does not redo.
static void note_one_shot(threadstream *s)
{
    if (s) {
        s->flags |= DRAW_STREAM_ONE_SHOT;
    }
}

Uint32 draw_stream_timestamp_now(void)
{
    const Uint32 base = renderstream_tick_offset();
    // Unsigned subtraction stays right when the tick counter wraps: 10 - 4294967290 gives 16.
    return SDL_GetTicks() - base;
}

int draw_stream_set_timestamp(threadstream *s, Uint32 ms)
{
    // The timestamp is the first word, so the 8 header bytes must be written already.
    PUT(writable(s) && s->length >= 8);
    memcpy(s->data, &ms, 4);
    return 1;
}

static int write_op(threadstream *s, draw_op op)
{
    return threadstream_pack_int(s, (Sint32)op);
}

// A top-level op other than the passes: all of them are one-shot.
static int write_top_op(threadstream *s, draw_op op)
{
    PUT(write_op(s, op));
    note_one_shot(s);
    return 1;
}

// Goes around write_top_op, as a nop has no effect that would make the stream one-shot.
int draw_stream_write_nop(threadstream *s)
{
    return write_op(s, draw_op_nop);
}

int draw_stream_write_screenshot(threadstream *s, const char *path, float x, float y, float w, float h,
                                 int tolerance, int r, int g, int b, int a)
{
    PUT(write_top_op(s, draw_op_screenshot));
    PUT(threadstream_pack_string(s, path));
    PUT(threadstream_pack_float(s, x));
    PUT(threadstream_pack_float(s, y));
    PUT(threadstream_pack_float(s, w));
    PUT(threadstream_pack_float(s, h));
    PUT(threadstream_pack_int(s, tolerance));
    PUT(threadstream_pack_int(s, r));
    PUT(threadstream_pack_int(s, g));
    PUT(threadstream_pack_int(s, b));
    PUT(threadstream_pack_int(s, a));
    return 1;
}

int draw_stream_write_set_grid(threadstream *s, float origin_x, float origin_y, int y_direction)
{
    PUT(write_top_op(s, draw_op_set_grid));
    PUT(threadstream_pack_float(s, origin_x));
    PUT(threadstream_pack_float(s, origin_y));
    PUT(threadstream_pack_int(s, y_direction));
    return 1;
}

static int write_text_op(threadstream *s, draw_op op, const char *text)
{
    PUT(write_top_op(s, op));
    PUT(threadstream_pack_string(s, text));
    return 1;
}

static int write_int_op(threadstream *s, draw_op op, int value)
{
    PUT(write_top_op(s, op));
    PUT(threadstream_pack_int(s, value));
    return 1;
}

int draw_stream_write_unload_sprite(threadstream *s, const char *path)
{
    return write_text_op(s, draw_op_unload_sprite, path);
}

int draw_stream_write_show_cursor(threadstream *s, int show)
{
    return write_int_op(s, draw_op_show_cursor, show);
}

int draw_stream_write_fullscreen(threadstream *s, int on)
{
    return write_int_op(s, draw_op_fullscreen, on);
}

int draw_stream_write_openurl(threadstream *s, const char *url)
{
    return write_text_op(s, draw_op_openurl, url);
}

int draw_stream_write_set_cursor(threadstream *s, const char *path, int hot_x, int hot_y)
{
    PUT(write_top_op(s, draw_op_set_cursor));
    PUT(threadstream_pack_string(s, path));
    PUT(threadstream_pack_int(s, hot_x));
    PUT(threadstream_pack_int(s, hot_y));
    return 1;
}

int draw_stream_write_set_system_cursor(threadstream *s, const char *name)
{
    return write_text_op(s, draw_op_set_system_cursor, name);
}

int draw_stream_write_mouse_grab(threadstream *s, int mode)
{
    return write_int_op(s, draw_op_mouse_grab, mode);
}

// Appends the op with its pixels zeroed and returns where the caller is to write them, width *
// height * 4 bytes. The pointer holds until the stream grows next. NULL when the size is refused
// or there is no room.
Uint8 *draw_stream_write_upload_pixels(threadstream *s, const char *name, int width, int height)
{
    if (!writable(s) || !upload_sizes_valid(width, height)) {
        return NULL;
    }
    const Uint64 bytes = (Uint64)width * (Uint64)height * 4;
    // One claim for the whole op, so the returned pointer stays valid.
    const Uint64 name_item = name ? ((4 + (Uint64)strlen(name) + 1 + 3) & ~(Uint64)3) : 4;
    // Length word, bytes, a NUL and zeros up to a multiple of 4. For a 2 x 3 image named "ab" the
    // pixel item is 32 bytes and the name item 8; with 4 for the op and 8 for the sizes the claim
    // is 52.
    const Uint64 pixel_item = (4 + bytes + 1 + 3) & ~(Uint64)3;
    if (!threadstream_claim_space(s, 4 + name_item + 8 + pixel_item)) {
        return NULL;
    }
    // Noted apart from the other one-shot ops: a newer upload of the same
    // name replaces it.
    s->flags |= DRAW_STREAM_UPLOADS;
    if (!write_op(s, draw_op_upload_pixels) || !threadstream_pack_string(s, name) ||
        !threadstream_pack_int(s, width) || !threadstream_pack_int(s, height)) {
        return NULL;
    }
    const Sint32 len = (Sint32)bytes;
    // Builds by hand the item threadstream_unpack_buffer expects, since the pixels do not exist
    // yet. The memset also covers the NUL and the padding.
    Uint8 *at = s->data + s->length;
    memcpy(at, &len, 4);
    memset(at + 4, 0, (size_t)(pixel_item - 4));
    s->length += pixel_item;
    return at + 4;
}

int draw_stream_write_passes(threadstream *s, int pass_count, int screenshot_flag)
{
    PUT(write_op(s, draw_op_passes));
    if (screenshot_flag && pass_count > 0) {
        note_one_shot(s);
    }
    PUT(threadstream_pack_int(s, pass_count));
    PUT(threadstream_pack_int(s, screenshot_flag));
    return 1;
}

int draw_stream_write_pass_header(threadstream *s, int r, int g, int b, int a, const char *target,
                                  int width, int height, int transient, int clear)
{
    PUT(threadstream_pack_int(s, r));
    PUT(threadstream_pack_int(s, g));
    PUT(threadstream_pack_int(s, b));
    PUT(threadstream_pack_int(s, a));
    PUT(threadstream_pack_string(s, target));
    PUT(threadstream_pack_int(s, width));
    PUT(threadstream_pack_int(s, height));
    PUT(threadstream_pack_int(s, transient));
    PUT(threadstream_pack_int(s, clear));
    if (target && !transient) {
        if (clear) {
            s->flags |= DRAW_STREAM_TARGET_PASSES; // redrawn whole: a newer stream may redo it
        } else {
            note_one_shot(s); // a target that keeps what this pass draws into it
        }
    }
    return 1;
}

int draw_stream_write_end_pass(threadstream *s)
{
    return write_op(s, draw_op_end_pass);
}

// Op word and ten operands in one batch of 11; solid, border and line differ in the op word alone,
// and read_rect takes the ten.
static int write_rect_op(threadstream *s, draw_op op, float x, float y, float w, float h,
                         int r, int g, int b, int a, int blend)
{
    word_batch words = {};
    batch_int(&words, (Sint32)op);
    batch_float(&words, x);
    batch_float(&words, y);
    batch_int(&words, 0);
    batch_float(&words, w);
    batch_float(&words, h);
    batch_int(&words, r);
    batch_int(&words, g);
    batch_int(&words, b);
    batch_int(&words, a);
    batch_int(&words, blend);
    return put_batch(s, &words);
}

int draw_stream_write_solid(threadstream *s, float x, float y, float w, float h,
                            int r, int g, int b, int a, int blend)
{
    return write_rect_op(s, draw_op_solid, x, y, w, h, r, g, b, a, blend);
}

int draw_stream_write_border(threadstream *s, float x, float y, float w, float h,
                             int r, int g, int b, int a, int blend)
{
    return write_rect_op(s, draw_op_border, x, y, w, h, r, g, b, a, blend);
}

int draw_stream_write_line(threadstream *s, float x, float y, float x2, float y2,
                           int r, int g, int b, int a, int blend)
{
    // Same operand shape as a rectangle, with the end point in place of the size.
    return write_rect_op(s, draw_op_line, x, y, x2, y2, r, g, b, a, blend);
}

int draw_stream_write_label(threadstream *s, float x, float y, const char *text, const char *font,
                            float size_enum, int alignment, int r, int g, int b, int a,
                            int vertical_alignment, int blend)
{
    const size_t text_len = text ? strlen(text) : 0;
    const size_t font_len = font ? strlen(font) : 0;
    // The length word is a signed 32-bit number. A longer text marks the stream failed, so
    // writable refuses it from then on.
    if (text_len > (size_t)SDL_MAX_SINT32 || font_len > (size_t)SDL_MAX_SINT32) {
        if (writable(s)) {
            s->failed = 1;
            SDL_SetError("threadstream: text of a label is too long to pack");
        }
        return 0;
    }
    return draw_stream_write_label_len(s, x, y, text ? text : "", (Sint32)text_len, font,
                                       font ? (Sint32)font_len : -1, size_enum, alignment, r, g, b, a,
                                       vertical_alignment, blend);
}

// Bytes of a string item of len bytes (absent: negative len): the length
// word, the bytes, a NUL and zeros to the next multiple of 4.
static Uint64 text_item_bytes(Sint32 len)
{
    // 3 bytes of text take 4 + 3 + 1 = 8; 4 bytes take 9, padded to 12.
    return len < 0 ? 4 : (4 + (Uint64)len + 1 + 3) & ~(Uint64)3;
}

// Writes one item and returns the address just behind it; the caller must have claimed
// text_item_bytes(len) for it. Absent text is a lone length word of -1, which differs from empty
// text with length 0.
static Uint8 *put_text_item(Uint8 *at, const char *bytes, Sint32 len)
{
    const Sint32 word = len < 0 ? -1 : len;
    memcpy(at, &word, 4);
    if (len < 0) {
        return at + 4;
    }
    const Uint64 item = text_item_bytes(len);
    memcpy(at + 4, bytes, (size_t)len);
    memset(at + 4 + len, 0, (size_t)(item - 4 - (Uint64)len));
    return at + item;
}

int draw_stream_write_label_len(threadstream *s, float x, float y, const char *text, Sint32 text_len,
                                const char *font, Sint32 font_len, float size_enum, int alignment, int r, int g,
                                int b, int a, int vertical_alignment, int blend)
{
    if (!text || text_len < 0) {
        text = "";
        text_len = 0;
    }
    if (!font) {
        font_len = -1;
    }
    // One claim for the whole op: labels come by the thousand.
    const Uint64 bytes = 16 + text_item_bytes(text_len) + text_item_bytes(font_len) + 32;
    // 16 bytes are the op, x, y and a reserved word, 32 the size and the seven integers of tail.
    // With "abc" and no font the claim is 16 + 8 + 4 + 32 = 60.
    PUT(threadstream_claim_space(s, bytes));
    Uint8 *at = s->data + s->length;
    const Sint32 op = draw_op_label, reserved = 0;
    memcpy(at, &op, 4);
    memcpy(at + 4, &x, 4);
    memcpy(at + 8, &y, 4);
    memcpy(at + 12, &reserved, 4);
    at = put_text_item(at + 16, text, text_len);
    at = put_text_item(at, font, font_len);
    const Sint32 tail[7] = {alignment, r, g, b, a, vertical_alignment, blend};
    memcpy(at, &size_enum, 4);
    memcpy(at + 4, tail, sizeof(tail));
    s->length += bytes;
    return 1;
}

// Everything of a sprite after its path.
static int write_sprite_operands(threadstream *s, const draw_sprite_op *op)
{
    word_batch words = {};
    batch_float(&words, op->x);
    batch_float(&words, op->y);
    batch_int(&words, 0);
    batch_float(&words, op->w);
    batch_float(&words, op->h);
    batch_int(&words, 0);
    batch_int(&words, 0);
    batch_float(&words, op->angle);
    batch_int(&words, op->r);
    batch_int(&words, op->g);
    batch_int(&words, op->b);
    batch_int(&words, op->a);
    batch_float(&words, op->tile_x);
    batch_float(&words, op->tile_y);
    batch_float(&words, op->tile_w);
    batch_float(&words, op->tile_h);
    batch_float(&words, op->source_x);
    batch_float(&words, op->source_y);
    batch_float(&words, op->source_w);
    batch_float(&words, op->source_h);
    batch_int(&words, op->flip_horizontally);
    batch_int(&words, op->flip_vertically);
    batch_float(&words, op->angle_anchor_x);
    batch_float(&words, op->angle_anchor_y);
    batch_int(&words, op->blend);
    batch_int(&words, op->scale_enum);
    return put_batch(s, &words);
}

int draw_stream_write_sprite(threadstream *s, const draw_sprite_op *op)
{
    PUT(op);
    PUT(write_op(s, draw_op_sprite));
    PUT(threadstream_pack_string(s, op->path));
    return write_sprite_operands(s, op);
}

// For a path that is given by length and need not end in a NUL. The op word is the full sprite's,
// so read_sprite reads this form too.
int draw_stream_write_sprite_len(threadstream *s, const draw_sprite_op *op, Sint32 path_len)
{
    PUT(op);
    PUT(write_op(s, draw_op_sprite));
    PUT(threadstream_pack_buffer(s, op->path, path_len));
    return write_sprite_operands(s, op);
}

// The paths the current stream defined, by their bytes: where each sits in
// the stream and its id. One table, for the stream its serial names; a
// stream that became shorter than what the table saw (cut back by its
// writer) starts afresh.
#define PATH_SLOTS (DRAW_PATH_IDS_MAX * 2)
// A hash table with open addressing and twice as many slots as ids, so there is an empty slot for
// a search to end at. It stores offsets, not pointers, because the stream's data may move as it
// grows. One static table without a lock serves one writing thread at a time.
static struct {
    Uint32 serial;
    Uint64 length_seen;
    int count;
    int last;   // slot of the path found or defined last, -1 for none
    struct {
        Uint32 hash;
        Sint32 id; // -1: empty
        Uint64 offset;
        Sint32 len;
    } slot[PATH_SLOTS];
} paths = {0, 0, 0, -1, {}};

static void paths_reset(threadstream *s)
{
    paths.serial = s ? s->serial : 0;
    paths.length_seen = s ? s->length : 0;
    paths.count = 0;
    paths.last = -1;
    for (int i = 0; i < PATH_SLOTS; i++) {
        paths.slot[i].id = -1;
    }
}

// After this a path is defined anew at its next use, and ids count from 0 again.
void draw_stream_forget_paths(threadstream *s)
{
    paths_reset(s);
}

// Called when a path enters the table, so once per path until the table is reset, and not for
// paths written in full.
static draw_stream_path_hook path_hook = NULL;

void draw_stream_set_path_hook(draw_stream_path_hook hook)
{
    path_hook = hook;
}

// The id of the path in this stream, defining it first when new; -1 when
// the stream has as many as it may.
static int path_id(threadstream *s, const char *bytes, Sint32 len)
{
    // Another stream, or one cut back below the length last seen, may no longer hold the
    // definitions the table points to. With 400 bytes seen, a stream of 300 starts afresh.
    if (paths.serial != s->serial || s->length < paths.length_seen) {
        paths_reset(s);
    }
    // Runs of sprites share their path: the last one is compared first.
    if (paths.last >= 0 && paths.slot[paths.last].len == len &&
        memcmp(s->data + paths.slot[paths.last].offset, bytes, (size_t)len) == 0) {
        return paths.slot[paths.last].id;
    }
    const Uint32 h = text_hash(bytes, (size_t)len);
    Uint32 i = h & (PATH_SLOTS - 1);
    // Walks on from the hash's slot until the path or an empty slot turns up; in the second case i
    // is the place for the new entry. Equal hashes are not enough, so the length and the bytes in
    // the stream are compared too.
    for (; paths.slot[i].id >= 0; i = (i + 1) & (PATH_SLOTS - 1)) {
        if (paths.slot[i].hash == h && paths.slot[i].len == len &&
            paths.slot[i].offset + (Uint64)len <= s->length &&
            SDL_memcmp(s->data + paths.slot[i].offset, bytes, (size_t)len) == 0) {
            paths.last = (int)i;
            return paths.slot[i].id;
        }
    }
    // -1 sends the caller to the full form, while the -2 below says that the stream could not take
    // the definition and the sprite must be given up.
    if (paths.count >= DRAW_PATH_IDS_MAX) {
        return -1;
    }
    const int id = paths.count;
    if (!write_op(s, draw_op_define_path) || !threadstream_pack_int(s, id)) {
        return -2;
    }
    // Position of the path's bytes behind the item's length word, worked out before the append:
    // with length 100 now, they start at 104.
    const Uint64 offset = s->length + 4;
    if (!threadstream_pack_buffer(s, bytes, len)) {
        return -2;
    }
    // The entry is made after the definition is in the stream, so a failed append leaves no id
    // without a path.
    paths.slot[i].hash = h;
    paths.slot[i].id = id;
    paths.slot[i].offset = offset;
    paths.slot[i].len = len;
    paths.count++;
    paths.last = (int)i;
    if (path_hook) {
        path_hook(bytes, len);
    }
    return id;
}

// A tile or source rectangle unless it is the whole image (0, 0, -1, -1):
// the field bit when written, else 0.
static int batch_texture_rect(word_batch *words, float x, float y, float w, float h, int field)
{
    if (x == 0.0f && y == 0.0f && w == -1.0f && h == -1.0f) {
        return 0;
    }
    batch_float(words, x);
    batch_float(words, y);
    batch_float(words, w);
    batch_float(words, h);
    return field;
}

// Defines the path if need be, which puts the definition ahead of the sprite as the reader needs
// it, then appends 7 to 21 words: seven fixed ones and the fields that differ from the defaults. A
// NULL path is sent as id -1.
int draw_stream_write_sprite_compact(threadstream *s, const draw_sprite_op *op, const char *path, Sint32 path_len)
{
    PUT(op && writable(s));
    int id = -1;
    if (path) {
        id = path_id(s, path, path_len);
        if (id == -2) {
            return 0;
        }
        if (id < 0) {
            // More paths than a stream numbers: this one in full.
            draw_sprite_op full = *op;
            full.path = path;
            return draw_stream_write_sprite_len(s, &full, path_len);
        }
    }
    int fields = 0;
    word_batch words = {};
    batch_int(&words, draw_op_sprite_compact);
    batch_int(&words, id);
    batch_int(&words, 0); // the fields, filled in below
    batch_float(&words, op->x);
    batch_float(&words, op->y);
    batch_float(&words, op->w);
    batch_float(&words, op->h);
    // From here on the order of the appends is the order read_sprite_compact reads in, and each
    // default tested is the one draw_sprite_op_init sets.
    if (op->angle != 0.0f) {
        fields |= DRAW_SPRITE_HAS_ANGLE;
        batch_float(&words, op->angle);
    }
    // One changed channel sends all four, packed into a word: 255, 0, 0, 128 becomes 0x800000FF.
    if (op->r != 255 || op->g != 255 || op->b != 255 || op->a != 255) {
        fields |= DRAW_SPRITE_HAS_COLOUR;
        const Uint32 c = (Uint32)clamp_colour(op->r) | (Uint32)clamp_colour(op->g) << 8 |
                         (Uint32)clamp_colour(op->b) << 16 | (Uint32)clamp_colour(op->a) << 24;
        batch_int(&words, (Sint32)c);
    }
    fields |= batch_texture_rect(&words, op->tile_x, op->tile_y, op->tile_w, op->tile_h, DRAW_SPRITE_HAS_TILE);
    fields |= batch_texture_rect(&words, op->source_x, op->source_y, op->source_w, op->source_h,
                                 DRAW_SPRITE_HAS_SOURCE);
    if (op->flip_horizontally) {
        fields |= DRAW_SPRITE_FLIP_H;
    }
    if (op->flip_vertically) {
        fields |= DRAW_SPRITE_FLIP_V;
    }
    if (op->angle_anchor_x != 0.5f || op->angle_anchor_y != 0.5f) {
        fields |= DRAW_SPRITE_HAS_ANCHOR;
        batch_float(&words, op->angle_anchor_x);
        batch_float(&words, op->angle_anchor_y);
    }
    if (op->blend != DRAW_BLEND_ALPHA) {
        fields |= DRAW_SPRITE_HAS_BLEND;
        batch_int(&words, op->blend);
    }
    if (op->scale_enum != 100) {
        fields |= DRAW_SPRITE_HAS_SCALE;
        batch_int(&words, op->scale_enum);
    }
    words.words[2] = (Uint32)fields;
    PUT(put_batch(s, &words));
    // Lets path_id notice when the writer cuts the stream back later.
    paths.length_seen = s->length;
    return 1;
}

// The short way for a sprite with nothing but a place and a size: 28 bytes with no optional
// fields, read back by read_sprite_compact. Unlike the general writer it requires a path.
int draw_stream_write_sprite_rect(threadstream *s, const char *path, Sint32 path_len, float x, float y, float w,
                                  float h)
{
    PUT(path && writable(s));
    const int id = path_id(s, path, path_len);
    if (id == -2) {
        return 0;
    }
    // Out of ids: the general writer gets the same -1 and writes the path in full.
    if (id < 0) {
        draw_sprite_op op;
        draw_sprite_op_init(&op);
        op.path = NULL;
        op.x = x;
        op.y = y;
        op.w = w;
        op.h = h;
        return draw_stream_write_sprite_compact(s, &op, path, path_len);
    }
    const Uint32 head[3] = {(Uint32)draw_op_sprite_compact, (Uint32)id, 0};
    const float rect[4] = {x, y, w, h};
    PUT(threadstream_claim_space(s, sizeof(head) + sizeof(rect)));
    memcpy(s->data + s->length, head, sizeof(head));
    memcpy(s->data + s->length + sizeof(head), rect, sizeof(rect));
    s->length += sizeof(head) + sizeof(rect);
    paths.length_seen = s->length;
    return 1;
}

// Appends ready-made ops without looking into them, so flags has to tell what they contain; the
// one-shot and upload bits are taken over. Zero bytes are accepted and take over no flag.
int draw_stream_copy_ops(threadstream *s, const Uint8 *bytes, size_t len, Uint32 flags)
{
    PUT(writable(s));
    if (len == 0) {
        return 1;
    }
    PUT(threadstream_claim_space(s, (Uint64)len));
    SDL_memcpy(s->data + s->length, bytes, len);
    s->length += len;
    if (flags & DRAW_STREAM_ONE_SHOT) {
        note_one_shot(s);
    }
    s->flags |= flags & DRAW_STREAM_UPLOADS;
    return 1;
}

void draw_sprite_op_init(draw_sprite_op *op)
{
    if (!op) {
        return;
    }
    // Zero serves as the default for position, size, angle and flips; a tile or source size of -1
    // stands for the whole image. Changing a default here changes what a compact sprite means when
    // it leaves the field out, so the writer's tests must follow.
    memset(op, 0, sizeof(*op));
    op->path = "pixel";
    op->r = op->g = op->b = op->a = 255;
    op->tile_w = op->tile_h = -1.0f;
    op->source_w = op->source_h = -1.0f;
    op->angle_anchor_x = op->angle_anchor_y = 0.5f;
    op->blend = DRAW_BLEND_ALPHA;
    op->scale_enum = 100;
    op->path_id = -1;
}
