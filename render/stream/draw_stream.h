// Draw streams: one tick's drawing and window commands, written by the
// simulation thread and walked by the render thread. A stream is two header
// words (timestamp, then the constant 1) followed by draw_op words, each
// followed by its operands.
#pragma once
#include <SDL.h>

#include "render/stream/threadstream.h"

typedef enum draw_op {
    draw_op_nop = 0,
    draw_op_solid = 1,
    draw_op_sprite = 2,
    draw_op_label = 3,
    draw_op_line = 4,
    draw_op_border = 5,
    draw_op_screenshot = 6,
    draw_op_set_grid = 7,
    draw_op_passes = 8,
    draw_op_end_pass = 9,
    draw_op_unload_sprite = 10,
    draw_op_show_cursor = 11,
    draw_op_fullscreen = 12,
    draw_op_openurl = 14,
    draw_op_set_cursor = 15,
    draw_op_set_system_cursor = 16,
    draw_op_mouse_grab = 18,
    // Engine extension: the pixels of a game-filled pixel array, uploaded
    // as the texture of its name before the passes that draw it.
    draw_op_upload_pixels = 19,
    // Engine extensions inside passes: a text the following compact sprites
    // name by number, and a sprite that carries only what differs from the
    // defaults (draw_op_sprite's operands, see below).
    draw_op_define_path = 20,
    draw_op_sprite_compact = 21,
} draw_op;

// draw_op_define_path: I id; S path. From here on, compact sprites of id
// draw that path, until id is defined again. Ids run from 0 below
// DRAW_PATH_IDS_MAX; an undefined id draws as an absent path.
#define DRAW_PATH_IDS_MAX 4096

// draw_op_sprite_compact: I path id (-1: no path); I fields; F x; F y; F w;
// F h; then, in this order, only the operands whose field bit is set:
// F angle (else 0); I colour as bytes r, g, b, a from the low end, each
// 0-255 (else 255 each); F tile_x, tile_y, tile_w, tile_h (else 0, 0, -1,
// -1); F source_x, source_y, source_w, source_h (likewise); F
// angle_anchor_x, angle_anchor_y (else 0.5 each); I blend (else 1); I
// scale_enum (else 100). The two flips are bits of their own, without an
// operand.
enum {
    DRAW_SPRITE_HAS_ANGLE = 1 << 0,
    DRAW_SPRITE_HAS_COLOUR = 1 << 1,
    DRAW_SPRITE_HAS_TILE = 1 << 2,
    DRAW_SPRITE_HAS_SOURCE = 1 << 3,
    DRAW_SPRITE_FLIP_H = 1 << 4,
    DRAW_SPRITE_FLIP_V = 1 << 5,
    DRAW_SPRITE_HAS_ANCHOR = 1 << 6,
    DRAW_SPRITE_HAS_BLEND = 1 << 7,
    DRAW_SPRITE_HAS_SCALE = 1 << 8,
};

// What the writers note in a stream's flags: its header came from
// draw_stream_write_header (so every op since went through these writers),
// and it holds an op whose effect a later stream does not redo (see
// draw_stream_has_one_shot_ops).
enum {
    DRAW_STREAM_WRITTEN_HERE = 1 << 0,
    DRAW_STREAM_ONE_SHOT = 1 << 1, // one other than a pixel upload
    DRAW_STREAM_UPLOADS = 1 << 2,  // it uploads pixels
    // it clears and draws a render target that keeps its content: like an
    // upload, a newer stream doing the same makes it redundant
    DRAW_STREAM_TARGET_PASSES = 1 << 3,
};

// The second header word.
#define DRAW_STREAM_FORMAT 1

// Blend indices of the drawing ops; the reader turns any other value into
// DRAW_BLEND_ALPHA.
enum {
    DRAW_BLEND_NONE = 0,
    DRAW_BLEND_ALPHA = 1,
    DRAW_BLEND_ADD = 2,
    DRAW_BLEND_MOD = 3,
    DRAW_BLEND_MUL = 4,
};

// Operand records. Texts point into the stream and stay valid while the
// reader owns it; NULL stands for an absent text.

typedef struct draw_screenshot_op {
    const char *path;
    float x, y, w, h;
    int tolerance;
    int r, g, b, a;     // clamped to 0-255 by the reader
    Sint32 path_len;    // bytes of path as written (more than strlen when it holds a NUL)
} draw_screenshot_op;

