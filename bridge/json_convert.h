// JSON text to Ruby values over cJSON: objects become Hashes with String
// keys, arrays Arrays, integral numbers Integers, other numbers Floats.
// Strings and keys keep every byte, an escaped NUL (\u0000) included.
#pragma once
#include <mruby.h>
#include <stddef.h>

struct cJSON;

// Converts one cJSON item, its strings as cJSON holds them (up to a NUL;
// json_parse_to_ruby keeps them whole); with a parent Array or Hash the
// value is also appended to it (under the item's key for a Hash). Items of
// an invalid or unknown type print a line on standard output, are skipped
// and give undef. Allocates, so it can raise: call it under mrb_protect_error.
mrb_value json_to_ruby(mrb_state *mrb, mrb_value parent, const struct cJSON *item);

// The first JSON value of the NUL-terminated text, or nil when it does not
// parse or cannot be built. Never raises; the cJSON tree is always freed.
mrb_value json_parse_to_ruby(mrb_state *mrb, const char *text);

// FFI::Misc#parse_json and #parse_json_file; a text holding a raw NUL
// gives nil.
void ffi_init_misc_json(mrb_state *mrb, struct RClass *misc);
