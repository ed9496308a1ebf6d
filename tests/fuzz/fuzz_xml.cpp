// Fuzz target of the XML driver and tree builder: the first byte picks the
// strip flag, the rest is the document. Any bytes give a document Hash or
// nil - nil exactly when the driver alone fails - and never a crash, a
// raise or a leak.
#include <mruby.h>
#include <mruby/hash.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/xml_parse.h"
#include "bridge/xml_tree.h"
#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    mrb_state *mrb = fuzz_vm();
    const int strip = data[0] & 1;
    const char *doc = (const char *)data + 1;
    const size_t len = size - 1;

    xml_parse_context bare;
    memset(&bare, 0, sizeof(bare));
    const int ok = parse_xml(doc, len, &bare);
    if ((ok == 1) != (bare.status == 1) || (!ok && !bare.message)) {
        abort();
    }

    const int ai = mrb_gc_arena_save(mrb);
    const mrb_value v = xml_parse_to_ruby(mrb, doc, len, strip);
    if (mrb->exc) {
        abort();
    }
    if (ok ? !mrb_hash_p(v) : !mrb_nil_p(v)) {
        abort();
    }
    mrb_gc_arena_restore(mrb, ai);
    fuzz_vm_collect(mrb);
    return 0;
}
