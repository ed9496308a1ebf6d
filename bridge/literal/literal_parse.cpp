// The literal parser: one value of the forms the writer produces, read with
// an explicit stack of open containers. It evaluates nothing: constants,
// method calls, operators and interpolation are parse errors.
//
// Loading (KEX::Literal.load) also rebuilds entities as their Hashes close,
// in the parsed containers themselves: what KEX::Literal.rebuild gives for
// the parsed value, without building everything twice. A Hash whose first
// pair is a true entity_id gets entity_keys_by_ref reserved second, where a
// fresh open entity's table has it, so the Hash can become that table; one
// with entity_id later on is rebuilt after it closes.
#include <SDL.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bridge/literal/literal_internal.h"
#include "bridge/vm.h"
#include "host/text_utils.h"

namespace {

enum { PARSE_ARRAY, PARSE_HASH };
enum { EXPECT_KEY, EXPECT_VALUE };

struct parse_frame {
    unsigned char kind;
    unsigned char expect;      // Hash frames: what the next value is
    unsigned char rebuild;     // loading: this container is rebuilt
    unsigned char pairs;       // Hash frames: a pair has been placed
    unsigned char entity;      // its first pair was a true entity_id
    unsigned char keys_by_ref; // the data gave entity_keys_by_ref
    size_t open_pos;           // where the container's text starts
};

// Interned names by their bytes: saved data repeats a few key names many
// times, and the VM's own symbol lookup is slow once the engine library's
// thousands of names are in it.
#define PARSER_SYMBOL_CACHE 1024

struct parser_symbol_slot {
    const char *name;  // into the parser's text
    size_t len;
    mrb_sym sym;
};

struct literal_parser {
    const char *text;  // a copy of the Ruby String's bytes
    size_t len;
    size_t pos;
    parse_frame *frames;
    size_t depth;
    size_t cap;
    literal_buf scratch;  // decoded String bytes
    // The containers being filled, each followed by its pending Hash key,
    // innermost last; kept reachable for the whole parse.
    mrb_value keep;
    int kept;
    unsigned long steps;
    int failed;
    size_t fail_pos;
    char message[200];
    parser_symbol_slot symbols[PARSER_SYMBOL_CACHE];
    // Loading.
    int rebuild;
    literal_entity_names names;
    mrb_value open_entity_class;
    mrb_sym entity_strict;
    mrb_sym strict_hook;
};

} // namespace

