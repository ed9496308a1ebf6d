// Fuzz target of the JSON conversion: any bytes give a value or nil, nil
// for everything cJSON refuses, and never a crash, a raise or a leak.
#include <cjson/cJSON.h>
#include <mruby.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/json_convert.h"
#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mrb_state *mrb = fuzz_vm();
    // The binding takes C strings: the text ends at the first NUL.
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    cJSON *reference = cJSON_ParseWithOpts(text, NULL, 0);
    const int ai = mrb_gc_arena_save(mrb);
    const mrb_value v = json_parse_to_ruby(mrb, text);
    if (mrb->exc) {
        abort();
    }
    if (!reference && !mrb_nil_p(v)) {
        abort(); // malformed input must give nil
    }
    if (reference && mrb_nil_p(v) && !cJSON_IsNull(reference)) {
        abort(); // well-formed input must convert
    }
    cJSON_Delete(reference);
    mrb_gc_arena_restore(mrb, ai);
    fuzz_vm_collect(mrb);
    free(text);
    return 0;
}