// draw_op_upload_pixels: S name; I width; I height; then the pixels as one
// string item of width * height * 4 bytes, R, G, B, A per pixel, rows from
// the top. The reader performs it only for a non-empty name, sizes from 1 to
// DRAW_PIXELS_MAX_SIDE with at most DRAW_PIXELS_MAX_COUNT pixels, and a
// pixel item of exactly the right length; it is not repeated when the kept
// stream is drawn again.
#define DRAW_PIXELS_MAX_SIDE 16384
#define DRAW_PIXELS_MAX_COUNT ((Sint64)4096 * 4096)

typedef struct draw_upload_pixels_op {
    const char *name;
    int width, height;
    const Uint8 *rgba;  // width * height * 4 bytes inside the stream
} draw_upload_pixels_op;

typedef struct draw_set_grid_op {
    float origin_x, origin_y;
    int y_direction;
} draw_set_grid_op;

typedef struct draw_set_cursor_op {
    const char *path;   // NULL: the default cursor
    int hot_x, hot_y;
} draw_set_cursor_op;

typedef struct draw_passes_op {
    int pass_count;
    int screenshot_flag;
} draw_passes_op;

typedef struct draw_pass_header {
    int r, g, b, a;     // as written: the executor takes low 8 bits or clamps
    const char *target; // NULL: the screen
    int width, height;
    int transient;
    int clear;
} draw_pass_header;

// Solid and border.
typedef struct draw_rect_op {
    float x, y, w, h;
    int r, g, b, a;     // clamped to 0-255 by the reader
    int blend;          // 0-4 after reading
} draw_rect_op;

typedef struct draw_line_op {
    float x, y, x2, y2;
    int r, g, b, a;
    int blend;
} draw_line_op;

typedef struct draw_sprite_op {
    const char *path;
    float x, y, w, h;
    float angle;
    int r, g, b, a;
    float tile_x, tile_y, tile_w, tile_h;         // -1: to the image's edge
    float source_x, source_y, source_w, source_h; // -1: to the image's edge
    int flip_horizontally, flip_vertically;
    float angle_anchor_x, angle_anchor_y;
    int blend;
    int scale_enum;
    // Reader only: the id a compact sprite named its path by (the same id
    // and path pointer mean the same path for the rest of the read), -1 for
    // a path written in full. Writers ignore it.
    int path_id;
} draw_sprite_op;

typedef struct draw_label_op {
    float x, y;
    const char *text;   // never NULL after reading
    const char *font;   // NULL: the default font
    float size_enum;
    int alignment;
    int r, g, b, a;
    int vertical_alignment;
    int blend;
} draw_label_op;

// Where a pass draws, as the reader classifies it: the last pass of a
// passes op flagged for a screenshot goes to the screenshot canvas, a pass
// naming a target to that render target, any other to the screen.
typedef enum draw_pass_dest {
    draw_pass_screen = 0,
    draw_pass_target = 1,
    draw_pass_canvas = 2,
} draw_pass_dest;

typedef struct draw_pass_info {
    int index;              // 0 for the first pass
    int count;              // pass_count of the op
    int screenshot_flag;    // current flag: dropped after the canvas pass
    draw_pass_dest dest;
    int skipped;            // read through without drawing
    draw_pass_header header;
} draw_pass_info;

// What the executor answers when a pass begins.
typedef enum draw_pass_result {
    draw_pass_go = 0,         // destination ready
    draw_pass_no_texture = 1, // no texture for the destination: read the pass through
    draw_pass_no_canvas = 2,  // the canvas cannot be had: drop the screenshot flag
                              // and read this pass again as an ordinary one
} draw_pass_result;

// Reader modes; both may be combined.
enum {
    DRAW_READ_NORMAL = 0,
    // A stream superseded in the same frame: its screen passes draw only when
    // the op is flagged for a screenshot and the pass is not transient; other
    // passes are skipped when transient.
    DRAW_READ_OLDER = 1,
    // The kept stream drawn again: only the grid and the passes are performed,
    // and the passes into render targets that keep their content (clear 0)
    // are skipped, since they drew once already.
    DRAW_READ_REPEAT = 2,
};

