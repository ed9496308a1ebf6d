// Scalar text forms of saved data, shared by the parser and the writer so
// that what one writes the other reads.
#include <SDL.h>
#include <math.h>

#include <charconv>
#include <float.h>
#include <system_error>

#include "bridge/literal/literal_internal.h"

// Turns scalars into text and back: it grows a byte buffer, quotes Strings into ASCII, reads and
// writes Floats, finds where a Symbol name ends and draws an error excerpt with a caret. The
// quoting and excerpt functions append through literal_buf_append, so a failed allocation comes
// back from each of them as 0, perhaps after part of the text was written. literal_float_text
// checks its candidates by reading them back with literal_float_value, which ties the two
// directions together. The Symbol functions work on a pointer and a length and need no terminator.
int literal_buf_append(literal_buf *b, const char *s, size_t n)
{
    // The extra byte is for the terminator, which len does not count. Appending 256 bytes to an
    // empty buffer needs 257, so the capacity goes from 256 to 512.
    if (b->len + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        while (cap < b->len + n + 1) {
            cap *= 2;
        }
        char *grown = (char *)SDL_realloc(b->data, cap);
        // The old block still belongs to b here and is unchanged, so the caller can go on using it
        // and must still free it.
        if (!grown) {
            return 0;
        }
        b->data = grown;
        b->cap = cap;
    }
    if (n) {
        SDL_memcpy(b->data + b->len, s, n);
    }
    // Reached for n of 0 too, so even an empty append to a fresh buffer leaves a terminated
    // string.
    b->len += n;
    b->data[b->len] = '\0';
    return 1;
}

int literal_buf_byte(literal_buf *b, char c)
{
    return literal_buf_append(b, &c, 1);
}

// Leaves the buffer in its empty state, so it can be filled again or freed twice without harm.
void literal_buf_free(literal_buf *b)
{
    SDL_free(b->data);
    b->data = NULL;
    b->len = 0;
    b->cap = 0;
}

// Bytes that need no escape gather in a run that is copied in one piece when an escape or the end
// comes. On 0 the opening quote and part of the text may already be in b.
int literal_buf_string(literal_buf *b, const char *s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    if (!literal_buf_byte(b, '"')) {
        return 0;
    }
    size_t run = 0;  // start of the bytes that need no escape
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)s[i];
        char escape[4];
        size_t escape_len = 2;
        escape[0] = '\\';
        switch (c) {
        case '"': escape[1] = '"'; break;
        case '\\': escape[1] = '\\'; break;
        case '\n': escape[1] = 'n'; break;
        case '\r': escape[1] = 'r'; break;
        case '\t': escape[1] = 't'; break;
        case '\f': escape[1] = 'f'; break;
        case '\v': escape[1] = 'v'; break;
        case '\b': escape[1] = 'b'; break;
        case '\a': escape[1] = 'a'; break;
        case 27: escape[1] = 'e'; break;
        case '#':
            // Only where Ruby would interpolate.
            if (i + 1 < n && (s[i + 1] == '{' || s[i + 1] == '$' || s[i + 1] == '@')) {
                escape[1] = '#';
            } else {
                escape_len = 0;
            }
            break;
        default:
            // Works byte by byte, so UTF-8 text is escaped too: the bytes C3 A9 become \xc3\xa9.
            // Two hex digits are written each time, so a plain digit that follows is not read as
            // part of the escape.
            if (c < 0x20 || c >= 0x7f) {
                escape[1] = 'x';
                escape[2] = hex[c >> 4];
                escape[3] = hex[c & 15];
                escape_len = 4;
            } else {
                escape_len = 0;
            }
        }
        if (escape_len) {
            if (!literal_buf_append(b, s + run, i - run) || !literal_buf_append(b, escape, escape_len)) {
                return 0;
            }
            // The next run starts after the escaped byte, which must not be copied as itself as
            // well.
            run = i + 1;
        }
    }
    return literal_buf_append(b, s + run, n - run) && literal_buf_byte(b, '"');
}

// The decimal exponent of the first non-zero digit of an accepted token
// whose value std::from_chars found out of range: above 0 it overflowed.
static long literal_float_magnitude(const char *s, size_t n)
{
    size_t i = (n && s[0] == '-') ? 1 : 0;
    long point = -1;  // digits before the "."
    long first = -1;  // index of the first non-zero digit
    long digit = 0;
    for (; i < n && s[i] != 'e' && s[i] != 'E'; i++) {
        if (s[i] == '.') {
            point = digit;
            continue;
        }
        if (s[i] != '0' && first < 0) {
            first = digit;
        }
        digit++;
    }
    if (first < 0) {
        return 0;
    }
    // Without a "." the point stands after the last digit counted.
    if (point < 0) {
        point = digit;
    }
    long exponent = 0;
    if (i < n) {
        i++;
        const int negative = i < n && s[i] == '-';
        if (i < n && (s[i] == '-' || s[i] == '+')) {
            i++;
        }
        for (; i < n; i++) {
            // Stops growing long before a 32-bit long could overflow; an exponent of this size
            // settles the sign of the result anyway.
            if (exponent < 100000000) {
                exponent = exponent * 10 + (s[i] - '0');
            }
        }
        exponent = negative ? -exponent : exponent;
    }
    // For "123.4e400" point is 3 and first is 0, giving 2 + 400 = 402. For "0.001e-400" point is 1
    // and first is 3, giving -3 - 400 = -403.
    return (point - 1 - first) + exponent;
}

