// The literal writer: the text the core types' inspect gives, with entities
// as their attribute tables and objects including KEX::Serialize as the
// Hash of serialize, walked with an explicit stack. The strict form (saves)
// refuses what would not load back; the lenient form (to_s, inspect)
// prints repeats as {...} and [...] and other objects as their inspect.
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bridge/literal/literal_internal.h"
#include "bridge/vm.h"

namespace {

enum { WRITE_ARRAY, WRITE_HASH };
enum { PHASE_KEY, PHASE_VALUE };

struct write_frame {
    unsigned char kind;
    unsigned char phase;        // Hash frames: what comes next
    unsigned char skip_thrash;  // an entity's table in a save
    unsigned char first;
    mrb_int n;
    mrb_int index;    // the next position
    mrb_int cur;      // the position being written (the path of errors)
    mrb_int keep_at;  // where this frame's values start in keep
    uintptr_t owner;  // the object the container stands for
};

// The objects on the current path, by address (they are alive: keep holds
// what refers to them). 0 is an empty slot, 1 a removed one.
struct pointer_set {
    uintptr_t *slots;
    size_t cap;
    size_t used;
    size_t filled;
};

// The texts of Symbols written so far, by Symbol: saved data repeats a few
// key names many times, and asking the VM for a name's text is slow once
// the engine library's thousands of names are in its table.
#define WRITER_SYMBOL_CACHE 1024

struct writer_symbol_text {
    mrb_sym sym;  // 0: empty
    Uint32 offset;
    Uint32 len;
};

struct literal_writer {
    int strict;
    int refresh;   // refresh entity_keys_by_ref of open entities
    size_t limit;  // stop once the text is this long (0: never)
    mrb_value root;  // the value to write (an argument of the binding)
    literal_buf out;
    write_frame *frames;
    size_t depth;
    size_t cap;
    pointer_set open;
    // Per frame: the Array, or the Hash's keys then its values.
    mrb_value keep;
    int kept;
    unsigned long steps;
    mrb_value open_entity;
    mrb_value strict_entity;
    mrb_value serialize_module;
    // Interned once per write: the VM's lookup of a name is slow.
    mrb_sym iv_hash;
    mrb_sym thrash_key;
    mrb_sym keys_by_ref_key;
    mrb_sym to_hash;
    mrb_sym serialize;
    int nomem;
    int failed;
    literal_buf message;
    literal_buf symbol_texts;
    writer_symbol_text symbols[WRITER_SYMBOL_CACHE];
};

} // namespace

static size_t set_slot(const pointer_set *s, uintptr_t key)
{
    return (size_t)(((key >> 3) * 0x9E3779B97F4A7C15ull) >> 20) & (s->cap - 1);
}

static int set_has(const pointer_set *s, uintptr_t key)
{
    if (!s->cap) {
        return 0;
    }
    for (size_t i = set_slot(s, key);; i = (i + 1) & (s->cap - 1)) {
        if (s->slots[i] == key) {
            return 1;
        }
        if (s->slots[i] == 0) {
            return 0;
        }
    }
}

static int set_add(pointer_set *s, uintptr_t key)
{
    if ((s->filled + 1) * 2 > s->cap) {
        size_t cap = s->cap ? s->cap : 64;
        while ((s->used + 1) * 4 > cap) {
            cap *= 2;
        }
        uintptr_t *slots = (uintptr_t *)SDL_calloc(cap, sizeof(uintptr_t));
        if (!slots) {
            return 0;
        }
        pointer_set grown = {slots, cap, 0, 0};
        for (size_t i = 0; i < s->cap; i++) {
            if (s->slots[i] > 1) {
                set_add(&grown, s->slots[i]);
            }
        }
        SDL_free(s->slots);
        *s = grown;
    }
    size_t i = set_slot(s, key);
    while (s->slots[i] > 1) {
        i = (i + 1) & (s->cap - 1);
    }
    if (s->slots[i] == 0) {
        s->filled++;
    }
    s->slots[i] = key;
    s->used++;
    return 1;
}

static void set_remove(pointer_set *s, uintptr_t key)
{
    if (!s->cap) {
        return;
    }
    for (size_t i = set_slot(s, key); s->slots[i] != 0; i = (i + 1) & (s->cap - 1)) {
        if (s->slots[i] == key) {
            s->slots[i] = 1;
            s->used--;
            return;
        }
    }
}

