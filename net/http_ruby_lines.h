// Arrays of text lines handed from Ruby to the HTTP client and server
// (header lines, form fields), checked and copied into C strings.
#pragma once
#include <SDL.h>
#include <mruby.h>

// Raises TypeError for an element that is not a String, ArgumentError for
// one holding a NUL byte or, with refuse_line_breaks, a CR or LF (a header
// line that could smuggle in further lines). nil passes.
void http_check_lines(mrb_state *mrb, mrb_value array, int refuse_line_breaks);
// NUL-terminated copies of a checked Array's Strings, the array itself
// ended by NULL (nil gives an empty array); NULL when out of memory.
// Never raises. Free with http_free_lines.
char **http_copy_lines(mrb_value array, Uint32 *count);
void http_free_lines(char **lines);
// Writes an exception caught by mrb_protect_error to the system log as its
// inspect text, like every native call into Ruby does.
void http_report_exception(mrb_state *mrb, mrb_value exc);
