#include "bridge/json_convert.h"

#include <cjson/cJSON.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <stdint.h>
#include <stdio.h>

#include "host/file_utils.h"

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

static void json_attach(mrb_state *mrb, mrb_value parent, const cJSON *item, mrb_value v)
{
    if (mrb_array_p(parent)) {
        mrb_ary_push(mrb, parent, v);
    } else if (mrb_hash_p(parent)) {
        mrb_hash_set(mrb, parent, mrb_str_new_cstr(mrb, item->string ? item->string : ""), v);
    }
}

mrb_value json_to_ruby(mrb_state *mrb, mrb_value parent, const cJSON *item)
{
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
    case cJSON_String: v = mrb_str_new_cstr(mrb, item->valuestring ? item->valuestring : ""); break;
    case cJSON_Array:
    case cJSON_Object: {
        v = (item->type & 0xFF) == cJSON_Array ? mrb_ary_new(mrb) : mrb_hash_new(mrb);
        // The container stays in the arena while each child is made between
        // a save and a restore that follows its attachment.
        for (const cJSON *child = item->child; child; child = child->next) {
            const int ai = mrb_gc_arena_save(mrb);
            json_to_ruby(mrb, v, child);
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
    json_attach(mrb, parent, item, v);
    return v;
}

static mrb_value json_convert_root(mrb_state *mrb, void *userdata)
{
    const mrb_value v = json_to_ruby(mrb, mrb_nil_value(), (const cJSON *)userdata);
    return mrb_undef_p(v) ? mrb_nil_value() : v;
}

mrb_value json_parse_to_ruby(mrb_state *mrb, const char *text)
{
    // The first value is taken; whatever follows it is ignored.
    cJSON *root = cJSON_ParseWithOpts(text, NULL, 0);
    if (!root) {
        return mrb_nil_value();
    }
    // A raise (lack of memory) while building must not leak the tree; the
    // binding then answers nil like for any other failure.
    mrb_bool failed = FALSE;
    const mrb_value v = mrb_protect_error(mrb, json_convert_root, root, &failed);
    cJSON_Delete(root);
    return failed ? mrb_nil_value() : v;
}

static mrb_value misc_parse_json(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    return json_parse_to_ruby(mrb, text);
}

static mrb_value misc_parse_json_file(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    char *text = (char *)loadfile(path, NULL);
    if (!text) {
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