static int writer_append(literal_writer *w, literal_buf *b, const char *s, size_t n)
{
    if (!literal_buf_append(b, s, n)) {
        w->nomem = 1;
        return 0;
    }
    return 1;
}

static int writer_cstr(literal_writer *w, const char *s)
{
    return writer_append(w, &w->out, s, SDL_strlen(s));
}

static int writer_symbol(mrb_state *mrb, literal_writer *w, literal_buf *b, mrb_sym sym)
{
    // Bare only where the VM's inspect writes it bare and the parser reads
    // the bare form back whole; otherwise quoted. The VM hands the name in
    // a buffer it reuses, so the dump is asked for first.
    const char *dump = mrb_sym_dump(mrb, sym);
    const int quoted = !dump || dump[0] == '"';
    mrb_int len = 0;
    const char *name = mrb_sym_name_len(mrb, sym, &len);
    if (!name) {
        name = "";
        len = 0;
    }
    if (!writer_append(w, b, ":", 1)) {
        return 0;
    }
    if (!quoted && literal_symbol_name_p(name, (size_t)len)) {
        return writer_append(w, b, name, (size_t)len);
    }
    if (!literal_buf_string(b, name, (size_t)len)) {
        w->nomem = 1;
        return 0;
    }
    return 1;
}

// Appends the text of a value that is not a container; 0 when v is one
// (nothing is appended), -1 for lack of memory.
static int writer_scalar(mrb_state *mrb, literal_writer *w, literal_buf *b, mrb_value v)
{
    char text[48];
    switch (mrb_type(v)) {
    case MRB_TT_FALSE:
        return writer_append(w, b, mrb_nil_p(v) ? "nil" : "false", mrb_nil_p(v) ? 3 : 5) ? 1 : -1;
    case MRB_TT_TRUE:
        return writer_append(w, b, "true", 4) ? 1 : -1;
    case MRB_TT_INTEGER: {
        // Digits from the end, counted towards the sign so that the
        // smallest Integer has a text too.
        mrb_int n = mrb_integer(v);
        char *end = text + sizeof(text);
        char *p = end;
        do {
            const int digit = (int)(n % 10);
            *--p = (char)('0' + (digit < 0 ? -digit : digit));
            n /= 10;
        } while (n != 0);
        if (mrb_integer(v) < 0) {
            *--p = '-';
        }
        return writer_append(w, b, p, (size_t)(end - p)) ? 1 : -1;
    }
    case MRB_TT_FLOAT: {
        const size_t n = literal_float_text(mrb, mrb_float(v), text);
        return writer_append(w, b, text, n) ? 1 : -1;
    }
    case MRB_TT_STRING:
        if (!literal_buf_string(b, RSTRING_PTR(v), (size_t)RSTRING_LEN(v))) {
            w->nomem = 1;
            return -1;
        }
        return 1;
    case MRB_TT_SYMBOL: {
        const mrb_sym sym = mrb_symbol(v);
        writer_symbol_text *cached = &w->symbols[(sym * 2654435761u) >> 22];
        if (cached->sym == sym) {
            return writer_append(w, b, w->symbol_texts.data + cached->offset, cached->len) ? 1 : -1;
        }
        const size_t before = b->len;
        if (!writer_symbol(mrb, w, b, sym)) {
            return -1;
        }
        const size_t offset = w->symbol_texts.len;
        if (offset < 0x40000000u && writer_append(w, &w->symbol_texts, b->data + before, b->len - before)) {
            cached->sym = sym;
            cached->offset = (Uint32)offset;
            cached->len = (Uint32)(b->len - before);
        }
        return w->nomem ? -1 : 1;
    }
    default:
        return 0;
    }
}

// The inspect text of any value, at most limit bytes of it.
static int writer_inspect(mrb_state *mrb, literal_writer *w, literal_buf *b, mrb_value v, size_t limit)
{
    mrb_value text = mrb_inspect(mrb, v);
    size_t n = (size_t)RSTRING_LEN(text);
    const int clipped = limit && n > limit;
    if (clipped) {
        n = limit;
    }
    return writer_append(w, b, RSTRING_PTR(text), n) && (!clipped || writer_append(w, b, "...", 3));
}

