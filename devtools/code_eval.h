// Ruby access to the embedded compiler: FFI::MRB#eval and #parse,
// FFI::Compiler#dump_codegen. The definers are ffi_init_mrb and
// ffi_init_compiler (bridge/ffi.h).
#pragma once
#include <stddef.h>

#include "bridge/ffi.h"

struct mrb_parser_state;

// Room for a syntax error report including its NUL: at most 2999 characters.
#define CODE_EVAL_REPORT_SIZE 3000
// The parser keeps the first ten messages of a text and only counts the rest.
#define CODE_EVAL_MAX_ERRORS 10

// Writes the parser's recorded errors as "line %d:%d: %s\n" lines (each at
// most 254 characters, the whole cut at size - 1) into buf, NUL-terminated.
// Returns the report's length; 0 when the parse had no errors.
size_t code_eval_error_report(const struct mrb_parser_state *p, char *buf, size_t size);
