#include "bridge/json_convert.h"

#include <cjson/cJSON.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "host/file_utils.h"
#include "host/text_utils.h"

// cJSON keeps every number as a double, so integers beyond 2^53 arrive
// already rounded to the nearest double (9007199254740993 reads as
// 9007199254740992). A value outside the int64 range stays a Float: the
// cast would be undefined there.
static int json_integral(double d, int64_t *out)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
        return 0;
    }
    const int64_t i = (int64_t)d;
    if ((double)i != d) {
        return 0;
    }
    *out = i;
    return 1;
}

// cJSON keeps its strings NUL-terminated, so an escaped \u0000 would cut a
// string or a key there; so would a \u escape whose four characters are not
// all hex digits, which cJSON takes for U+0000. A text that may hold either
// has every string decoded again from the text itself: cJSON's tree holds
// the strings in the order of the text (a member's key before its value),
// so the next string token of the text is always the one being converted.
// A bad escape then refuses the document, like any other malformed JSON.
// `next` is NULL when cJSON's own strings are whole.
struct json_text_strings {
    const char *next;
};

// The code unit of the four hex digits at p, or -1.
static long json_hex4(const char *p)
{
    long unit = 0;
    for (int i = 0; i < 4; i++) {
        const int d = hex_digit_value((unsigned char)p[i]);
        if (d < 0) {
            return -1;
        }
        unit = unit * 16 + d;
    }
    return unit;
}

// Decodes the escape whose backslash *p points at into out (at most 4
// bytes) and moves *p past it. The byte count, or 0 for an escape JSON does
// not have: a letter it has no escape for, a \u without four hex digits or a
// lone surrogate.
static int json_unescape(const char **p, char *out)
{
    const char *s = *p + 1;
    char c;
    switch (*s) {
    case '"': c = '"'; break;
    case '\\': c = '\\'; break;
    case '/': c = '/'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'u': {
        const long first = json_hex4(s + 1);
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) {
            return 0;
        }
        if (first < 0xD800 || first > 0xDBFF) {
            *p = s + 5;
            return utf8encode((Uint32)first, out);
        }
        const long second = (s[5] == '\\' && s[6] == 'u') ? json_hex4(s + 7) : -1;
        if (second < 0xDC00 || second > 0xDFFF) {
            return 0;
        }
        *p = s + 11;
        return utf8encode(0x10000 + (((Uint32)first - 0xD800) << 10) + ((Uint32)second - 0xDC00), out);
    }
    default: return 0;
    }
    out[0] = c;
    *p = s + 1;
    return 1;
}

static void json_raise_refused(mrb_state *mrb)
{
    mrb_raise(mrb, E_RUNTIME_ERROR, "JSON: a string holds an escape JSON does not have");
}

// The next string token of the text as a String of every byte it stands
// for. Raises when there is none or its escapes are not JSON's: a cut
// string is never handed on.
static mrb_value json_next_text_string(mrb_state *mrb, json_text_strings *strings)
{
    const char *open = SDL_strchr(strings->next, '"');
    const char *end = open ? open + 1 : NULL;
    while (end && *end && *end != '"') {
        end += (end[0] == '\\' && end[1]) ? 2 : 1;
    }
    if (!end || *end != '"') {
        json_raise_refused(mrb);
    }
    // Escapes only ever shrink: the token's length is room enough.
    mrb_value s = mrb_str_new_capa(mrb, (size_t)(end - open - 1));
    const char *p = open + 1;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\') {
            p++;
        }
        if (p > run) {
            mrb_str_cat(mrb, s, run, (size_t)(p - run));
        }
        if (p < end) {
            char bytes[4];
            const int n = json_unescape(&p, bytes);
            if (n == 0 || p > end) {
                json_raise_refused(mrb);
            }
            mrb_str_cat(mrb, s, bytes, (size_t)n);
        }
    }
    strings->next = end + 1;
    return s;
}

static mrb_value json_string(mrb_state *mrb, const char *cjson_text, json_text_strings *strings)
{
    if (strings && strings->next) {
        return json_next_text_string(mrb, strings);
    }
    return mrb_str_new_cstr(mrb, cjson_text ? cjson_text : "");
}