// "[key][key]..." of the positions being written, the last eight of them.
static int writer_path(mrb_state *mrb, literal_writer *w, literal_buf *b)
{
    if (w->depth == 0) {
        return writer_append(w, b, "the top level", 13);
    }
    size_t from = 0;
    if (w->depth > 8) {
        from = w->depth - 8;
        if (!writer_append(w, b, "...", 3)) {
            return 0;
        }
    }
    for (size_t i = from; i < w->depth; i++) {
        const write_frame *f = &w->frames[i];
        if (!writer_append(w, b, "[", 1)) {
            return 0;
        }
        if (f->kind == WRITE_ARRAY) {
            char text[32];
            SDL_snprintf(text, sizeof(text), "%lld", (long long)f->cur);
            if (!writer_append(w, b, text, SDL_strlen(text))) {
                return 0;
            }
        } else {
            mrb_value key = mrb_ary_ref(mrb, mrb_ary_ref(mrb, w->keep, f->keep_at), f->cur);
            const int done = writer_scalar(mrb, w, b, key);
            if (done < 0 || (done == 0 && !writer_inspect(mrb, w, b, key, 200))) {
                return 0;
            }
        }
        if (!writer_append(w, b, "]", 1)) {
            return 0;
        }
    }
    return 1;
}

// Records why the strict writer refuses the data: before, the path, after.
static int writer_refuse(mrb_state *mrb, literal_writer *w, const char *before, const char *after, mrb_value shown)
{
    literal_buf *m = &w->message;
    w->failed = 1;
    if (!writer_append(w, m, before, SDL_strlen(before)) || !writer_append(w, m, " (at ", 5) ||
        !writer_path(mrb, w, m) || !writer_append(w, m, ")", 1) || !writer_append(w, m, after, SDL_strlen(after))) {
        return 0;
    }
    if (!mrb_undef_p(shown)) {
        return writer_append(w, m, ": ", 2) && writer_inspect(mrb, w, m, shown, 200);
    }
    return 1;
}

static int writer_open(mrb_state *mrb, literal_writer *w, mrb_value owner, mrb_value table, unsigned char kind,
                       int skip_thrash)
{
    const uintptr_t id = (uintptr_t)mrb_ptr(owner);
    const int repeated = set_has(&w->open, id);
    if (repeated || w->depth >= LITERAL_MAX_DEPTH) {
        if (w->strict) {
            char deep[96];
            SDL_snprintf(deep, sizeof(deep), "the data is nested deeper than %d levels", LITERAL_MAX_DEPTH);
            writer_refuse(mrb, w, repeated ? "the data refers back to itself" : deep,
                          repeated ? "; a cycle cannot be saved" : "", mrb_undef_value());
            return 0;
        }
        return writer_cstr(w, kind == WRITE_ARRAY ? "[...]" : "{...}");
    }
    if (!literal_stack_reserve((void **)&w->frames, &w->cap, w->depth, sizeof(write_frame))) {
        w->nomem = 1;
        return 0;
    }
    if (!set_add(&w->open, id)) {
        w->nomem = 1;
        return 0;
    }
    write_frame *f = &w->frames[w->depth++];
    f->kind = kind;
    f->phase = PHASE_KEY;
    f->skip_thrash = (unsigned char)skip_thrash;
    f->first = 1;
    f->index = 0;
    f->cur = 0;
    f->owner = id;
    f->keep_at = RARRAY_LEN(w->keep);
    if (kind == WRITE_ARRAY) {
        f->n = RARRAY_LEN(table);
        mrb_ary_push(mrb, w->keep, table);
    } else {
        // Keys and values taken once: methods run by the walk (serialize,
        // to_hash) may change a Hash already being written.
        mrb_value keys = mrb_hash_keys(mrb, table);
        mrb_ary_push(mrb, w->keep, keys);
        mrb_ary_push(mrb, w->keep, mrb_hash_values(mrb, table));
        f->n = RARRAY_LEN(keys);
    }
    return writer_cstr(w, kind == WRITE_ARRAY ? "[" : "{");
}

static int writer_is(mrb_state *mrb, mrb_value v, mrb_value klass)
{
    return !mrb_nil_p(klass) && mrb_obj_is_kind_of(mrb, v, mrb_class_ptr(klass));
}

