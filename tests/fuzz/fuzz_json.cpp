// Fuzz target of the JSON conversion: any bytes give a value or nil, nil
// for everything cJSON refuses or would cut short, and never a crash, a
// raise or a leak.
#include <cjson/cJSON.h>
#include <ctype.h>
#include <mruby.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/json_convert.h"
#include "fuzz_vm.h"

// Whether the value cJSON read (the text up to end) holds a \u escape
// whose four characters are not all hex digits: cJSON takes it for U+0000
// and cuts the string there, so the conversion must refuse the text.
static int has_bad_unicode_escape(const char *text, const char *end)
{
    int in_string = 0;
    for (const char *p = text; p < end; p++) {
        if (!in_string) {
            in_string = *p == '"';
        } else if (*p == '"') {
            in_string = 0;
        } else if (*p == '\\') {
            p++;
            if (*p == 'u') {
                for (int i = 1; i <= 4; i++) {
                    if (!isxdigit((unsigned char)p[i])) {
                        return 1;
                    }
                }
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mrb_state *mrb = fuzz_vm();
    // The binding takes C strings: the text ends at the first NUL.
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    const char *end = NULL;
    cJSON *reference = cJSON_ParseWithOpts(text, &end, 0);
    const int refused = reference && has_bad_unicode_escape(text, end);
    const int ai = mrb_gc_arena_save(mrb);
    const mrb_value v = json_parse_to_ruby(mrb, text);
    if (mrb->exc) {
        abort();
    }
    if (!reference && !mrb_nil_p(v)) {
        abort(); // malformed input must give nil
    }
    if (refused && !mrb_nil_p(v)) {
        abort(); // a string cJSON cut must never be handed on
    }
    if (reference && !refused && mrb_nil_p(v) && !cJSON_IsNull(reference)) {
        abort(); // well-formed input must convert
    }
    cJSON_Delete(reference);
    mrb_gc_arena_restore(mrb, ai);
    fuzz_vm_collect(mrb);
    free(text);
    return 0;
}
