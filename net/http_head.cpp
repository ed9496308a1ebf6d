/*
 * Finds, checks and splits a request head inside the caller's buffer, without allocating.
 * http_head_find_end is asked again as bytes arrive until it gives the offset that the other
 * functions take as end. http_head_check and http_head_framing only read the buffer and have to
 * run before http_head_split, which overwrites line ends and spaces with NUL bytes.
 * http_header_value needs just one line and its length, so it works on lines before and after the
 * split.
 */
#include "net/http_head.h"

#include <stdio.h>
#include <string.h>

// For "GET / HTTP/1.1\r\n\r\n" the line feed at 15 ends line one and sets line_start to 16; the
// one at 17 follows a lone '\r' at 16, so 17 is returned with lines at 1. Had only 17 bytes
// arrived, the answer would be -1, and the next call would go on at 17, still knowing from
// line_start that the line began at 16.
long http_head_find_end(const char *buf, size_t count, http_head_scan *scan)
{
    for (size_t i = scan->scanned; i < count; i++) {
        if (buf[i] != '\n') {
            continue;
        }
        const size_t start = scan->line_start;
        if (i == start || (i == start + 1 && buf[start] == '\r')) {
            // Stay on this byte: asking again gives the same answer.
            scan->scanned = i;
            return (long)i;
        }
        scan->lines += 1;
        scan->line_start = i + 1;
    }
    scan->scanned = count;
    return -1;
}

// ASCII only, so the result does not depend on the locale as tolower's does.
static char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

const char *http_header_value(const char *line, size_t len, const char *name)
{
    const size_t n = strlen(name);
    // The length test keeps line[n] in range. The colon test refuses longer names: in
    // "Content-Length-X: 1" the byte after "Content-Length" is '-'.
    if (len <= n || line[n] != ':') {
        return NULL;
    }
    for (size_t i = 0; i < n; i++) {
        if (lower(line[i]) != lower(name[i])) {
            return NULL;
        }
    }
    const char *value = line + n + 1;
    const char *end = line + len;
    while (value < end && (*value == ' ' || *value == '\t')) {
        value++;
    }
    // An empty value gives line + len, not NULL. The value has no NUL of its own; it runs to line
    // + len.
    return value;
}

// Returns 0 and leaves *out alone unless the whole text is one number with optional blanks around
// it.
static int read_length_value(const char *s, size_t len, uint64_t *out)
{
    size_t i = 0;
    while (i < len && (s[i] == ' ' || s[i] == '\t')) {
        i++;
    }
    const size_t digits_from = i;
    uint64_t value = 0;
    int saturated = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9') {
        const uint64_t d = (uint64_t)(s[i] - '0');
        // Tests before multiplying, so value cannot wrap. With value at 1844674407370955161, a
        // next digit of 5 gives exactly UINT64_MAX and is taken, while a 6 sets saturated. Reading
        // goes on after that, so a stray character behind the digits is still found.
        if (value > (UINT64_MAX - d) / 10) {
            saturated = 1;
        } else {
            value = value * 10 + d;
        }
        i++;
    }
    // Refuses an empty value and signs: "-1" and "+5" have no digit where one is expected.
    if (i == digits_from) {
        return 0;
    }
    while (i < len && (s[i] == ' ' || s[i] == '\t')) {
        i++;
    }
    // Something follows the number, as in "12 3" or "12abc".
    if (i != len) {
        return 0;
    }
    *out = saturated ? UINT64_MAX : value;
    return 1;
}

// The line of buf[0, end) that starts at pos: its length without its line
// end in *len; returns where it ends (its '\n', or end).
static size_t head_line(const char *buf, size_t end, size_t pos, size_t *len)
{
    // The line feed at end lies outside the range, so the last line has none and runs to end.
    const char *nl = (const char *)memchr(buf + pos, '\n', end - pos);
    const size_t line_end = nl ? (size_t)(nl - buf) : end;
    *len = line_end - pos;
    // Takes off one '\r' only. In "a\r\r\n" the first one stays in the text, and line_fault
    // reports it.
    if (*len > 0 && buf[pos + *len - 1] == '\r') {
        *len -= 1;
    }
    return line_end;
}

int http_head_framing(const char *buf, size_t end, uint64_t *length)
{
    *length = 0;
    int lengths = 0, bogus = 0, encoded = 0;
    size_t pos = 0;
    int first = 1;
    while (pos < end) {
        size_t len;
        const size_t line_end = head_line(buf, end, pos, &len);
        // The request line declares nothing.
        const char *value;
        if (!first && (value = http_header_value(buf + pos, len, "Content-Length")) != NULL) {
            lengths++;
            // Only the first Content-Length is read. A second one is an error even with the same
            // value, and *length then keeps the first value, so the return code must be looked at
            // before it.
            if (lengths == 1 && !read_length_value(value, (size_t)(buf + pos + len - value), length)) {
                *length = 0;
                bogus = 1;
            }
        } else if (!first && http_header_value(buf + pos, len, "Transfer-Encoding") != NULL) {
            encoded = 1;
        }
        first = 0;
        // After the last line this is end + 1, which ends the loop as well.
        pos = line_end + 1;
    }
    // Tested before the count of lengths, so a Transfer-Encoding line beside two Content-Length
    // lines reports the mix, not the repeat.
    if (encoded) {
        *length = 0;
        return lengths ? HTTP_HEAD_LENGTH_AND_ENCODING : HTTP_HEAD_TRANSFER_ENCODING;
    }
    if (lengths > 1) {
        return HTTP_HEAD_LENGTH_TWICE;
    }
    return bogus ? HTTP_HEAD_LENGTH_BOGUS : HTTP_HEAD_LENGTH_OK;
}