static mrb_value json_convert(mrb_state *mrb, mrb_value parent, const cJSON *item, json_text_strings *strings)
{
    // A member's key is made first: it comes before its value in the text.
    const mrb_value key = mrb_hash_p(parent) ? json_string(mrb, item->string, strings) : mrb_nil_value();
    mrb_value v;
    switch (item->type & 0xFF) {
    case cJSON_False: v = mrb_false_value(); break;
    case cJSON_True: v = mrb_true_value(); break;
    case cJSON_NULL: v = mrb_nil_value(); break;
    case cJSON_Number: {
        int64_t i;
        v = json_integral(item->valuedouble, &i) ? mrb_int_value(mrb, (mrb_int)i)
                                                  : mrb_float_value(mrb, item->valuedouble);
        break;
    }
    case cJSON_String: v = json_string(mrb, item->valuestring, strings); break;
    case cJSON_Array:
    case cJSON_Object: {
        v = (item->type & 0xFF) == cJSON_Array ? mrb_ary_new(mrb) : mrb_hash_new(mrb);
        // The container stays in the arena while each child is made between
        // a save and a restore that follows its attachment.
        for (const cJSON *child = item->child; child; child = child->next) {
            const int ai = mrb_gc_arena_save(mrb);
            json_convert(mrb, v, child, strings);
            mrb_gc_arena_restore(mrb, ai);
        }
        break;
    }
    case cJSON_Invalid:
        printf("JSON: INVALID TYPE!\n");
        fflush(stdout);
        return mrb_undef_value();
    default:
        printf("JSON: UNKNOWN TYPE!\n");
        fflush(stdout);
        return mrb_undef_value();
    }
    if (mrb_array_p(parent)) {
        mrb_ary_push(mrb, parent, v);
    } else if (mrb_hash_p(parent)) {
        mrb_hash_set(mrb, parent, key, v);
    }
    return v;
}

mrb_value json_to_ruby(mrb_state *mrb, mrb_value parent, const cJSON *item)
{
    return json_convert(mrb, parent, item, NULL);
}

// Whether a \u escape of the text decodes to U+0000 in cJSON: four zeros,
// or four characters that are not all hex digits. Escaped backslashes are
// not told apart: such a text is only decoded once more.
static int json_may_cut_strings(const char *text)
{
    for (const char *p = SDL_strstr(text, "\\u"); p; p = SDL_strstr(p + 2, "\\u")) {
        const long unit = json_hex4(p + 2);
        if (unit <= 0) {
            return 1;
        }
    }
    return 0;
}

struct json_root {
    const cJSON *item;
    json_text_strings strings;
};

static mrb_value json_convert_root(mrb_state *mrb, void *userdata)
{
    json_root *root = (json_root *)userdata;
    const mrb_value v = json_convert(mrb, mrb_nil_value(), root->item, &root->strings);
    return mrb_undef_p(v) ? mrb_nil_value() : v;
}

mrb_value json_parse_to_ruby(mrb_state *mrb, const char *text)
{
    // The first value is taken; whatever follows it is ignored.
    cJSON *root = cJSON_ParseWithOpts(text, NULL, 0);
    if (!root) {
        return mrb_nil_value();
    }
    json_root converting = {root, {json_may_cut_strings(text) ? text : NULL}};
    // A raise (lack of memory) while building must not leak the tree; the
    // binding then answers nil like for any other failure.
    mrb_bool failed = FALSE;
    const mrb_value v = mrb_protect_error(mrb, json_convert_root, &converting, &failed);
    cJSON_Delete(root);
    return failed ? mrb_nil_value() : v;
}

// JSON writes a NUL inside a string as \u0000 and has none elsewhere: a
// raw one makes the text no JSON, like any other stray byte (cJSON, which
// reads up to the first NUL, would take the text before it).
static int json_holds_raw_nul(const char *text, size_t len)
{
    return memchr(text, '\0', len) != NULL;
}

static mrb_value misc_parse_json(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    if (json_holds_raw_nul(RSTRING_PTR(text), (size_t)RSTRING_LEN(text))) {
        return mrb_nil_value();
    }
    return json_parse_to_ruby(mrb, mrb_string_value_cstr(mrb, &text));
}

static mrb_value misc_parse_json_file(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    size_t len = 0;
    char *text = (char *)loadfile(path, &len);
    if (!text) {
        return mrb_nil_value();
    }
    if (json_holds_raw_nul(text, len)) {
        SDL_free(text);
        return mrb_nil_value();
    }
    const mrb_value v = json_parse_to_ruby(mrb, text);
    SDL_free(text);
    return v;
}

void ffi_init_misc_json(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "parse_json", misc_parse_json, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "parse_json_file", misc_parse_json_file, MRB_ARGS_REQ(1));
}
