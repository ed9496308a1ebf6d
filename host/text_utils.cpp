/*
 * Builds strings of exactly the needed size, splits configuration lines in place and converts
 * between UTF-8 bytes and code points. Nothing is kept between calls: the allocating functions
 * hand their string to the caller, while the splitter writes NULs into the caller's line and
 * returns pointers into it, so key and value live as long as that line does.
 */
#include "host/text_utils.h"

char *vsprintf_alloc(const char *fmt, va_list ap)
{
    va_list measure;
    // Formatting uses up a va_list, so the measuring pass runs on a copy and leaves ap untouched
    // for the second pass.
    va_copy(measure, ap);
    const int len = SDL_vsnprintf(NULL, 0, fmt, measure);
    va_end(measure);
    if (len < 0) {
        return NULL;
    }
    char *buf = (char *)SDL_malloc((size_t)len + 1);
    if (!buf) {
        return NULL;
    }
    const int written = SDL_vsnprintf(buf, (size_t)len + 1, fmt, ap);
    if (written != len) {
        SDL_free(buf);
        return NULL;
    }
    return buf;
}

char *sprintf_alloc(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *result = vsprintf_alloc(fmt, ap);
    va_end(ap);
    return result;
}

int split_key_value_string(char *line, char **key, char **value)
{
    *key = NULL;
    *value = NULL;
    char *p = line;
    while (*p && SDL_isspace((unsigned char)*p)) {
        p++;
    }
    if (*p == '\0' || *p == '#' || *p == ';') {
        return 1;
    }
    char *k = p;
    // The first "=" divides the line, so "a = b=c" gives the key "a" and the value "b=c". A line
    // that starts with "=" has no key and is refused.
    char *eq = SDL_strchr(k, '=');
    if (!eq || eq == k) {
        return 0;
    }
    // Trim the key on the right: the "=" and blanks before it become NULs.
    char *end = eq;
    *end = '\0';
    while (end > k && SDL_isspace((unsigned char)end[-1])) {
        *--end = '\0';
    }
    // With nothing after the "=", value points at an empty string; it is not NULL.
    char *v = eq + 1;
    while (*v && SDL_isspace((unsigned char)*v)) {
        *v++ = '\0';
    }
    char *vend = v + SDL_strlen(v);
    while (vend > v && SDL_isspace((unsigned char)vend[-1])) {
        *--vend = '\0';
    }
    *key = k;
    *value = v;
    return 1;
}

Uint32 utf8codepoint(const char **cursor)
{
    const unsigned char *s = (const unsigned char *)*cursor;
    const unsigned char b0 = s[0];
    if (b0 == 0) {
        return 0;
    }
    if (b0 < 0x80) {
        *cursor += 1;
        return b0;
    }
    // A continuation byte with no lead byte before it is stepped over alone, so a caller's loop
    // still moves forward.
    if (b0 < 0xC0) {
        *cursor += 1;
        return UTF8_INVALID;
    }
    int extra;
    Uint32 value;
    if (b0 < 0xE0) {
        extra = 1;
        value = b0 & 0x1F;
    } else if (b0 < 0xF0) {
        extra = 2;
        value = b0 & 0x0F;
    } else if (b0 < 0xF8) {
        extra = 3;
        value = b0 & 0x07;
    } else if (b0 < 0xFC) {
        // Five- and six-byte forms are measured only to step over them as one unit; the switch
        // below refuses them.
        extra = 4;
        value = b0 & 0x03;
    } else {
        extra = 5;
        value = b0 & 0x01;
    }
    *cursor += 1;
    for (int i = 1; i <= extra; i++) {
        // A missing continuation byte (the NUL terminator included) breaks
        // the sequence; decoding resumes at that byte.
        if ((s[i] & 0xC0) != 0x80) {
            return UTF8_INVALID;
        }
    }
    for (int i = 1; i <= extra; i++) {
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        value = (value << 6) | (s[i] & 0x3F);
    }
    *cursor = (const char *)(s + 1 + extra);
    switch (extra) {
    case 1:
        // The lower bounds refuse overlong forms: C0 80 decodes to 0, which one byte should have
        // held.
        return (value >= 0x80 && value <= 0x7FF) ? value : UTF8_INVALID;
    case 2:
        // Surrogates are refused, and so are 0xFFFE and 0xFFFF, by the upper bound.
        if (value < 0x800 || value > 0xFFFD || (value >= 0xD800 && value <= 0xDFFF)) {
            return UTF8_INVALID;
        }
        return value;
    case 3:
        return (value >= 0x10000 && value <= 0x10FFFF) ? value : UTF8_INVALID;
    default:
        return UTF8_INVALID;
    }
}

int utf8encode(Uint32 codepoint, char *out)
{
    if (codepoint < 0x80) {
        out[0] = (char)codepoint;
        return 1;
    }
    if (codepoint < 0x800) {
        out[0] = (char)(0xC0 | (codepoint >> 6));
        out[1] = (char)(0x80 | (codepoint & 0x3F));
        return 2;
    }
    if (codepoint < 0x10000) {
        // The reverse of the decoder's shifts: 0x20AC gives E2, 82, AC. No NUL is added after the
        // bytes.
        out[0] = (char)(0xE0 | (codepoint >> 12));
        out[1] = (char)(0x80 | ((codepoint >> 6) & 0x3F));
        out[2] = (char)(0x80 | (codepoint & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (codepoint >> 18));
    out[1] = (char)(0x80 | ((codepoint >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((codepoint >> 6) & 0x3F));
    out[3] = (char)(0x80 | (codepoint & 0x3F));
    return 4;
}

int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
