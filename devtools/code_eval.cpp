/*
 * Gives Ruby code three ways into the mruby compiler: run a source string, check its syntax, or
 * print its generated code. Running goes through mrb_load_nstring; the other two drive the parser
 * themselves with errors captured, and share code_eval_error_report to format them into a fixed
 * buffer. The parser state and compile context are freed by hand, so they are released before a
 * raise, which does not return.
 */
#include "devtools/code_eval.h"

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <stdio.h>
#include <string.h>

#include "bridge/engine_state.h"

// Exported by the VM library but missing from its installed headers.
extern "C" void mrb_codedump_all(mrb_state *mrb, const struct RProc *proc);

#define CODE_EVAL_LINE_SIZE 255

// Writes one line per recorded error and returns the length without the terminator. A report that
// does not fit is cut: with size 10, at most 9 characters are stored.
size_t code_eval_error_report(const struct mrb_parser_state *p, char *buf, size_t size)
{
    if (!buf || size == 0) {
        return 0;
    }
    buf[0] = '\0';
    if (!p) {
        return 0;
    }
    // The parser goes on counting in nerr after it has stopped storing messages, so nerr alone
    // must not bound the loop.
    const size_t recorded = p->nerr < CODE_EVAL_MAX_ERRORS ? p->nerr : CODE_EVAL_MAX_ERRORS;
    size_t used = 0;
    for (size_t i = 0; i < recorded && used + 1 < size; i++) {
        const struct mrb_parser_message *m = &p->error_buffer[i];
        char line[CODE_EVAL_LINE_SIZE];
        const int n = snprintf(line, sizeof(line), "line %d:%d: %s\n", (int)m->lineno, m->column,
                               m->message ? m->message : "syntax error");
        if (n < 0) {
            continue;
        }
        // snprintf returns the length it wanted, not what it stored: 300 means that 254 characters
        // are in line.
        size_t len = (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1;
        if (len > size - 1 - used) {
            len = size - 1 - used;
        }
        memcpy(buf + used, line, len);
        used += len;
    }
    buf[used] = '\0';
    return used;
}

static mrb_noreturn void code_eval_raise_nomem(mrb_state *mrb)
{
    // The VM creates this exception object in advance, so raising it needs no new memory.
    mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
}

// The source is read up to its first NUL, like a C string.
static mrb_value code_eval_m_eval(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *src;
    mrb_int len;
    mrb_get_args(mrb, "s", &src, &len);
    const size_t n = strnlen(src, (size_t)len);

    const int ai = mrb_gc_arena_save(mrb);
    mrb_load_nstring(mrb, src, n);
    mrb_gc_arena_restore(mrb, ai);
    // Syntax errors and uncaught exceptions are left in mrb->exc, which also keeps the object
    // alive across the arena restore. It is taken out and raised again for the Ruby caller; the
    // source's own value is dropped.
    if (mrb->exc) {
        const mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = NULL;
        mrb_exc_raise(mrb, exc);
    }
    return mrb_nil_value();
}

static mrb_value code_eval_m_parse(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *src;
    mrb_int len;
    mrb_get_args(mrb, "s", &src, &len);
    const size_t n = strnlen(src, (size_t)len);

    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = 1;
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, src, n, cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        code_eval_raise_nomem(mrb);
    }
    char report[CODE_EVAL_REPORT_SIZE];
    // The messages belong to the parser, so the report and the count are taken before it is freed.
    // The buffer stays unset when there are no errors, and is not read then.
    const size_t report_len = p->nerr > 0 ? code_eval_error_report(p, report, sizeof(report)) : 0;
    const size_t nerr = p->nerr;
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    if (nerr == 0) {
        return mrb_str_new_lit(mrb, "Syntax OK");
    }
    return mrb_str_new(mrb, report, (mrb_int)report_len);
}

static mrb_value code_eval_m_dump_codegen(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *src;
    // Unlike eval and parse, a source with a NUL inside raises an ArgumentError here.
    mrb_get_args(mrb, "z", &src);

    mrbc_context *cxt = mrbc_context_new(mrb);
    // Makes the parser print the syntax tree during the parse; the instruction listing is printed
    // separately below.
    cxt->dump_result = 1;
    // Errors are captured and printed here so that at most the parser's ten
    // recorded messages appear.
    cxt->capture_errors = 1;
    struct mrb_parser_state *p = mrb_parse_string(mrb, src, cxt);
    if (p && (p->nerr > 0 || !p->tree)) {
        char report[CODE_EVAL_REPORT_SIZE];
        code_eval_error_report(p, report, sizeof(report));
        fputs(report, stderr);
        fflush(stderr);
        // The code generator cannot work from a failed parse: list the code
        // of an empty program instead.
        mrb_parser_free(p);
        // Keeps the empty replacement program from printing a tree of its own.
        cxt->dump_result = 0;
        p = mrb_parse_string(mrb, "", cxt);
    }
    if (!p) {
        mrbc_context_free(mrb, cxt);
        code_eval_raise_nomem(mrb);
    }
    if (p->nerr > 0 || !p->tree) {
        mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
        return mrb_nil_value();
    }
    const int ai = mrb_gc_arena_save(mrb);
    const struct RProc *proc = mrb_generate_code(mrb, p);
    // The generated proc has its own code, so the parser and context can go before the listing.
    // The arena is restored only after proc has been used.
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    if (proc) {
        mrb_codedump_all(mrb, proc);
    }
    fflush(stdout);
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

void ffi_init_mrb(mrb_state *mrb, struct RClass *ffi_module)
{
    struct RClass *c = mrb_define_class_under(mrb, ffi_module, "MRB", mrb->object_class);
    // These are instance methods, so Ruby calls them on an object of the class.
    mrb_define_method(mrb, c, "eval", code_eval_m_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "parse", code_eval_m_parse, MRB_ARGS_REQ(1));
    g_engine.ffi_mrb_class = mrb_obj_value(c);
}

void ffi_init_compiler(mrb_state *mrb, struct RClass *ffi_module)
{
    struct RClass *c = mrb_define_class_under(mrb, ffi_module, "Compiler", mrb->object_class);
    mrb_define_method(mrb, c, "dump_codegen", code_eval_m_dump_codegen, MRB_ARGS_REQ(1));
    g_engine.ffi_compiler_class = mrb_obj_value(c);
}