// Writes v, or opens the container it stands for; 0 on failure.
static int writer_value(mrb_state *mrb, literal_writer *w, mrb_value v)
{
    const int scalar = writer_scalar(mrb, w, &w->out, v);
    if (scalar) {
        return scalar > 0;
    }
    if (mrb_array_p(v)) {
        return writer_open(mrb, w, v, v, WRITE_ARRAY, 0);
    }
    if (mrb_hash_p(v)) {
        return writer_open(mrb, w, v, v, WRITE_HASH, 0);
    }
    mrb_value table;
    int entity = 0;
    if (writer_is(mrb, v, w->open_entity)) {
        table = mrb_iv_get(mrb, v, w->iv_hash);
        // What update_entity_keys_by_ref does, without a call per entity.
        if (w->refresh && mrb_hash_p(table)) {
            literal_refresh_keys_by_ref(mrb, table, w->keys_by_ref_key);
        }
        entity = 1;
    } else if (writer_is(mrb, v, w->strict_entity)) {
        table = mrb_funcall_argv(mrb, v, w->to_hash, 0, NULL);
        entity = 1;
    } else if (writer_is(mrb, v, w->serialize_module)) {
        table = mrb_funcall_argv(mrb, v, w->serialize, 0, NULL);
    } else if (w->strict) {
        char before[160];
        SDL_snprintf(before, sizeof(before), "%s has no literal form", mrb_obj_classname(mrb, v));
        writer_refuse(mrb, w, before, "", v);
        return 0;
    } else {
        return writer_inspect(mrb, w, &w->out, v, 0);
    }
    mrb_gc_protect(mrb, table);
    literal_stress_point(mrb, &w->steps);
    // Coercion counters of entities are never part of saved data.
    const int skip = entity && w->strict;
    if (mrb_array_p(table)) {
        return writer_open(mrb, w, v, table, WRITE_ARRAY, 0);
    }
    if (mrb_hash_p(table)) {
        return writer_open(mrb, w, v, table, WRITE_HASH, skip);
    }
    const int done = writer_scalar(mrb, w, &w->out, table);
    if (done) {
        return done > 0;
    }
    if (w->strict) {
        char before[160];
        SDL_snprintf(before, sizeof(before), "%s has no literal form", mrb_obj_classname(mrb, table));
        writer_refuse(mrb, w, before, "", table);
        return 0;
    }
    return writer_inspect(mrb, w, &w->out, table, 0);
}

static void writer_close(mrb_state *mrb, literal_writer *w)
{
    write_frame *f = &w->frames[w->depth - 1];
    writer_cstr(w, f->kind == WRITE_ARRAY ? "]" : "}");
    set_remove(&w->open, f->owner);
    mrb_ary_resize(mrb, w->keep, f->keep_at);
    w->depth--;
}

static mrb_value writer_body(mrb_state *mrb, void *userdata)
{
    literal_writer *w = (literal_writer *)userdata;
    mrb_value root = w->root;
    literal_keep_begin(mrb, &w->keep, &w->kept);
    const int ai = mrb_gc_arena_save(mrb);
    if (!writer_value(mrb, w, root)) {
        return mrb_nil_value();
    }
    while (w->depth > 0) {
        if (w->limit && w->out.len >= w->limit) {
            break;
        }
        write_frame *f = &w->frames[w->depth - 1];
        int ok = 1;
        if (f->kind == WRITE_ARRAY) {
            if (f->index >= f->n) {
                writer_close(mrb, w);
            } else {
                ok = f->index == 0 || writer_append(w, &w->out, ", ", 2);
                f->cur = f->index++;
                ok = ok && writer_value(mrb, w, mrb_ary_ref(mrb, mrb_ary_ref(mrb, w->keep, f->keep_at), f->cur));
            }
        } else if (f->phase == PHASE_VALUE) {
            f->phase = PHASE_KEY;
            ok = writer_append(w, &w->out, "=>", 2) &&
                 writer_value(mrb, w, mrb_ary_ref(mrb, mrb_ary_ref(mrb, w->keep, f->keep_at + 1), f->cur));
        } else {
            mrb_value keys = mrb_ary_ref(mrb, w->keep, f->keep_at);
            while (f->skip_thrash && f->index < f->n) {
                const mrb_value key = mrb_ary_ref(mrb, keys, f->index);
                if (!mrb_symbol_p(key) || mrb_symbol(key) != w->thrash_key) {
                    break;
                }
                f->index++;
            }
            if (f->index >= f->n) {
                writer_close(mrb, w);
            } else {
                ok = f->first || writer_append(w, &w->out, ", ", 2);
                f->first = 0;
                f->cur = f->index++;
                f->phase = PHASE_VALUE;
                ok = ok && writer_value(mrb, w, mrb_ary_ref(mrb, keys, f->cur));
            }
        }
        if (!ok || w->nomem) {
            return mrb_nil_value();
        }
        mrb_gc_arena_restore(mrb, ai);
        literal_stress_point(mrb, &w->steps);
    }
    if (w->nomem) {
        return mrb_nil_value();
    }
    size_t n = w->out.len;
    const int clipped = w->limit && n > w->limit;
    if (clipped) {
        n = w->limit;
    }
    mrb_value text = mrb_str_new(mrb, w->out.data ? w->out.data : "", n);
    if (clipped || (w->limit && w->depth > 0)) {
        mrb_str_cat_lit(mrb, text, "...");
    }
    return text;
}