// A character a header's name may hold (a token's).
static int token_char(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return 1;
    }
    // strchr also finds the string's closing NUL, so that byte is ruled out first.
    return c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != NULL;
}

static int control_char(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Why the request line p[0, len) is not a method, a target and a version
// parted by single spaces; 0 when it is (the version may be left out, and
// a line without any space is the split's bogus request line).
static int request_line_fault(const char *p, size_t len, char *why, size_t size)
{
    unsigned words = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] != ' ') {
            // Adds 1 at the first byte of each word: "GET /a b HTTP/1.1" comes to 4 and is
            // refused, "GET /a" to 2 and passes.
            words += i == 0 || p[i - 1] == ' ';
            continue;
        }
        if (i == 0) {
            snprintf(why, size, "line 1 starts with a space");
            return 1;
        }
        if (p[i - 1] == ' ') {
            snprintf(why, size, "line 1 has two spaces in a row (a request line is a method, a path and a version, "
                                "one space between each)");
            return 1;
        }
        if (i == len - 1) {
            snprintf(why, size, "line 1 ends with a space");
            return 1;
        }
    }
    if (words > 3) {
        snprintf(why, size, "line 1 has more than three words (a space in a path is written %%20)");
        return 1;
    }
    return 0;
}

// Why line number n, text p[0, len) without its line end, is not HTTP,
// written to why; 0 when it is.
static int line_fault(const char *p, size_t len, int request_line, unsigned n, char *why, size_t size)
{
    // Unsigned, so bytes from 0x80 up do not turn negative and count as control characters. They
    // pass here; in a header name the loop further down refuses them.
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)p[i];
        if (c == '\0') {
            snprintf(why, size, "line %u has a NUL byte", n);
            return 1;
        }
        if (c == '\r') {
            snprintf(why, size, "line %u has a carriage return that does not end it", n);
            return 1;
        }
        // A tab may stand between a header's words; the request line's
        // words are parted by spaces only.
        if (control_char(c) && (request_line || c != '\t')) {
            snprintf(why, size, "line %u has the control character 0x%02X", n, c);
            return 1;
        }
    }
    if (request_line) {
        return request_line_fault(p, len, why, size);
    }
    // The empty line that ends the head is no header and no fault.
    if (len == 0) {
        return 0;
    }
    if (p[0] == ' ' || p[0] == '\t') {
        snprintf(why, size, "line %u starts with a blank: a header folded onto a line of its own", n);
        return 1;
    }
    const char *colon = (const char *)memchr(p, ':', len);
    if (!colon) {
        snprintf(why, size, "line %u has no colon: it is no header", n);
        return 1;
    }
    if (colon == p) {
        snprintf(why, size, "line %u has no header name before its colon", n);
        return 1;
    }
    for (const char *q = p; q < colon; q++) {
        const unsigned char c = (unsigned char)*q;
        if (token_char(c)) {
            continue;
        }
        if (c == ' ' || c == '\t') {
            snprintf(why, size, "line %u has a blank in its header name (before the colon)", n);
        } else if (c > ' ' && c < 0x7f) {
            snprintf(why, size, "line %u has a header name holding '%c', which names may not hold", n, c);
        } else {
            // Only bytes from 0x80 up get here, as the first loop has refused the control
            // characters; they are written in hex.
            snprintf(why, size, "line %u has a header name holding the byte 0x%02X, which names may not hold", n,
                     c);
        }
        return 1;
    }
    return 0;
}

// Stops at the first fault, so why names the earliest bad line. When the head passes, why is not
// written.
int http_head_check(const char *buf, size_t end, char *why, size_t why_size)
{
    size_t pos = 0;
    unsigned n = 1;
    while (pos < end) {
        size_t len;
        const size_t line_end = head_line(buf, end, pos, &len);
        if (line_fault(buf + pos, len, n == 1, n, why, why_size)) {
            return 0;
        }
        pos = line_end + 1;
        n++;
    }
    return 1;
}

// The buffer is changed even when 0 is returned. Lines beyond max_lines are cut off from their
// neighbours too, but not listed.
int http_head_split(char *buf, size_t end, char **lines, uint32_t max_lines, http_head_fields *out)
{
    memset(out, 0, sizeof(*out));
    out->lines = lines;
    out->body_offset = end + 1;
    char *request_line = NULL;
    size_t request_len = 0;
    size_t begin = 0;
    // Includes end itself, so the line feed there also becomes a NUL.
    for (size_t i = 0; i <= end; i++) {
        if (buf[i] != '\n') {
            continue;
        }
        size_t len = i - begin;
        if (len > 0 && buf[begin + len - 1] == '\r') {
            len--;
            buf[begin + len] = '\0';
        }
        buf[i] = '\0';
        // begin is 0 for the first line only; after it, begin is at least 1.
        if (begin == 0) {
            request_line = buf;
            request_len = len;
        } else if (len > 0 && out->line_count < max_lines) {
            lines[out->line_count++] = buf + begin;
        }
        begin = i + 1;
    }
    if (!request_line) {
        return 0;
    }
    char *space = (char *)memchr(request_line, ' ', request_len);
    if (!space) {
        return 0;
    }
    *space = '\0';
    out->method = request_line;
    out->uri = space + 1;
    // In "GET /a HTTP/1.1" the uri starts at 4, leaving 11 bytes to search; the space at 6 becomes
    // a NUL and the uri reads "/a". No field points at the version. Without a version, the NUL at
    // the line's end closes the uri.
    const size_t uri_len = request_len - (size_t)(out->uri - request_line);
    char *uri_end = (char *)memchr(out->uri, ' ', uri_len);
    if (uri_end) {
        *uri_end = '\0';
    }
    return 1;
}