static int parser_fail(literal_parser *p, size_t pos, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(3);

static int parser_fail(literal_parser *p, size_t pos, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(p->message, sizeof(p->message), fmt, ap);
    va_end(ap);
    p->failed = 1;
    p->fail_pos = pos;
    return 0;
}

static int parser_at(const literal_parser *p, size_t i)
{
    return i < p->len ? (unsigned char)p->text[i] : -1;
}

static int parser_peek(const literal_parser *p)
{
    return parser_at(p, p->pos);
}

static int parser_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int parser_digit(int c)
{
    return c >= '0' && c <= '9';
}

static int parser_ident(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || parser_digit(c) || c == '_';
}

static void parser_skip_spaces(literal_parser *p)
{
    while (p->pos < p->len && parser_space((unsigned char)p->text[p->pos])) {
        p->pos++;
    }
}

// Bytes that may follow a number or a word.
static int parser_at_token_end(const literal_parser *p)
{
    const int c = parser_peek(p);
    return c < 0 || parser_space(c) || c == ',' || c == ']' || c == '}' || c == '=';
}

static const char *parser_describe(const literal_parser *p, char *out, size_t size)
{
    const int c = parser_peek(p);
    if (c < 0) {
        SDL_strlcpy(out, "end of text", size);
    } else if (c < 32 || c > 126) {
        SDL_snprintf(out, size, "byte %d", c);
    } else {
        SDL_snprintf(out, size, "'%c'", c);
    }
    return out;
}

// Reads the double-quoted text at pos into *start/*n: the bytes themselves
// when they hold no escape, else the decoded bytes in the scratch buffer.
// An unescaped #{, #$ or #@ would interpolate in Ruby and is refused.
static int parser_string(literal_parser *p, const char **start, size_t *n)
{
    const size_t opening = p->pos;
    p->pos++;
    size_t run = p->pos;
    int escaped = 0;
    p->scratch.len = 0;
    for (;;) {
        const int c = parser_peek(p);
        if (c < 0) {
            return parser_fail(p, opening, "the String that starts here is never closed");
        }
        if (c == '"') {
            if (escaped) {
                if (!literal_buf_append(&p->scratch, p->text + run, p->pos - run)) {
                    return parser_fail(p, opening, "out of memory reading a String");
                }
                *start = p->scratch.data ? p->scratch.data : "";
                *n = p->scratch.len;
            } else {
                *start = p->text + run;
                *n = p->pos - run;
            }
            p->pos++;
            return 1;
        }
        if (c == '\\') {
            if (!literal_buf_append(&p->scratch, p->text + run, p->pos - run)) {
                return parser_fail(p, opening, "out of memory reading a String");
            }
            escaped = 1;
            const int e = parser_at(p, p->pos + 1);
            int byte = -1;
            size_t width = 2;
            switch (e) {
            case 'n': byte = '\n'; break;
            case 'r': byte = '\r'; break;
            case 't': byte = '\t'; break;
            case 'f': byte = '\f'; break;
            case 'v': byte = '\v'; break;
            case 'b': byte = '\b'; break;
            case 'a': byte = '\a'; break;
            case 'e': byte = 27; break;
            case '"': byte = '"'; break;
            case '\\': byte = '\\'; break;
            case '#': byte = '#'; break;
            case 'x': {
                const int high = hex_digit_value(parser_at(p, p->pos + 2));
                if (high < 0) {
                    return parser_fail(p, p->pos, "\\x needs a hexadecimal digit");
                }
                const int low = hex_digit_value(parser_at(p, p->pos + 3));
                byte = low < 0 ? high : high * 16 + low;
                width = low < 0 ? 3 : 4;
                break;
            }
            default:
                return parser_fail(p, p->pos, "unknown escape in a String");
            }
            if (!literal_buf_byte(&p->scratch, (char)byte)) {
                return parser_fail(p, opening, "out of memory reading a String");
            }
            p->pos += width;
            run = p->pos;
            continue;
        }
        if (c == '#') {
            const int next = parser_at(p, p->pos + 1);
            if (next == '{' || next == '$' || next == '@') {
                return parser_fail(p, p->pos, "string interpolation is not saved data");
            }
        }
        p->pos++;
    }
}

static int parser_arrow_at(const literal_parser *p, size_t pos)
{
    while (pos < p->len && parser_space((unsigned char)p->text[pos])) {
        pos++;
    }
    return parser_at(p, pos) == '=' && parser_at(p, pos + 1) == '>';
}

// name lies in the parser's text, which outlives the cache.
static mrb_sym parser_intern(mrb_state *mrb, literal_parser *p, const char *name, size_t len)
{
    const Uint32 h = text_hash(name, len);
    parser_symbol_slot *slot = &p->symbols[h & (PARSER_SYMBOL_CACHE - 1)];
    if (slot->name && slot->len == len && SDL_memcmp(slot->name, name, len) == 0) {
        return slot->sym;
    }
    const mrb_sym sym = mrb_intern(mrb, name, len);
    slot->name = name;
    slot->len = len;
    slot->sym = sym;
    return sym;
}

static int parser_symbol(mrb_state *mrb, literal_parser *p, int key, mrb_value *out)
{
    const size_t colon = p->pos;
    p->pos++;
    if (parser_peek(p) == '"') {
        const char *s = NULL;
        size_t n = 0;
        if (!parser_string(p, &s, &n)) {
            return 0;
        }
        *out = mrb_symbol_value(mrb_intern(mrb, s, n));
        return 1;
    }
    const size_t start = p->pos;
    long finish = literal_symbol_end(p->text, p->len, start);
    if (finish < 0) {
        return parser_fail(p, colon + 1, "':' is not followed by a Symbol name");
    }
    // Inspect writes {:a=>1} and {:<=>1}: a key takes the longest name that
    // leaves "=>" after it.
    if (key && !parser_arrow_at(p, (size_t)finish)) {
        for (long shorter = finish - 1; shorter > (long)start; shorter--) {
            if (parser_arrow_at(p, (size_t)shorter) && literal_symbol_name_p(p->text + start, (size_t)shorter - start)) {
                finish = shorter;
                break;
            }
        }
    }
    p->pos = (size_t)finish;
    *out = mrb_symbol_value(parser_intern(mrb, p, p->text + start, (size_t)finish - start));
    return 1;
}

// nil, true, false and the two words non-finite Floats are written as.
static int parser_word(literal_parser *p, mrb_state *mrb, mrb_value *out)
{
    const size_t start = p->pos;
    while (parser_ident(parser_peek(p))) {
        p->pos++;
    }
    const size_t n = p->pos - start;
    const char *w = p->text + start;
    const int shown = n > 40 ? 40 : (int)n;
    const char *more = n > 40 ? "..." : "";
    if (n == 3 && SDL_memcmp(w, "nil", 3) == 0) {
        *out = mrb_nil_value();
    } else if (n == 4 && SDL_memcmp(w, "true", 4) == 0) {
        *out = mrb_true_value();
    } else if (n == 5 && SDL_memcmp(w, "false", 5) == 0) {
        *out = mrb_false_value();
    } else if (n == 8 && SDL_memcmp(w, "Infinity", 8) == 0) {
        *out = mrb_float_value(mrb, INFINITY);
    } else if (n == 3 && SDL_memcmp(w, "NaN", 3) == 0) {
        *out = mrb_float_value(mrb, NAN);
    } else {
        return parser_fail(p, start, "%.*s%s is not saved data (constants and method calls are never run)", shown, w, more);
    }
    if (!parser_at_token_end(p)) {
        char here[32];
        return parser_fail(p, start, "%.*s%s is followed by %s; method calls are not saved data", shown, w, more,
                           parser_describe(p, here, sizeof(here)));
    }
    return 1;
}

static int parser_number(mrb_state *mrb, literal_parser *p, mrb_value *out)
{
    const size_t start = p->pos;
    const int negative = parser_peek(p) == '-';
    if (negative) {
        p->pos++;
    }
    if (negative && parser_peek(p) == 'I') {
        mrb_value word = mrb_nil_value();
        if (!parser_word(p, mrb, &word)) {
            return 0;
        }
        if (!mrb_float_p(word)) {
            return parser_fail(p, start, "'-' is not followed by a number");
        }
        *out = mrb_float_value(mrb, -mrb_float(word));
        return 1;
    }
    const size_t digits = p->pos;
    while (parser_digit(parser_peek(p))) {
        p->pos++;
    }
    if (p->pos == digits) {
        return parser_fail(p, start, "'-' is not followed by a number");
    }
    if (p->pos - digits > 1 && p->text[digits] == '0') {
        return parser_fail(p, digits, "a number with a leading zero is not saved data");
    }
    int is_float = 0;
    if (parser_peek(p) == '.' && parser_digit(parser_at(p, p->pos + 1))) {
        is_float = 1;
        p->pos++;
        while (parser_digit(parser_peek(p))) {
            p->pos++;
        }
    }
    if (parser_peek(p) == 'e' || parser_peek(p) == 'E') {
        is_float = 1;
        p->pos++;
        if (parser_peek(p) == '+' || parser_peek(p) == '-') {
            p->pos++;
        }
        const size_t exponent = p->pos;
        while (parser_digit(parser_peek(p))) {
            p->pos++;
        }
        if (p->pos == exponent) {
            return parser_fail(p, p->pos, "a number's exponent needs digits");
        }
    }
    if (!parser_at_token_end(p)) {
        char here[32];
        return parser_fail(p, p->pos, "unexpected %s after a number", parser_describe(p, here, sizeof(here)));
    }
    const char *s = p->text + start;
    const size_t n = p->pos - start;
    if (is_float) {
        *out = mrb_float_value(mrb, literal_float_value(s, n, NULL));
        return 1;
    }
    // Accumulated towards the sign so that the smallest Integer fits.
    mrb_int value = 0;
    for (size_t i = digits; i < p->pos; i++) {
        const int d = p->text[i] - '0';
        if (negative ? (value < (MRB_INT_MIN + d) / 10) : (value > (MRB_INT_MAX - d) / 10)) {
            const int shown = n > 40 ? 40 : (int)n;
            return parser_fail(p, start, "the Integer %.*s%s is out of range", shown, s, n > 40 ? "..." : "");
        }
        value = negative ? value * 10 - d : value * 10 + d;
    }
    *out = mrb_int_value(mrb, value);
    return 1;
}

static int parser_scalar(mrb_state *mrb, literal_parser *p, int key, mrb_value *out)
{
    const int c = parser_peek(p);
    char here[32];
    if (c == '"') {
        const char *s = NULL;
        size_t n = 0;
        if (!parser_string(p, &s, &n)) {
            return 0;
        }
        *out = mrb_str_new(mrb, s, n);
        return 1;
    }
    if (c == ':') {
        return parser_symbol(mrb, p, key, out);
    }
    if (c == '-' || parser_digit(c)) {
        return parser_number(mrb, p, out);
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        return parser_word(p, mrb, out);
    }
    if (c < 0) {
        return parser_fail(p, p->pos, "the text ends where a value should be");
    }
    if (c == '#' && parser_at(p, p->pos + 1) == '<') {
        return parser_fail(p, p->pos, "an object's #< text is not saved data");
    }
    return parser_fail(p, p->pos, "unexpected %s where a value should be", parser_describe(p, here, sizeof(here)));
}

static int parser_push(literal_parser *p, unsigned char kind)
{
    if (!literal_stack_reserve((void **)&p->frames, &p->cap, p->depth, sizeof(parse_frame))) {
        return parser_fail(p, p->pos, "out of memory for nesting");
    }
    // Rebuilt: the top value, an Array's elements and an entity's values.
    int rebuild = p->rebuild;
    if (p->depth > 0) {
        const parse_frame *parent = &p->frames[p->depth - 1];
        rebuild = parent->kind == PARSE_ARRAY ? parent->rebuild : (parent->entity && parent->expect == EXPECT_VALUE);
    }
    parse_frame *f = &p->frames[p->depth];
    SDL_zerop(f);
    f->kind = kind;
    f->expect = EXPECT_KEY;
    f->rebuild = (unsigned char)rebuild;
    f->open_pos = p->pos;
    p->depth++;
    return 1;
}

// After a value is in place: what the innermost container reads next, or
// 1 in *closed when it has just closed (its value is then the top of keep).
static int parser_after_value(literal_parser *p, int *closed, int *key)
{
    parse_frame *f = &p->frames[p->depth - 1];
    const int closing = f->kind == PARSE_ARRAY ? ']' : '}';
    char here[32];
    *closed = 0;
    parser_skip_spaces(p);
    if (f->kind == PARSE_HASH && f->expect == EXPECT_VALUE) {
        if (!(parser_peek(p) == '=' && parser_at(p, p->pos + 1) == '>')) {
            return parser_fail(p, p->pos, "expected => after a Hash key, found %s", parser_describe(p, here, sizeof(here)));
        }
        p->pos += 2;
        parser_skip_spaces(p);
        *key = 0;
        return 1;
    }
    const int c = parser_peek(p);
    if (c == ',') {
        p->pos++;
        parser_skip_spaces(p);
        if (parser_peek(p) == closing) {
            p->pos++;
            *closed = 1;
        }
    } else if (c == closing) {
        p->pos++;
        *closed = 1;
    } else if (f->kind == PARSE_ARRAY) {
        return parser_fail(p, p->pos, "expected , or ] in an Array, found %s", parser_describe(p, here, sizeof(here)));
    } else {
        return parser_fail(p, p->pos, "expected , or } in a Hash, found %s", parser_describe(p, here, sizeof(here)));
    }
    *key = f->kind == PARSE_HASH;
    return 1;
}

static mrb_value literal_parse_bytes(mrb_state *mrb, const char *bytes, size_t len, int rebuild);

static int parser_is_symbol(mrb_value v, mrb_sym sym)
{
    return mrb_symbol_p(v) && mrb_symbol(v) == sym;
}

// Loading: a Hash whose first pair is a true entity_id is an entity, and
// its values are rebuilt as they close.
static void parser_note_pair(mrb_state *mrb, literal_parser *p, parse_frame *f, mrb_value hash, mrb_value key,
                             mrb_value v)
{
    if (!f->pairs) {
        f->pairs = 1;
        if (parser_is_symbol(key, p->names.entity_id) && mrb_test(v)) {
            f->entity = 1;
            mrb_hash_set(mrb, hash, mrb_symbol_value(p->names.keys_by_ref), mrb_nil_value());
        }
    } else if (f->entity && parser_is_symbol(key, p->names.keys_by_ref)) {
        f->keys_by_ref = 1;
    }
}

// Loading, as a Hash closes (it is the top of keep): an entity's Hash
// becomes the entity; a Hash with entity_id after its first pair is
// rebuilt whole. The result replaces the Hash in keep.
static void parser_close_hash(mrb_state *mrb, literal_parser *p)
{
    const parse_frame *f = &p->frames[p->depth - 1];
    const mrb_int top = RARRAY_LEN(p->keep) - 1;
    const mrb_value hash = mrb_ary_ref(mrb, p->keep, top);
    const mrb_value keys_by_ref = mrb_symbol_value(p->names.keys_by_ref);
    const int has_id = mrb_test(mrb_hash_get(mrb, hash, mrb_symbol_value(p->names.entity_id)));
    mrb_value result;
    if (!f->entity) {
        if (!has_id) {
            return;
        }
        result = literal_rebuild_value(mrb, hash);
    } else if (!has_id) {
        // A later entity_id took the mark back: a plain Hash after all, whose
        // values are not rebuilt. Read again as such.
        result = literal_parse_bytes(mrb, p->text + f->open_pos, p->pos - f->open_pos, 0);
    } else if (mrb_test(mrb_hash_get(mrb, hash, mrb_symbol_value(p->entity_strict)))) {
        // A strict entity takes its data as written: the reserved key goes
        // again.
        if (!f->keys_by_ref) {
            mrb_hash_delete_key(mrb, hash, keys_by_ref);
        }
        mrb_value args[2] = {hash, hash};
        result = mrb_funcall_argv(mrb, p->names.entity_class, p->strict_hook, 2, args);
    } else {
        result = mrb_obj_new(mrb, mrb_class_ptr(p->open_entity_class), 0, NULL);
        mrb_ary_push(mrb, p->keep, result);
        literal_adopt_open_entity(mrb, &p->names, result, hash, hash, f->keys_by_ref);
        mrb_ary_pop(mrb, p->keep);
    }
    mrb_ary_set(mrb, p->keep, top, result);
    literal_stress_point(mrb, &p->steps);
}

// Puts v into the innermost container. With from_keep, v is the top of
// keep (a container that just closed) and leaves keep once it is placed,
// so it is reachable at every moment.
static void parser_place(mrb_state *mrb, literal_parser *p, mrb_value v, int from_keep)
{
    parse_frame *f = &p->frames[p->depth - 1];
    const mrb_int top = RARRAY_LEN(p->keep) - 1 - (from_keep ? 1 : 0);
    if (f->kind == PARSE_ARRAY) {
        mrb_ary_push(mrb, mrb_ary_ref(mrb, p->keep, top), v);
        if (from_keep) {
            mrb_ary_pop(mrb, p->keep);
        }
    } else if (f->expect == EXPECT_KEY) {
        // The key waits in keep for its value.
        if (!from_keep) {
            mrb_ary_push(mrb, p->keep, v);
        }
        f->expect = EXPECT_VALUE;
    } else {
        const mrb_value hash = mrb_ary_ref(mrb, p->keep, top - 1);
        const mrb_value key = mrb_ary_ref(mrb, p->keep, top);
        mrb_hash_set(mrb, hash, key, v);
        if (f->rebuild) {
            parser_note_pair(mrb, p, f, hash, key, v);
        }
        if (from_keep) {
            mrb_ary_pop(mrb, p->keep);
        }
        mrb_ary_pop(mrb, p->keep);
        f->expect = EXPECT_KEY;
    }
}

static mrb_value parser_body(mrb_state *mrb, void *userdata)
{
    literal_parser *p = (literal_parser *)userdata;
    literal_keep_begin(mrb, &p->keep, &p->kept);
    const int ai = mrb_gc_arena_save(mrb);
    int key = 0;
    parser_skip_spaces(p);
    for (;;) {
        mrb_value v = mrb_nil_value();
        int from_keep = 0;
        const int c = parser_peek(p);
        if (c == '{' || c == '[') {
            if (p->depth >= LITERAL_MAX_DEPTH) {
                parser_fail(p, p->pos, "the data is nested deeper than %d levels", LITERAL_MAX_DEPTH);
                return mrb_nil_value();
            }
            if (!parser_push(p, c == '{' ? PARSE_HASH : PARSE_ARRAY)) {
                return mrb_nil_value();
            }
            mrb_ary_push(mrb, p->keep, c == '{' ? mrb_hash_new(mrb) : mrb_ary_new(mrb));
            p->pos++;
            parser_skip_spaces(p);
            if (parser_peek(p) != (c == '{' ? '}' : ']')) {
                key = c == '{';
                mrb_gc_arena_restore(mrb, ai);
                continue;
            }
            p->pos++;
            p->depth--;
            from_keep = 1;
        } else if (!parser_scalar(mrb, p, key, &v)) {
            return mrb_nil_value();
        }
        // Place the value, and every container it closes, outwards.
        for (;;) {
            if (from_keep) {
                v = mrb_ary_ref(mrb, p->keep, RARRAY_LEN(p->keep) - 1);
            }
            if (p->depth == 0) {
                mrb_gc_arena_restore(mrb, ai);
                mrb_gc_protect(mrb, v);
                if (from_keep) {
                    mrb_ary_pop(mrb, p->keep);
                }
                parser_skip_spaces(p);
                if (p->pos < p->len) {
                    char here[32];
                    parser_fail(p, p->pos, "unexpected %s after the value", parser_describe(p, here, sizeof(here)));
                    return mrb_nil_value();
                }
                return v;
            }
            parser_place(mrb, p, v, from_keep);
            int closed = 0;
            if (!parser_after_value(p, &closed, &key)) {
                return mrb_nil_value();
            }
            if (!closed) {
                break;
            }
            if (p->frames[p->depth - 1].rebuild && p->frames[p->depth - 1].kind == PARSE_HASH) {
                parser_close_hash(mrb, p);
            }
            p->depth--;
            from_keep = 1;
        }
        mrb_gc_arena_restore(mrb, ai);
        literal_stress_point(mrb, &p->steps);
    }
}

// The line and column of a byte position, both from 1; columns count bytes.
static void parser_line_column(const char *text, size_t pos, size_t *line, size_t *column)
{
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < pos; i++) {
        if (text[i] == '\n') {
            (*line)++;
            *column = 1;
        } else {
            (*column)++;
        }
    }
}

