#include "net/http_head.h"

#include <string.h>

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

static int starts_with_nocase(const char *s, size_t len, const char *prefix)
{
    const size_t n = strlen(prefix);
    if (len < n) {
        return 0;
    }
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            c = (char)(c - 'A' + 'a');
        }
        char p = prefix[i];
        if (p >= 'A' && p <= 'Z') {
            p = (char)(p - 'A' + 'a');
        }
        if (c != p) {
            return 0;
        }
    }
    return 1;
}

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
        if (value > (UINT64_MAX - d) / 10) {
            saturated = 1;
        } else {
            value = value * 10 + d;
        }
        i++;
    }
    if (i == digits_from) {
        return 0;
    }
    while (i < len && (s[i] == ' ' || s[i] == '\t')) {
        i++;
    }
    if (i != len) {
        return 0;
    }
    *out = saturated ? UINT64_MAX : value;
    return 1;
}

int http_head_content_length(const char *buf, size_t end, uint64_t *length)
{
    static const char key[] = "Content-Length:";
    const size_t key_len = sizeof(key) - 1;
    *length = 0;
    int found = 0;
    size_t pos = 0;
    int first = 1;
    while (pos < end) {
        const char *nl = (const char *)memchr(buf + pos, '\n', end - pos);
        const size_t line_end = nl ? (size_t)(nl - buf) : end;
        size_t len = line_end - pos;
        if (len > 0 && buf[pos + len - 1] == '\r') {
            len--;
        }
        // The request line declares nothing.
        if (!first && starts_with_nocase(buf + pos, len, key)) {
            if (found) {
                return HTTP_HEAD_LENGTH_TWICE;
            }
            found = 1;
            if (!read_length_value(buf + pos + key_len, len - key_len, length)) {
                *length = 0;
                return HTTP_HEAD_LENGTH_BOGUS;
            }
        }
        first = 0;
        pos = line_end + 1;
    }
    return HTTP_HEAD_LENGTH_OK;
}

int http_head_split(char *buf, size_t end, char **lines, uint32_t max_lines, http_head_fields *out)
{
    memset(out, 0, sizeof(*out));
    out->lines = lines;
    out->body_offset = end + 1;
    char *request_line = NULL;
    size_t request_len = 0;
    size_t begin = 0;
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
    const size_t uri_len = request_len - (size_t)(out->uri - request_line);
    char *uri_end = (char *)memchr(out->uri, ' ', uri_len);
    if (uri_end) {
        *uri_end = '\0';
    }
    return 1;
}
