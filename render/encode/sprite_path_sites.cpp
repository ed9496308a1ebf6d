#include "render/encode/sprite_path_sites.h"

#include <mruby/string.h>
#include <string.h>

#include "render/encode/outputs_array.h"
#include "render/sprite_origins.h"
#include "render/stream/draw_stream.h"

int sprite_path_sites_waiting = 0;
int sprite_path_given_as_symbol = 0;

// Paths that wait for one primitive: it draws a few at most (an object
// drawing itself may draw more; those past these are noted without a
// line).
#define WAITING_MAX 8

static struct {
    char *path;
    Sint32 len;
    int given_as_symbol;
} waiting[WAITING_MAX];
static int waiting_count = 0;

static void on_new_path(const char *path, Sint32 len)
{
    if (len < 0 || !sprite_origin_wanted(path, (size_t)len)) {
        return;
    }
    if (waiting_count >= WAITING_MAX) {
        sprite_origin_note(path, (size_t)len, NULL, sprite_path_given_as_symbol);
        return;
    }
    for (int i = 0; i < waiting_count; i++) {
        if (waiting[i].len == len && memcmp(waiting[i].path, path, (size_t)len) == 0) {
            return;
        }
    }
    char *copy = (char *)SDL_malloc((size_t)len + 1);
    if (!copy) {
        return;
    }
    memcpy(copy, path, (size_t)len);
    copy[len] = '\0';
    waiting[waiting_count].path = copy;
    waiting[waiting_count].len = len;
    waiting[waiting_count].given_as_symbol = sprite_path_given_as_symbol;
    waiting_count++;
    sprite_path_sites_waiting = 1;
}

void sprite_path_sites_init(void)
{
    draw_stream_set_path_hook(on_new_path);
}

// Notes every waiting path with site (NULL: none) and empties the list.
static void note_waiting(const char *site)
{
    for (int i = 0; i < waiting_count; i++) {
        sprite_origin_note(waiting[i].path, (size_t)waiting[i].len, site, waiting[i].given_as_symbol);
        SDL_free(waiting[i].path);
        waiting[i].path = NULL;
    }
    waiting_count = 0;
    sprite_path_sites_waiting = 0;
}

void sprite_path_sites_place(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e)
{
    if (!waiting_count) {
        sprite_path_sites_waiting = 0;
        return;
    }
    // The caller restores the arena: the line's String lives until then.
    const mrb_value site = mrb_nil_p(coll) ? mrb_nil_value() : outputs_added_at(mrb, coll, index, e);
    if (!mrb_string_p(site)) {
        note_waiting(NULL);
        return;
    }
    const mrb_int n = RSTRING_LEN(site);
    char *text = (char *)SDL_malloc((size_t)n + 1);
    if (text) {
        memcpy(text, RSTRING_PTR(site), (size_t)n);
        text[n] = '\0';
    }
    note_waiting(text);
    SDL_free(text);
}

void sprite_path_sites_settle(void)
{
    note_waiting(NULL);
}
