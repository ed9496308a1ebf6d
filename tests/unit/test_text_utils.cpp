/*
 * Checks the host's text helpers by calling them directly with tables of input and expected
 * output: formatting into allocated memory, splitting configuration lines, converting between
 * UTF-8 and code points, and reading hex digits. The splitter and the decoder report through
 * pointers given by the caller, so their tests check those pointers as well as the return value.
 * Encoded code points are fed back into the decoder, which ties the two directions together. No
 * test depends on another or on any setup.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/text_utils.h"

TEST(SprintfAlloc, ExactLength)
{
    char *s = sprintf_alloc("%s/%s", "games", "mygame");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "games/mygame");
    // The returned string belongs to the caller and is released with SDL_free.
    SDL_free(s);
    // The volatile pointer hides the null from the compiler, which could otherwise warn about or
    // rewrite a constant null passed to %s.
    const char *volatile none = NULL;
    s = sprintf_alloc("Game Dir: %s", none);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "Game Dir: (null)");
    SDL_free(s);
    s = sprintf_alloc("%s", "");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    SDL_free(s);
    // A result of 5002 characters shows that long output is not cut.
    std::string big(5000, 'q');
    s = sprintf_alloc("<%s>", big.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "<" + big + ">");
    SDL_free(s);
}

TEST(SplitKeyValue, Table)
{
    // A result of 1 with a null key means a blank or comment line to skip; 0 means a malformed
    // line, with no equals sign or nothing before it. The first equals sign splits, so a=b=c gives
    // the value b=c. Outer blanks are trimmed, inner ones stay.
    struct Case {
        const char *line;
        int result;
        const char *key;    // NULL: no key expected
        const char *value;
    } cases[] = {
        {"key = value", 1, "key", "value"},
        {"  key\t=\t value  ", 1, "key", "value"},
        {"a=b=c", 1, "a", "b=c"},
        {"a = b = c ", 1, "a", "b = c"},
        {"key =", 1, "key", ""},
        {"key =    ", 1, "key", ""},
        {"key=", 1, "key", ""},
        {"", 1, NULL, NULL},
        {"   \t ", 1, NULL, NULL},
        {"# comment = yes", 1, NULL, NULL},
        {"  ; also comment", 1, NULL, NULL},
        {"no equals here", 0, NULL, NULL},
        {"=value", 0, NULL, NULL},
        {"  = value", 0, NULL, NULL},
        {"spaced key = v", 1, "spaced key", "v"},
    };
    for (const Case &c : cases) {
        // The splitter takes a writable buffer, so each case works on its own copy, which lives
        // until key and value have been compared.
        std::string buf = c.line;
        // Starting from a text that is not null shows that the call itself sets both pointers to
        // null when there is no key, also when it returns 0.
        char *key = (char *)"unset";
        char *value = (char *)"unset";
        EXPECT_EQ(split_key_value_string(&buf[0], &key, &value), c.result) << c.line;
        if (c.key) {
            ASSERT_NE(key, nullptr) << c.line;
            ASSERT_NE(value, nullptr) << c.line;
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(key, nullptr) << c.line;
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
}

TEST(Utf8, DecodeTable)
{
    // A sequence with all its bytes but a forbidden value is consumed whole, so ED A0 80 advances
    // 3. One broken off by a wrong byte or the end advances 1, past the lead byte only. For C3 A9
    // the payload bits give 3 * 64 + 41 = 233, which is 0xE9.
    struct Case {
        const char *bytes;
        Uint32 expect;
        int advance;
    } cases[] = {
        {"A", 0x41, 1},
        {"", 0, 0},
        {"\xC3\xA9", 0xE9, 2},
        {"\xC3\x41", UTF8_INVALID, 1},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xF4\x90\x80\x80", UTF8_INVALID, 4},      // beyond U+10FFFF
        {"\xED\xA0\x80", UTF8_INVALID, 3},          // encoded surrogate
        {"\xE0\x80\x80", UTF8_INVALID, 3},          // overlong
        {"\xC0\x80", UTF8_INVALID, 2},              // overlong NUL
        {"\xC1\xBF", UTF8_INVALID, 2},              // overlong
        {"\xF0\x80\x80\x80", UTF8_INVALID, 4},      // overlong
        {"\xEF\xBF\xBE", UTF8_INVALID, 3},          // U+FFFE
        {"\xEF\xBF\xBF", UTF8_INVALID, 3},          // U+FFFF
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\x80", UTF8_INVALID, 1},                  // stray continuation
        {"\xBF", UTF8_INVALID, 1},
        {"\xF8\x88\x80\x80\x80", UTF8_INVALID, 5},  // five bytes
        {"\xFC\x84\x80\x80\x80\x80", UTF8_INVALID, 6},
        {"\xE2\x82", UTF8_INVALID, 1},              // truncated by the end
        {"\xF0\x9F\x98", UTF8_INVALID, 1},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
    };
    for (const Case &c : cases) {
        const char *cursor = c.bytes;
        EXPECT_EQ(utf8codepoint(&cursor), c.expect) << "bytes " << c.bytes;
        EXPECT_EQ(cursor - c.bytes, c.advance) << "bytes " << c.bytes;
    }
}

TEST(Utf8, ResumesAtBreakingByte)
{
    // The byte that breaks the sequence is decoded on its own by the next call, so the A is not
    // lost. At the terminator the decoder returns 0 and stays there, however often it is called.
    const char *text = "\xC3\x41z";
    const char *cursor = text;
    EXPECT_EQ(utf8codepoint(&cursor), UTF8_INVALID);
    EXPECT_EQ(utf8codepoint(&cursor), 0x41u);
    EXPECT_EQ(utf8codepoint(&cursor), (Uint32)'z');
    EXPECT_EQ(utf8codepoint(&cursor), 0u);
    EXPECT_EQ(utf8codepoint(&cursor), 0u);
}

TEST(Utf8, EncodeTableDecodesBack)
{
    const struct {
        Uint32 codepoint;
        // A std::string is needed because code point 0 encodes to one NUL byte, which a C string
        // would show as empty.
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')}, {0x41, "A"}, {0x7F, "\x7f"}, {0x80, "\xc2\x80"}, {0xE9, "\xc3\xa9"},
        {0x7FF, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"}, {0x20AC, "\xe2\x82\xac"}, {0xFFFD, "\xef\xbf\xbd"},
        {0x10000, "\xf0\x90\x80\x80"}, {0x1F600, "\xf0\x9f\x98\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto &c : cases) {
        // Four bytes is the longest encoding; the fifth stays zero and ends the text for the
        // decoder.
        char out[5] = {0};
        const int n = utf8encode(c.codepoint, out);
        EXPECT_EQ(std::string(out, (size_t)n), c.bytes) << c.codepoint;
        const char *cursor = out;
        // Code point 0 is left out because the decoder treats a NUL byte as the end of the text.
        if (c.codepoint != 0) {
            EXPECT_EQ(utf8codepoint(&cursor), c.codepoint) << c.codepoint;
        }
    }
}

TEST(HexDigits, Table)
{
    // The rejected characters include the direct neighbours of the valid ranges, such as / and :
    // around the digits, where a wrong comparison would show. The parameter is an int, so a
    // negative value and one above ASCII are tried too.
    const struct {
        int c, value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1},
                 {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {0, -1}, {-1, -1}, {0xC8, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
    }
}
