// Ruby Strings handed to C functions that take NUL-terminated texts.
#pragma once
#include <mruby.h>

// A NUL-terminated heap copy of a Ruby String's bytes (a NUL byte inside
// ends the text early for C readers); NULL for a non-String or lack of
// memory. The caller frees it with SDL_free. Never raises.
char *ruby_text_dup(mrb_value s);