// The value of one literal; with rebuild, its entities rebuilt. bytes stay
// unchanged throughout.
static mrb_value literal_parse_bytes(mrb_state *mrb, const char *bytes, size_t len, int rebuild)
{
    literal_parser p;
    SDL_zero(p);
    literal_entity_names_init(mrb, &p.names);
    p.open_entity_class = vm_lookup_path(mrb, "KEX::OpenEntity");
    p.rebuild = rebuild && !mrb_nil_p(p.names.entity_class) && !mrb_nil_p(p.open_entity_class);
    p.entity_strict = mrb_intern_lit(mrb, "entity_strict");
    p.strict_hook = mrb_intern_lit(mrb, "__entity_from_data__");
    p.len = len;
    p.text = bytes;

    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, parser_body, &p, &raised);
    literal_keep_end(mrb, p.keep, p.kept);
    literal_buf message = {NULL, 0, 0};
    if (!raised && p.failed) {
        size_t line = 0;
        size_t column = 0;
        parser_line_column(p.text, p.fail_pos, &line, &column);
        char where[96];
        SDL_snprintf(where, sizeof(where), " at line %u, column %u (byte %u):\n", (unsigned)line, (unsigned)column,
                     (unsigned)p.fail_pos);
        literal_buf_append(&message, p.message, SDL_strlen(p.message));
        literal_buf_append(&message, where, SDL_strlen(where));
        literal_buf_excerpt(&message, p.text, p.len, p.fail_pos);
    }
    SDL_free(p.frames);
    literal_buf_free(&p.scratch);
    if (raised) {
        mrb_exc_raise(mrb, result);
    }
    if (p.failed) {
        mrb_value error_class = vm_lookup_path(mrb, "KEX::Literal::ParseError");
        mrb_value exc = mrb_exc_new(mrb, mrb_class_ptr(error_class), message.data ? message.data : "", message.len);
        literal_buf_free(&message);
        mrb_exc_raise(mrb, exc);
    }
    return result;
}

