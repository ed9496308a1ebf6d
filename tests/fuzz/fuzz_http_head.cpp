// Fuzz target of the embedded server's request head parser. Every input
// is fed whole and in pieces; the results must agree, and the split may
// touch nothing outside the head.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "net/http_head.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');  // the server always keeps a byte for a NUL
    http_head_scan whole = {};
    const long end = http_head_find_end(buf.data(), size, &whole);
    FUZZ_CHECK(end < (long)size);

    // The same bytes arriving in pieces (sizes taken from the input).
    http_head_scan pieces = {};
    long found = -1;
    size_t have = 0;
    for (size_t k = 0; have < size && found < 0; k++) {
        have += 1 + (size_t)(data[k % size] % 97);
        if (have > size) {
            have = size;
        }
        found = http_head_find_end(buf.data(), have, &pieces);
    }
    FUZZ_CHECK(found == end);
    if (end < 0) {
        return 0;
    }
    FUZZ_CHECK(pieces.lines == whole.lines);

    uint64_t length = 0;
    const int rc = http_head_framing(buf.data(), (size_t)end, &length);
    FUZZ_CHECK(rc == HTTP_HEAD_LENGTH_OK || rc == HTTP_HEAD_LENGTH_TWICE || rc == HTTP_HEAD_LENGTH_BOGUS ||
               rc == HTTP_HEAD_TRANSFER_ENCODING || rc == HTTP_HEAD_LENGTH_AND_ENCODING);
    FUZZ_CHECK(rc == HTTP_HEAD_LENGTH_OK || rc == HTTP_HEAD_LENGTH_TWICE || length == 0);

    char why[128] = "";
    const int well_formed = http_head_check(buf.data(), (size_t)end, why, sizeof(why));
    FUZZ_CHECK(well_formed == 1 || (why[0] != '\0' && strlen(why) < sizeof(why)));

    const std::vector<char> before = buf;
    const uint32_t slots = whole.lines ? whole.lines : 1;
    std::vector<char *> lines(slots + 1, nullptr);
    char *const guard = reinterpret_cast<char *>(&lines);
    lines[slots] = guard;
    http_head_fields f;
    const int ok = http_head_split(buf.data(), (size_t)end, lines.data(), slots, &f);
    FUZZ_CHECK(lines[slots] == guard);
    FUZZ_CHECK(f.line_count <= slots);
    FUZZ_CHECK(f.body_offset == (size_t)end + 1);
    const char *head_begin = buf.data(), *head_end = buf.data() + end;
    for (uint32_t i = 0; i < f.line_count; i++) {
        FUZZ_CHECK(f.lines[i] >= head_begin && f.lines[i] <= head_end);
        // Never an empty line (a NUL byte inside one only shortens its text).
        const char first = before[(size_t)(f.lines[i] - head_begin)];
        FUZZ_CHECK(first != '\n' && !(first == '\r' && before[(size_t)(f.lines[i] - head_begin) + 1] == '\n'));
        if (well_formed) {
            // A head found HTTP reaches its readers whole: each line's text
            // is all of the line, a header name and a colon.
            const size_t from = (size_t)(f.lines[i] - head_begin);
            size_t len = (size_t)((const char *)memchr(before.data() + from, '\n', (size_t)end + 1 - from) -
                                  (before.data() + from));
            if (len > 0 && before[from + len - 1] == '\r') {
                len--;
            }
            FUZZ_CHECK(strlen(f.lines[i]) == len);
            const char *colon = strchr(f.lines[i], ':');
            FUZZ_CHECK(colon && colon > f.lines[i] && f.lines[i][0] != ' ' && f.lines[i][0] != '\t');
            FUZZ_CHECK(!strchr(f.lines[i], '\r'));
        }
    }
    if (ok) {
        FUZZ_CHECK(f.method >= head_begin && f.method <= head_end);
        FUZZ_CHECK(f.uri >= head_begin && f.uri <= head_end);
    }
    FUZZ_CHECK(memcmp(before.data() + end + 1, buf.data() + end + 1, size - (size_t)end) == 0);
    return 0;
}
