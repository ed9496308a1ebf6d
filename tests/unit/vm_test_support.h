// Shared helper for native unit tests that drive a real mruby VM.
#pragma once
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

#include "bridge/vm.h"

namespace testsupport {

// Runs code at the top level; the inspect text of its value, or
// "Class: message" of the exception it raised, which is then cleared so the
// VM goes on.
inline std::string vm_run(mrb_state *mrb, const std::string &code)
{
    vm_release_base_env(mrb);
    mrb_value v = mrb_load_nstring(mrb, code.data(), code.size());
    vm_release_base_env(mrb);
    if (mrb->exc) {
        mrb_value e = mrb_obj_value(mrb->exc);
        mrb->exc = NULL;
        mrb_value msg = mrb_funcall(mrb, e, "message", 0);
        return std::string(mrb_obj_classname(mrb, e)) + ": " + std::string(RSTRING_PTR(msg), RSTRING_LEN(msg));
    }
    mrb_value s = mrb_inspect(mrb, v);
    return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
}

// Whether a vm_run result is the one expected: the same text, or, for an
// expected text ending in ':' (an exception class and the colon), any
// message of that class.
inline bool vm_result_matches(const std::string &got, const std::string &expected)
{
    if (!expected.empty() && expected.back() == ':') {
        return got.rfind(expected, 0) == 0;
    }
    return got == expected;
}

} // namespace testsupport
