/*
 * Turns Ruby Strings into C texts that no longer depend on the VM, so collection cannot invalidate
 * them.
 */
#include "bridge/ruby_text.h"

#include <SDL.h>
#include <mruby/string.h>

char *ruby_text_dup(mrb_value s)
{
    if (!mrb_string_p(s)) {
        return NULL;
    }
    const size_t len = (size_t)RSTRING_LEN(s);
    char *copy = (char *)SDL_malloc(len + 1);
    if (copy) {
        SDL_memcpy(copy, RSTRING_PTR(s), len);
        copy[len] = '\0';
    }
    return copy;
}
