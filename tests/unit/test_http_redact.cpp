#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "net/http_redact.h"

namespace {

std::string redact(const std::string &text)
{
    char *out = http_redact(text.data(), text.size());
    std::string s = out ? out : "(null)";
    SDL_free(out);
    return s;
}

TEST(HttpRedact, Table)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"Authorization: Bearer abc", "Authorization: [redacted]"},
        {"proxy-authorization:Basic eHk=", "proxy-authorization: [redacted]"},
        {"Cookie: a=1; b=2\r", "Cookie: [redacted]\r"},
        {"Set-Cookie: id=9; HttpOnly", "Set-Cookie: [redacted]"},
        {"X-Cookie: not a secret", "X-Cookie: not a secret"},
        {"http://user:pass@example.com/a@b", "http://[redacted]@example.com/a@b"},
        {"'https://tok@host:8443?x=y@z'", "'https://[redacted]@host:8443?x=y@z'"},
        {"http://example.com/path", "http://example.com/path"},
        {"Location: http://a:b@c/ and ftp://d@e", "Location: http://[redacted]@c/ and ftp://[redacted]@e"},
        {"GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic xx\r\nCookie: c\r\n",
         "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: [redacted]\r\nCookie: [redacted]\r\n"},
        {"no scheme user@host", "no scheme user@host"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(redact(c.text), c.expected) << c.text;
    }
}

TEST(HttpRedact, SecretHeaderNames)
{
    EXPECT_TRUE(http_header_is_secret("COOKIE", 6));
    EXPECT_TRUE(http_header_is_secret("Authorization", 13));
    EXPECT_FALSE(http_header_is_secret("Authorizatio", 12));
    EXPECT_FALSE(http_header_is_secret("Cookies", 7));
}

} // namespace