// Callbacks of one walk; any may be NULL. Top-level callbacks run only for
// ops the mode performs, after all their operands were read. pass_begin runs
// for every pass header read (skipped passes included, with skipped set);
// the in-pass callbacks only for passes that are not skipped; pass_end when
// the pass's end word is read, with the same info (pass_begin that answered
// draw_pass_no_canvas gets no pass_end: the pass begins again). passes_end
// runs after the last pass of a passes op that was read to its end.
typedef struct draw_stream_handlers {
    void (*screenshot)(void *user, const draw_screenshot_op *op);
    void (*set_grid)(void *user, const draw_set_grid_op *op);
    void (*unload_sprite)(void *user, const char *path);
    void (*show_cursor)(void *user, int show);
    void (*fullscreen)(void *user, int on);
    void (*openurl)(void *user, const char *url);
    void (*set_cursor)(void *user, const draw_set_cursor_op *op);
    void (*set_system_cursor)(void *user, const char *name);
    void (*mouse_grab)(void *user, int mode);
    void (*upload_pixels)(void *user, const draw_upload_pixels_op *op);

    void (*passes_begin)(void *user, const draw_passes_op *op);
    draw_pass_result (*pass_begin)(void *user, const draw_pass_info *pass);
    void (*solid)(void *user, const draw_pass_info *pass, const draw_rect_op *op);
    void (*sprite)(void *user, const draw_pass_info *pass, const draw_sprite_op *op);
    void (*label)(void *user, const draw_pass_info *pass, const draw_label_op *op);
    void (*line)(void *user, const draw_pass_info *pass, const draw_line_op *op);
    void (*border)(void *user, const draw_pass_info *pass, const draw_rect_op *op);
    void (*pass_end)(void *user, const draw_pass_info *pass);
    void (*passes_end)(void *user, const draw_passes_op *op);
} draw_stream_handlers;

typedef enum draw_read_status {
    draw_read_end = 0,       // every op up to the stream's end was read
    draw_read_stopped = 1,   // an unknown top-level word ended the walk
    draw_read_truncated = 2, // the data ran out inside an item (stream failed)
} draw_read_status;

// Walks the stream from its start (the read position is rewound first) and
// calls the handlers. Floats are handed on finite (NaN reads as 0, infinities
// as the largest float), colours of drawing ops and screenshots clamped to
// 0-255 and blend indices as 0-4. A missing stream reads as draw_read_end.
draw_read_status draw_stream_read(threadstream *s, int mode, const draw_stream_handlers *h, void *user);

// 1 when the stream holds an op whose effect a later stream may not redo:
// a window, cursor, grid, unload or upload op, a screenshot, or a pass into
// a render target that is not transient (later ticks may show it). Such a
// stream must be executed even when it was superseded, unless a newer one
// redoes all of it (see draw_stream_uploads); any other superseded stream
// may be dropped unread. Walks the whole stream.
int draw_stream_has_one_shot_ops(threadstream *s);
// The same, from what the writers noted when they wrote the whole stream;
// a walk otherwise.
int draw_stream_one_shot(threadstream *s);
// The texture redefinitions of a stream apart from its other one-shot ops:
// pixel uploads, and passes that clear and draw a render target that is
// not transient (each replaces the whole texture of its name). Calls fn
// (when not NULL) with the name of each, with before_passes 1 when nothing
// in the stream could have drawn the old texture first (an upload before
// any passes op, a target pass that no sprite up to its end showed), sets
// *uploads (when not NULL) to their number and returns 1 when the stream
// holds a one-shot op of another kind. Streams the writers noted as
// without redefinitions are not walked (unless walk_always).
typedef void (*draw_upload_name_fn)(void *user, const char *name, int before_passes);
int draw_stream_uploads(threadstream *s, draw_upload_name_fn fn, void *user, int *uploads, int walk_always);

// Writers. Each appends one item group and returns 1, or 0 when the stream
// is none, failed, or failed while growing (the stream is then dropped by
// its writer as a whole).

// Header words: timestamp 0 and DRAW_STREAM_FORMAT.
int draw_stream_write_header(threadstream *s);
// Milliseconds since the draw-stream time base (renderstream_tick_offset).
Uint32 draw_stream_timestamp_now(void);
// Stores the timestamp in word 0 of a stream that has its header.
int draw_stream_set_timestamp(threadstream *s, Uint32 ms);

int draw_stream_write_nop(threadstream *s);
int draw_stream_write_screenshot(threadstream *s, const char *path, float x, float y, float w, float h,
                                 int tolerance, int r, int g, int b, int a);
