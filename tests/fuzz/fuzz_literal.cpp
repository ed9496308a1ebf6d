// Fuzz target of the saved-state literal parser and writer: any bytes give
// a value or a KEX::Literal::ParseError (never another exception, a crash or
// a leak); a value that parsed writes back strictly (what a save does), the
// text it writes parses to a value that writes the very same text, and the
// inspect form of plain data is that text too. One input in sixteen runs
// under the GC stress mode, so a value the walks forget to keep reachable
// is collected while still in use.
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bridge/literal/literal.h"
#include "bridge/vm.h"
#include "fuzz_check.h"
#include "fuzz_vm.h"

namespace {

struct literal_call {
    mrb_value module;
    mrb_sym method;
    mrb_value args[2];
    mrb_int argc;
};

mrb_value literal_call_body(mrb_state *mrb, void *userdata)
{
    literal_call *c = (literal_call *)userdata;
    return mrb_funcall_argv(mrb, c->module, c->method, c->argc, c->args);
}

// KEX::Literal.<method>(args...); *raised tells whether it raised (the
// result is then the exception).
mrb_value literal(mrb_state *mrb, const char *method, mrb_value a, mrb_value b, mrb_int argc, mrb_bool *raised)
{
    static mrb_value module = mrb_nil_value();
    if (mrb_nil_p(module)) {
        module = vm_lookup_path(mrb, "KEX::Literal");
        FUZZ_CHECK(!mrb_nil_p(module));
    }
    literal_call c = {module, mrb_intern_cstr(mrb, method), {a, b}, argc};
    *raised = FALSE;
    const mrb_value v = mrb_protect_error(mrb, literal_call_body, &c, raised);
    mrb->exc = NULL;
    return v;
}

void fail_with(mrb_state *mrb, const char *what, mrb_value exc)
{
    const mrb_value text = mrb_inspect(mrb, exc);
    fprintf(stderr, "%s: %.*s\n", what, (int)RSTRING_LEN(text), RSTRING_PTR(text));
    abort();
}

std::string bytes_of(mrb_value s)
{
    return std::string(RSTRING_PTR(s), (size_t)RSTRING_LEN(s));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mrb_state *mrb = fuzz_vm();
    static int ready = 0;
    if (!ready) {
        ffi_init_literal(mrb);
        ready = 1;
    }
    vm_gc_stress = (size % 16) == 7;
    const int ai = mrb_gc_arena_save(mrb);
    mrb_bool raised = FALSE;
    const mrb_value text = mrb_str_new(mrb, (const char *)data, size);
    const mrb_value v = literal(mrb, "parse", text, mrb_nil_value(), 1, &raised);
    if (raised) {
        const mrb_value parse_error = vm_lookup_path(mrb, "KEX::Literal::ParseError");
        if (!mrb_obj_is_kind_of(mrb, v, mrb_class_ptr(parse_error))) {
            fail_with(mrb, "parse raised", v);
        }
        const mrb_value message = mrb_funcall(mrb, v, "message", 0);
        FUZZ_CHECK(mrb_string_p(message) && strstr(RSTRING_PTR(message), " at line ") != NULL);
    } else {
        mrb_gc_protect(mrb, v);
        const mrb_value written = literal(mrb, "write", v, mrb_true_value(), 2, &raised);
        if (raised) {
            fail_with(mrb, "a parsed value does not write", written);
        }
        mrb_gc_protect(mrb, written);
        const mrb_value again = literal(mrb, "parse", written, mrb_nil_value(), 1, &raised);
        if (raised) {
            fail_with(mrb, "written text does not parse", again);
        }
        mrb_gc_protect(mrb, again);
        const mrb_value rewritten = literal(mrb, "write", again, mrb_true_value(), 2, &raised);
        if (raised) {
            fail_with(mrb, "a value read back does not write", rewritten);
        }
        if (bytes_of(rewritten) != bytes_of(written)) {
            fprintf(stderr, "written:   %s\nrewritten: %s\n", bytes_of(written).c_str(), bytes_of(rewritten).c_str());
            abort();
        }
        const mrb_value shown = literal(mrb, "inspect_text", v, mrb_nil_value(), 1, &raised);
        if (raised) {
            fail_with(mrb, "inspect_text raised", shown);
        }
        FUZZ_CHECK(bytes_of(shown) == bytes_of(written));
    }
    vm_gc_stress = 0;
    mrb_gc_arena_restore(mrb, ai);
    fuzz_vm_collect(mrb);
    return 0;
}
