#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_head.h"

namespace {

// The end of the head fed all at once and one byte at a time: both must
// find the same line feed and line count.
TEST(HttpHeadFindEnd, Table)
{
    struct Case {
        std::string bytes;
        long end;
        uint32_t lines;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 17, 1},
        {"GET / HTTP/1.0\n\n", 15, 1},
        {"GET / HTTP/1.0\nA: b\r\n\nbody", 21, 2},
        {"\n", 0, 0},
        {"\r\nGET / HTTP/1.0\r\n\r\n", 1, 0},
        {"GET / HTTP/1.0\r\nA: b\r\n", -1, 2},
        {"GET / HTTP/1.0\r\n\r", -1, 1},
        {"GET / HTTP/1.0\r\n \r\n\r\n", 20, 2},  // a line of one blank is not empty
        {"GET / HTTP/1.0\r\n\r\r\n", -1, 2},     // nor is one of two CRs
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        http_head_scan whole = {};
        EXPECT_EQ(http_head_find_end(c.bytes.data(), c.bytes.size(), &whole), c.end) << c.bytes;
        EXPECT_EQ(whole.lines, c.lines) << c.bytes;
        http_head_scan pieces = {};
        long found = -1;
        for (size_t n = 1; n <= c.bytes.size() && found < 0; n++) {
            found = http_head_find_end(c.bytes.data(), n, &pieces);
        }
        EXPECT_EQ(found, c.end) << c.bytes;
        EXPECT_EQ(pieces.lines, c.lines) << c.bytes;
        if (found >= 0) {
            // Asking again gives the same answer.
            EXPECT_EQ(http_head_find_end(c.bytes.data(), c.bytes.size(), &pieces), c.end);
        }
    }
}

TEST(HttpHeadFraming, Table)
{
    struct Case {
        const char *head;  // up to, not including, the final empty line
        int rc;
        uint64_t length;
    } cases[] = {
        {"POST / HTTP/1.0\r\nContent-Length: 12\r\n", HTTP_HEAD_LENGTH_OK, 12},
        {"POST / HTTP/1.0\r\ncontent-length:12\r\n", HTTP_HEAD_LENGTH_OK, 12},
        {"POST / HTTP/1.0\nCONTENT-LENGTH: \t7 \n", HTTP_HEAD_LENGTH_OK, 7},
        {"POST / HTTP/1.0\r\nA: b\r\n", HTTP_HEAD_LENGTH_OK, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 12abc\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length: abc\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length: -1\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length: +1\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 1 2\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length:\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 0x10\r\n", HTTP_HEAD_LENGTH_BOGUS, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n", HTTP_HEAD_LENGTH_TWICE, 1},
        {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n", HTTP_HEAD_LENGTH_OK, UINT64_MAX},
        {"POST / HTTP/1.0\r\nX-Content-Length: 5\r\n", HTTP_HEAD_LENGTH_OK, 0},
        {"Content-Length: 5\r\n", HTTP_HEAD_LENGTH_OK, 0},  // the request line declares nothing
        {"POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n", HTTP_HEAD_LENGTH_TWICE, 1},
        {"POST / HTTP/1.0\r\nContent-Length : 5\r\n", HTTP_HEAD_LENGTH_OK, 0},  // not the header's name
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", HTTP_HEAD_TRANSFER_ENCODING, 0},
        {"POST / HTTP/1.0\r\ntransfer-encoding:gzip, chunked\r\n", HTTP_HEAD_TRANSFER_ENCODING, 0},
        {"POST / HTTP/1.0\r\nTRANSFER-ENCODING: identity\r\n", HTTP_HEAD_TRANSFER_ENCODING, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", HTTP_HEAD_LENGTH_AND_ENCODING,
         0},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\ncontent-length: abc\r\n", HTTP_HEAD_LENGTH_AND_ENCODING,
         0},
        {"POST / HTTP/1.0\r\nX-Transfer-Encoding: chunked\r\n", HTTP_HEAD_LENGTH_OK, 0},
    };
    for (const Case &c : cases) {
        uint64_t length = 42;
        EXPECT_EQ(http_head_framing(c.head, strlen(c.head), &length), c.rc) << c.head;
        EXPECT_EQ(length, c.length) << c.head;
    }
}