static mrb_value literal_parse_text(mrb_state *mrb, mrb_value text, int rebuild)
{
    if (!mrb_string_p(text)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "saved data must be a String, not %T", text);
    }
    // A copy: nothing the parse runs can change the bytes under it.
    const size_t len = (size_t)RSTRING_LEN(text);
    char *copy = (char *)SDL_malloc(len + 1);
    if (!copy) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    SDL_memcpy(copy, RSTRING_PTR(text), len);
    copy[len] = '\0';
    struct literal_copy_parse {
        const char *bytes;
        size_t len;
        int rebuild;
    } args = {copy, len, rebuild};
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(
        mrb,
        [](mrb_state *m, void *userdata) -> mrb_value {
            const literal_copy_parse *a = (const literal_copy_parse *)userdata;
            return literal_parse_bytes(m, a->bytes, a->len, a->rebuild);
        },
        &args, &raised);
    SDL_free(copy);
    if (raised) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}

// KEX::Literal.parse(text) -> the value of one literal
mrb_value literal_parse_method(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "o", &text);
    return literal_parse_text(mrb, text, 0);
}

// KEX::Literal.load(text) -> the value of one literal with its entities
// rebuilt (parse, then rebuild)
mrb_value literal_load_method(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "o", &text);
    return literal_parse_text(mrb, text, 1);
}
