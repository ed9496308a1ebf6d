/*
 * Turns Ruby Arrays of text into C string arrays and logs caught exceptions. http_check_lines may
 * raise and has to run first; http_copy_lines then takes each element for a String without testing
 * it.
 */
#include "net/http_ruby_lines.h"

#include <mruby/array.h>
#include <mruby/string.h>
#include <string.h>

#include "bridge/vm.h"

void http_check_lines(mrb_state *mrb, mrb_value array, int refuse_line_breaks)
{
    if (mrb_nil_p(array)) {
        return;
    }
    const mrb_int n = RARRAY_LEN(array);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value s = mrb_ary_ref(mrb, array, i);
        // Elements are counted from 0 in these messages.
        if (!mrb_string_p(s)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "line %d is not a String", (int)i);
        }
        const char *p = RSTRING_PTR(s);
        const size_t len = (size_t)RSTRING_LEN(s);
        if (memchr(p, '\0', len)) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR, "line %d holds a NUL byte", (int)i);
        }
        if (refuse_line_breaks && (memchr(p, '\r', len) || memchr(p, '\n', len))) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR, "header line %d holds a line break", (int)i);
        }
    }
}

char **http_copy_lines(mrb_value array, Uint32 *count)
{
    const mrb_int n = mrb_nil_p(array) ? 0 : RARRAY_LEN(array);
    // The extra zeroed slot ends the array. If a copy fails halfway, its slot is NULL too, so
    // http_free_lines frees just the copies made before it.
    char **lines = (char **)SDL_calloc((size_t)n + 1, sizeof(char *));
    if (!lines) {
        return NULL;
    }
    for (mrb_int i = 0; i < n; i++) {
        mrb_value s = RARRAY_PTR(array)[i];
        const size_t len = (size_t)RSTRING_LEN(s);
        lines[i] = (char *)SDL_malloc(len + 1);
        if (!lines[i]) {
            http_free_lines(lines);
            return NULL;
        }
        memcpy(lines[i], RSTRING_PTR(s), len);
        lines[i][len] = '\0';
    }
    if (count) {
        *count = (Uint32)n;
    }
    return lines;
}

void http_free_lines(char **lines)
{
    if (!lines) {
        return;
    }
    // An empty line is still a pointer to one NUL byte, so it does not end the walk.
    for (char **p = lines; *p; p++) {
        SDL_free(*p);
    }
    SDL_free(lines);
}

void http_report_exception(mrb_state *mrb, mrb_value exc)
{
    // An immediate value is no heap object, so mrb_obj_ptr must not be used on it.
    if (mrb_immediate_p(exc)) {
        return;
    }
    // vm_report_exception has no parameter for the exception, so it is put back into the VM state
    // first.
    mrb->exc = mrb_obj_ptr(exc);
    vm_report_exception(mrb);
}