// Header names in any case; the value after the colon, its blanks skipped.
TEST(HttpHeaderValue, Table)
{
    struct Case {
        const char *line;
        const char *name;
        const char *value;  // nullptr: not that header
    } cases[] = {
        {"Content-Type: application/json", "Content-Type", "application/json"},
        {"content-type: application/json", "Content-Type", "application/json"},
        {"CONTENT-TYPE:application/json", "content-type", "application/json"},
        {"cOnTeNt-TyPe: \t x", "Content-Type", "x"},
        {"Host:", "Host", ""},
        {"Host: localhost:9001", "host", "localhost:9001"},
        {"Hostile: x", "Host", nullptr},
        {"Hos: x", "Host", nullptr},
        {"Host : x", "Host", nullptr},
        {"X-Host: x", "Host", nullptr},
        {"Host", "Host", nullptr},
        {"", "Host", nullptr},
        {"ORIGIN: http://localhost", "Origin", "http://localhost"},
        {"sec-fetch-site: cross-site", "Sec-Fetch-Site", "cross-site"},
    };
    for (const Case &c : cases) {
        const char *v = http_header_value(c.line, strlen(c.line), c.name);
        if (!c.value) {
            EXPECT_EQ(v, nullptr) << c.line;
        } else {
            ASSERT_NE(v, nullptr) << c.line;
            EXPECT_STREQ(v, c.value) << c.line;
        }
    }
}

struct Split {
    int ok;
    std::string method, uri;
    std::vector<std::string> lines;
    size_t body_offset;
};

Split split(std::string bytes)
{
    http_head_scan scan = {};
    const long end = http_head_find_end(bytes.data(), bytes.size(), &scan);
    EXPECT_GE(end, 0) << bytes;
    std::vector<char *> lines(scan.lines ? scan.lines : 1);
    http_head_fields f;
    Split s;
    s.ok = http_head_split(&bytes[0], (size_t)end, lines.data(), (uint32_t)lines.size(), &f);
    s.body_offset = f.body_offset;
    if (s.ok) {
        s.method = f.method;
        s.uri = f.uri;
    }
    for (uint32_t i = 0; i < f.line_count; i++) {
        s.lines.push_back(f.lines[i]);
    }
    return s;
}