int draw_stream_write_set_grid(threadstream *s, float origin_x, float origin_y, int y_direction);
int draw_stream_write_unload_sprite(threadstream *s, const char *path);
int draw_stream_write_show_cursor(threadstream *s, int show);
int draw_stream_write_fullscreen(threadstream *s, int on);
int draw_stream_write_openurl(threadstream *s, const char *url);
int draw_stream_write_set_cursor(threadstream *s, const char *path, int hot_x, int hot_y);
int draw_stream_write_set_system_cursor(threadstream *s, const char *name);
int draw_stream_write_mouse_grab(threadstream *s, int mode);
// Writes draw_op_upload_pixels up to its pixels and returns where the
// width * height * 4 pixel bytes go (zeroed; fill them before the next write
// to the stream), or NULL when the sizes are outside the limits above or the
// stream cannot take it.
Uint8 *draw_stream_write_upload_pixels(threadstream *s, const char *name, int width, int height);

// draw_op_passes with its count and flag; the passes follow, each a header,
// its drawing ops and an end word.
int draw_stream_write_passes(threadstream *s, int pass_count, int screenshot_flag);
int draw_stream_write_pass_header(threadstream *s, int r, int g, int b, int a, const char *target,
                                  int width, int height, int transient, int clear);
int draw_stream_write_end_pass(threadstream *s);

int draw_stream_write_solid(threadstream *s, float x, float y, float w, float h,
                            int r, int g, int b, int a, int blend);
int draw_stream_write_border(threadstream *s, float x, float y, float w, float h,
                             int r, int g, int b, int a, int blend);
int draw_stream_write_line(threadstream *s, float x, float y, float x2, float y2,
                           int r, int g, int b, int a, int blend);
// text NULL is written as the empty text (a label always carries one).
int draw_stream_write_label(threadstream *s, float x, float y, const char *text, const char *font,
                            float size_enum, int alignment, int r, int g, int b, int a,
                            int vertical_alignment, int blend);
// The same for texts of the given lengths that need not end in a NUL (a
// Ruby String's bytes, written without a copy); font NULL or a negative
// font_len is the default font.
int draw_stream_write_label_len(threadstream *s, float x, float y, const char *text, Sint32 text_len,
                                const char *font, Sint32 font_len, float size_enum, int alignment, int r, int g,
                                int b, int a, int vertical_alignment, int blend);
int draw_stream_write_sprite(threadstream *s, const draw_sprite_op *op);
// The same for a path of path_len bytes that need not end in a NUL (a Ruby
// String's bytes, written without a copy); a NULL path is the absent text.
int draw_stream_write_sprite_len(threadstream *s, const draw_sprite_op *op, Sint32 path_len);
// A sprite as draw_op_sprite_compact: the path (path_len bytes, need not
// end in a NUL; NULL for none) is written once per stream as a
// draw_op_define_path, and each sprite names it by number. Streams with
// more distinct paths than DRAW_PATH_IDS_MAX write the rest in full.
int draw_stream_write_sprite_compact(threadstream *s, const draw_sprite_op *op, const char *path, Sint32 path_len);
// The same for a sprite of path whose every other field is unset (no
// angle, colour, tile, source, flip, anchor or blend; scale 100): the
// compact op with its rectangle only.
int draw_stream_write_sprite_rect(threadstream *s, const char *path, Sint32 path_len, float x, float y, float w,
                                  float h);
// Forgets the paths this stream has defined: compact sprites written next
// define theirs again. Bytes written between two such calls stand on their
// own (draw_stream_copy_ops).
void draw_stream_forget_paths(threadstream *s);
// Told of each path a stream defines for its compact sprites, as it
// defines it (the path's first sprite in the stream, or in a stretch after
// draw_stream_forget_paths); NULL for none.
typedef void (*draw_stream_path_hook)(const char *path, Sint32 path_len);
void draw_stream_set_path_hook(draw_stream_path_hook hook);
// Appends bytes copied from a stream (whole ops that stand on their own),
// noting one-shot content as flags says.
int draw_stream_copy_ops(threadstream *s, const Uint8 *bytes, size_t len, Uint32 flags);
// The defaults of a sprite whose fields are all unset: path "pixel", colour
// 255, tile and source (0, 0, -1, -1), anchors 0.5, blend 1, scale 100,
// path id -1.
void draw_sprite_op_init(draw_sprite_op *op);