// Reads a token that has already been accepted: characters left over after the number are not
// reported, and text that is no number gives 0.0. saturated may be NULL.
double literal_float_value(const char *s, size_t n, int *saturated)
{
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(s, s + n, value);
    if (saturated) {
        *saturated = 0;
    }
    // from_chars leaves value untouched here and does not tell overflow from underflow, so the
    // digits decide: "1e400" gives DBL_MAX and "-1e-400" gives -0.0, both marked as saturated.
    if (r.ec == std::errc::result_out_of_range) {
        if (saturated) {
            *saturated = 1;
        }
        const int negative = n > 0 && s[0] == '-';
        if (literal_float_magnitude(s, n) > 0) {
            return negative ? -DBL_MAX : DBL_MAX;
        }
        return negative ? -0.0 : 0.0;
    }
    return value;
}

// The double that is left after a trip through the VM's own Float value, which may not keep every
// bit of d.
static double literal_held(mrb_state *mrb, double d)
{
    return mrb_float(mrb_float_value(mrb, d));
}

// out must have room for 48 bytes. The result is the length without the terminator.
size_t literal_float_text(mrb_state *mrb, double value, char *out)
{
    if (isnan(value)) {
        SDL_strlcpy(out, "NaN", 48);
        return 3;
    }
    if (isinf(value)) {
        SDL_strlcpy(out, value < 0 ? "-Infinity" : "Infinity", 48);
        return SDL_strlen(out);
    }
    const int negative = signbit(value) != 0;
    // The search works on the magnitude alone; the sign is put back when the text is laid out.
    const double held = literal_held(mrb, fabs(value));
    if (held == 0.0) {
        SDL_strlcpy(out, negative ? "-0.0" : "0.0", 48);
        return SDL_strlen(out);
    }
    // Every double in the run lo..hi is held as the same value: a text
    // reads back when it parses to any of them.
    double lo = held;
    double hi = held;
    // At most 8 steps each way, which with the held value itself makes the 17 slots of members.
    for (int i = 0; i < 8; i++) {
        const double next = nextafter(lo, 0.0);
        if (next <= 0.0 || literal_held(mrb, next) != held) {
            break;
        }
        lo = next;
    }
    for (int i = 0; i < 8; i++) {
        const double next = nextafter(hi, INFINITY);
        if (isinf(next) || literal_held(mrb, next) != held) {
            break;
        }
        hi = next;
    }
    // The held value first: of two texts of one length, the one nearest it
    // wins (so the VM's pi stays 3.141592653589793).
    double members[17];
    int members_count = 0;
    members[members_count++] = held;
    // If hi is DBL_MAX, the next step is infinity and ends the loop.
    for (double m = lo; m <= hi; m = nextafter(m, INFINITY)) {
        if (m != held) {
            members[members_count++] = m;
        }
    }
    // The shortest text of the held value itself, and the number of its
    // significant digits.
    char sci[48];
    // Without a precision, to_chars gives the shortest text that reads back as exactly this
    // double. One byte of sci is kept free for the terminator.
    std::to_chars_result r = std::to_chars(sci, sci + sizeof(sci) - 1, held, std::chars_format::scientific);
    size_t sci_len = (size_t)(r.ptr - sci);
    int length = 0;
    for (size_t i = 0; i < sci_len && sci[i] != 'e'; i++) {
        length += sci[i] >= '0' && sci[i] <= '9';
    }
    // With a run of at most four doubles, two decimals of at most 15
    // significant digits never both read back (they lie further apart than
    // the run is wide): a text of the held value that short is the
    // shortest, and otherwise rounding the run's members to 15, then 16
    // digits finds the shortest there is. A wider run, and subnormal values
    // (fewer bits, so a wider run relative to the value), are searched
    // digit by digit.
    const int first_digits = (members_count <= 4 && held >= DBL_MIN) ? (length <= 15 ? 18 : 15) : 1;
    char candidate[48];
    // A length of 17 tries 15 and then 16 digits; a start of 18 skips the loop. When no candidate
    // fits, sci keeps the held value's own text.
    for (int digits = first_digits; digits < length; digits++) {
        int found = 0;
        for (int m = 0; m < members_count && !found; m++) {
            // The precision counts the digits after the point, hence one less than the significant
            // digits.
            r = std::to_chars(candidate, candidate + sizeof(candidate) - 1, members[m], std::chars_format::scientific,
                              digits - 1);
            int saturated = 0;
            const double back = literal_float_value(candidate, (size_t)(r.ptr - candidate), &saturated);
            // Rounding up near DBL_MAX can leave the range: 1.79769313486232e+308 would come back
            // as DBL_MAX only through saturation, so such a text is refused.
            if (r.ec == std::errc() && !saturated && literal_held(mrb, back) == held) {
                sci_len = (size_t)(r.ptr - candidate);
                SDL_memcpy(sci, candidate, sci_len);
                found = 1;
            }
        }
        if (found) {
            break;
        }
    }
    sci[sci_len] = '\0';

    // "d.ddde+XX" -> the significant digits and the decimal exponent.
    char digits[24];
    size_t count = 0;
    const char *p = sci;
    for (; *p && *p != 'e'; p++) {
        if (*p >= '0' && *p <= '9' && count < sizeof(digits) - 1) {
            digits[count++] = *p;
        }
    }
    // A fixed precision pads with zeros that carry no value. One digit has to stay, as the layouts
    // below read digits[0].
    while (count > 1 && digits[count - 1] == '0') {
        count--;
    }
    digits[count] = '\0';
    const int exponent = *p == 'e' ? SDL_atoi(p + 1) : 0;

    // Laid out as the VM's inspect lays out Floats: plain decimals from
    // 1e-4 up to below 1e15, otherwise one digit, a fraction and a signed
    // exponent of at least two digits.
    size_t n = 0;
    if (negative) {
        out[n++] = '-';
    }
    // So 1e15 becomes "1.0e+15" and 0.00001 becomes "1.0e-05".
    if (exponent < -4 || exponent >= 15) {
        out[n++] = digits[0];
        out[n++] = '.';
        if (count > 1) {
            SDL_memcpy(out + n, digits + 1, count - 1);
            n += count - 1;
        } else {
            out[n++] = '0';
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out[n++] = 'e';
        out[n++] = exponent < 0 ? '-' : '+';
        if (magnitude >= 100) {
            out[n++] = (char)('0' + magnitude / 100);
        }
        out[n++] = (char)('0' + magnitude / 10 % 10);
        out[n++] = (char)('0' + magnitude % 10);
        out[n] = '\0';
        return n;
    }
    if (exponent < 0) {
        out[n++] = '0';
        out[n++] = '.';
        // Digits "12" with exponent -3 get two zeros after the point: "0.0012".
        for (int i = 0; i < -exponent - 1; i++) {
            out[n++] = '0';
        }
        SDL_memcpy(out + n, digits, count);
        n += count;
        out[n] = '\0';
        return n;
    }
    // Digits "125" with exponent 1 give "12.5"; digits "12" with exponent 4 are filled up with
    // zeros to "12000.0".
    const size_t whole = (size_t)exponent + 1;
    for (size_t i = 0; i < whole; i++) {
        out[n++] = i < count ? digits[i] : '0';
    }
    out[n++] = '.';
    if (count > whole) {
        SDL_memcpy(out + n, digits + whole, count - whole);
        n += count - whole;
    } else {
        out[n++] = '0';
    }
    out[n] = '\0';
    return n;
}

// Gives -1 past the end, which matches no character, so the scanners can look ahead without
// checking bounds. A NUL inside the text is 0 and stays distinct.
static int literal_at(const char *s, size_t n, size_t i)
{
    return i < n ? (unsigned char)s[i] : -1;
}

static int literal_is_digit(int c)
{
    return c >= '0' && c <= '9';
}

static int literal_is_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static int literal_is_ident(int c)
{
    return literal_is_alpha(c) || literal_is_digit(c) || c == '_';
}

// Returns the index just past an ASCII identifier, or -1 if none starts here. With suffix set, one
// closing "!", "?" or "=" belongs to the name.
static long literal_ident_end(const char *s, size_t n, size_t start, int suffix)
{
    const int c = literal_at(s, n, start);
    if (!literal_is_alpha(c) && c != '_') {
        return -1;
    }
    size_t finish = start + 1;
    while (literal_is_ident(literal_at(s, n, finish))) {
        finish++;
    }
    if (suffix) {
        const int last = literal_at(s, n, finish);
        if (last == '!' || last == '?' || last == '=') {
            finish++;
        }
    }
    return (long)finish;
}

// Returns the index just past the Symbol name that begins at start, or -1 if there is none. Longer
// operators are tried before their prefixes, so "<=>" is not cut to "<=".
long literal_symbol_end(const char *s, size_t n, size_t start)
{
    // The one-character names after "$" ($~, $*, $0 ...).
    static const char special_globals[] = "~*$?!@/\\;,.=:<>\"&`'+0";
    const int c = literal_at(s, n, start);
    const int next = literal_at(s, n, start + 1);
    const long at = (long)start;
    switch (c) {
    case -1:
        return -1;
    case '$':
        // next must be above 0 because SDL_strchr would also find the terminator of the list for a
        // NUL.
        if (next > 0 && SDL_strchr(special_globals, next)) {
            return at + 2;
        }
        if (next == '-') {
            return literal_is_ident(literal_at(s, n, start + 2)) ? at + 3 : at + 2;
        }
        if (literal_is_digit(next)) {
            size_t finish = start + 1;
            while (literal_is_digit(literal_at(s, n, finish))) {
                finish++;
            }
            return (long)finish;
        }
        return literal_ident_end(s, n, start + 1, 0);
    case '@':
        // The name after "@" or "@@" must start with a letter or "_", so "@1" gives -1.
        return literal_ident_end(s, n, next == '@' ? start + 2 : start + 1, 0);
    case '<':
        if (next == '<') {
            return at + 2;
        }
        if (next == '=') {
            return literal_at(s, n, start + 2) == '>' ? at + 3 : at + 2;
        }
        return at + 1;
    case '>':
        return (next == '>' || next == '=') ? at + 2 : at + 1;
    case '=':
        if (next == '~') {
            return at + 2;
        }
        if (next == '=') {
            return literal_at(s, n, start + 2) == '=' ? at + 3 : at + 2;
        }
        return -1;
    case '*':
        return next == '*' ? at + 2 : at + 1;
    case '!':
        return (next == '=' || next == '~') ? at + 2 : at + 1;
    case '+':
    case '-':
        return next == '@' ? at + 2 : at + 1;
    case '|':
        return next == '|' ? at + 2 : at + 1;
    case '&':
        return next == '&' ? at + 2 : at + 1;
    case '^':
    case '/':
    case '%':
    case '~':
    case '`':
        return at + 1;
    case '[':
        if (next != ']') {
            return -1;
        }
        return literal_at(s, n, start + 2) == '=' ? at + 3 : at + 2;
    default:
        // A name with a capital first letter takes no suffix: "foo?" ends at 4 but "Foo?" at 3.
        return literal_ident_end(s, n, start, !(c >= 'A' && c <= 'Z'));
    }
}

int literal_symbol_name_p(const char *s, size_t n)
{
    // The name has to reach the end of the text: "a-b" ends at 1, not 3, and so is refused.
    return n > 0 && literal_symbol_end(s, n, 0) == (long)n;
}

static int literal_is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Appends the line around pos, cut to 32 bytes on either side, and below it a caret under pos. A
// pos beyond the text is moved to its end.
int literal_buf_excerpt(literal_buf *b, const char *text, size_t len, size_t pos)
{
    const size_t reach = 32;
    if (pos > len) {
        pos = len;
    }
    size_t line_start = pos;
    while (line_start > 0 && text[line_start - 1] != '\n') {
        line_start--;
    }
    size_t line_end = pos;
    while (line_end < len && text[line_end] != '\n') {
        line_end++;
    }
    size_t from = pos - line_start > reach ? pos - reach : line_start;
    // Both cuts move towards pos until they no longer split a UTF-8 character.
    while (from < pos && literal_is_continuation((unsigned char)text[from])) {
        from++;
    }
    size_t to = line_end - pos > reach ? pos + reach : line_end;
    while (to > pos && to < len && literal_is_continuation((unsigned char)text[to])) {
        to--;
    }
    int ok = literal_buf_append(b, "  ", 2);
    size_t caret = 0;  // characters shown before pos
    if (from > line_start) {
        ok = ok && literal_buf_append(b, "...", 3);
        caret += 3;
    }
    for (size_t i = from; i < to && ok; i++) {
        const unsigned char c = (unsigned char)text[i];
        // A tab or other control byte becomes one space, so it takes a single column and the caret
        // stays in line.
        ok = literal_buf_byte(b, (c < 0x20 || c == 0x7f) ? ' ' : (char)c);
        // Counts characters rather than bytes, so a two-byte character before pos moves the caret
        // by one.
        if (i < pos && !literal_is_continuation(c)) {
            caret++;
        }
    }
    if (to < line_end) {
        ok = ok && literal_buf_append(b, "...", 3);
    }
    // These two spaces match the indent of the line above; caret does not include them.
    ok = ok && literal_buf_append(b, "\n  ", 3);
    for (size_t i = 0; i < caret && ok; i++) {
        ok = literal_buf_byte(b, ' ');
    }
    return ok && literal_buf_byte(b, '^');
}