// Writes value: strict (saves: refuse what would not load back), refresh
// (refresh entity_keys_by_ref of open entities first), limit (0 or the
// length after which the text is cut and ends in "...").
static mrb_value literal_write_value(mrb_state *mrb, mrb_value value, int strict, int refresh, size_t limit)
{
    literal_writer w;
    SDL_zero(w);
    w.strict = strict;
    w.refresh = refresh;
    w.limit = limit;
    w.open_entity = vm_lookup_path(mrb, "KEX::OpenEntity");
    w.strict_entity = vm_lookup_path(mrb, "KEX::StrictEntity");
    w.serialize_module = vm_lookup_path(mrb, "KEX::Serialize");
    w.iv_hash = mrb_intern_lit(mrb, "@hash");
    w.thrash_key = mrb_intern_lit(mrb, "__thrash_count__");
    w.keys_by_ref_key = mrb_intern_lit(mrb, "entity_keys_by_ref");
    w.to_hash = mrb_intern_lit(mrb, "to_hash");
    w.serialize = mrb_intern_lit(mrb, "serialize");
    w.root = value;

    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, writer_body, &w, &raised);
    literal_keep_end(mrb, w.keep, w.kept);
    const int nomem = w.nomem;
    const int failed = w.failed && !raised;
    literal_buf message = w.message;
    SDL_free(w.frames);
    SDL_free(w.open.slots);
    literal_buf_free(&w.out);
    literal_buf_free(&w.symbol_texts);
    if (raised) {
        literal_buf_free(&message);
        mrb_exc_raise(mrb, result);
    }
    if (nomem) {
        literal_buf_free(&message);
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    if (failed) {
        mrb_value error_class = vm_lookup_path(mrb, "KEX::Literal::WriteError");
        mrb_value exc = mrb_exc_new(mrb, mrb_class_ptr(error_class), message.data ? message.data : "", message.len);
        literal_buf_free(&message);
        mrb_exc_raise(mrb, exc);
    }
    return result;
}

// KEX::Literal.write(value, strict = false) -> the literal text
mrb_value literal_write_method(mrb_state *mrb, mrb_value)
{
    mrb_value value;
    mrb_bool strict = FALSE;
    mrb_get_args(mrb, "o|b", &value, &strict);
    return literal_write_value(mrb, value, strict, 1, 0);
}

// KEX::Literal.inspect_text(value) -> the text, without refreshing the
// entities' shared-reference tables (what inspect shows)
mrb_value literal_inspect_method(mrb_state *mrb, mrb_value)
{
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    return literal_write_value(mrb, value, 0, 0, 0);
}

// KEX::Literal.excerpt(value, limit) -> at most limit bytes of the text,
// then "..." when there was more (error messages about large data)
mrb_value literal_excerpt_method(mrb_state *mrb, mrb_value)
{
    mrb_value value;
    mrb_int limit;
    mrb_get_args(mrb, "oi", &value, &limit);
    return literal_write_value(mrb, value, 0, 0, limit < 1 ? 1 : (size_t)limit);
}