// Heads are checked up to their final empty line, as the server passes
// them: the table's texts end before it.
TEST(HttpHeadCheck, Table)
{
    using namespace std::string_literals;
    struct Case {
        std::string head;
        const char *why;  // nullptr: the head is HTTP
    } cases[] = {
        {"GET / HTTP/1.0\r\n", nullptr},
        {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\nA:b\r\nX-Tab:\tv\tw\r\nX-Empty:\r\n", nullptr},
        {"GET / HTTP/1.0\nA: b\n", nullptr},
        {"GET /caf\xc3\xa9 HTTP/1.0\r\nX-Text: caf\xc3\xa9 \xff\r\n", nullptr},  // bytes past ASCII are text
        {"GET / HTTP/1.0\r\nX!#$%&'*+-.^_`|~9: v\r\n", nullptr},
        {"", nullptr},
        {"\r", nullptr},  // an empty head: the split drops it as a bogus request line
        {"GET / HTTP/1.0\r\nHost: 127.0.0.1\0.evil.example\r\n"s, "line 2 has a NUL byte"},
        {"GET /a\0b HTTP/1.0\r\n"s, "line 1 has a NUL byte"},
        {"GET / HTTP/1.0\r\nX: a\rb\r\n", "line 2 has a carriage return that does not end it"},
        {"GET / HTTP/1.0\r\nX: a\r\r\n", "line 2 has a carriage return that does not end it"},
        {"GET / HTTP/1.0\r\nX: a\r\nY\r: b\r\n", "line 3 has a carriage return that does not end it"},
        {"GET / HTTP/1.0\r\nX: a\x01\r\n", "line 2 has the control character 0x01"},
        {"GET / HTTP/1.0\r\nX: a\x7f\r\n", "line 2 has the control character 0x7F"},
        {"GET /\ta HTTP/1.0\r\n", "line 1 has the control character 0x09"},
        {"GET /x HTTP/1.0\r\n", nullptr},
        {"GET /x\r\n", nullptr},  // no version word: HTTP/0.9's form
        {"GET  /game/x  HTTP/1.1\r\n",
         "line 1 has two spaces in a row (a request line is a method, a path and a version, one space between each)"},
        {"GET /x  HTTP/1.1\r\n",
         "line 1 has two spaces in a row (a request line is a method, a path and a version, one space between each)"},
        {" GET /x HTTP/1.1\r\n", "line 1 starts with a space"},
        {"GET /x HTTP/1.1 \r\n", "line 1 ends with a space"},
        {"GET /x \r\n", "line 1 ends with a space"},
        {"GET /a b HTTP/1.1\r\n", "line 1 has more than three words (a space in a path is written %20)"},
        {"GET / HTTP/1.0\r\nX: a\r\n b\r\n", "line 3 starts with a blank: a header folded onto a line of its own"},
        {"GET / HTTP/1.0\r\nX: a\r\n\tb\r\n",
         "line 3 starts with a blank: a header folded onto a line of its own"},
        {"GET / HTTP/1.0\r\nWeird\r\n", "line 2 has no colon: it is no header"},
        {"GET / HTTP/1.0\r\n: v\r\n", "line 2 has no header name before its colon"},
        {"POST / HTTP/1.0\r\nContent-Length : 5\r\n", "line 2 has a blank in its header name (before the colon)"},
        {"POST / HTTP/1.0\r\nContent-Length\t: 5\r\n", "line 2 has a blank in its header name (before the colon)"},
        {"GET / HTTP/1.0\r\nX(y): v\r\n", "line 2 has a header name holding '(', which names may not hold"},
        {"GET / HTTP/1.0\r\nX\xc3\xa9: v\r\n",
         "line 2 has a header name holding the byte 0xC3, which names may not hold"},
    };
    for (const Case &c : cases) {
        char why[128] = "unchanged";
        const int ok = http_head_check(c.head.data(), c.head.size(), why, sizeof(why));
        EXPECT_EQ(ok, c.why == nullptr) << c.head;
        if (c.why) {
            EXPECT_STREQ(why, c.why) << c.head;
        }
    }
}

TEST(HttpHeadSplit, RequestLineAndHeaders)
{
    Split s = split("GET /a?b=1 HTTP/1.0\r\nHost: x\r\nA:b\r\n\r\nbody\nwith: colon\n\n");
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.uri, "/a?b=1");
    EXPECT_EQ(s.lines, (std::vector<std::string>{"Host: x", "A:b"}));
    EXPECT_EQ(s.body_offset, 37u);

    s = split("POST /x\n\n");
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.uri, "/x");
    EXPECT_TRUE(s.lines.empty());
}

TEST(HttpHeadSplit, BogusRequestLines)
{
    EXPECT_EQ(split("\n").ok, 0);
    EXPECT_EQ(split("\r\n").ok, 0);
    EXPECT_EQ(split("GET\r\nHost: x\r\n\r\n").ok, 0);
}

// The split stops at the head's end: line feeds in the body stay, and a
// body full of line feeds never writes past the header array.
TEST(HttpHeadSplit, NeverTouchesTheBody)
{
    std::string bytes = "POST / HTTP/1.0\r\nContent-Length: 40\r\n\r\n" + std::string(40, '\n');
    http_head_scan scan = {};
    const long end = http_head_find_end(bytes.data(), bytes.size(), &scan);
    ASSERT_GT(end, 0);
    ASSERT_EQ(scan.lines, 2u);
    char *lines[2];
    http_head_fields f;
    ASSERT_EQ(http_head_split(&bytes[0], (size_t)end, lines, 2, &f), 1);
    EXPECT_EQ(f.line_count, 1u);
    EXPECT_EQ(bytes.substr(f.body_offset), std::string(40, '\n'));
}

} // namespace
