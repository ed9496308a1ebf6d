// Formatting into exact-size strings, key = value lines, hex digits and
// UTF-8.
#pragma once
#include <SDL.h>
#include <stdarg.h>

// A new string of exactly the formatted length plus NUL, from SDL_malloc;
// NULL on lack of memory or when the two formatting passes disagree.
char *sprintf_alloc(const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(1);
char *vsprintf_alloc(const char *fmt, va_list ap);

// Splits "key = value" in place. 1 with key and value set; 1 with both NULL
// for a blank or comment line; 0 for a line that is neither.
int split_key_value_string(char *line, char **key, char **value);

// One code point from *cursor, advancing it; 0 at the end of the string,
// UTF8_INVALID for a malformed sequence.
#define UTF8_INVALID ((Uint32)0xFFFFFFFFu)
Uint32 utf8codepoint(const char **cursor);

// The bytes of a code point (at most 0x10FFFF) as UTF-8 in out, which has
// room for 4; the byte count.
int utf8encode(Uint32 codepoint, char *out);

// The value of a hexadecimal digit (either case), or -1.
int hex_digit_value(int c);

// FNV-1a of len bytes: the hash the engine's small tables of names and
// paths share. Inline, for the draw stream's look-ups.
static inline Uint32 text_hash(const char *bytes, size_t len)
{
    Uint32 h = 2166136261u;
    for (size_t i = 0; i < len; i++) {
        h = (h ^ (Uint8)bytes[i]) * 16777619u;
    }
    return h;
}
