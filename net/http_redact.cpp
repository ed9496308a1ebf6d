/*
 * Builds a cleaned copy of text before it is logged. http_redact cuts the text at its line feeds
 * and redact_line treats each piece: a secret header loses its whole value, and other lines are
 * searched for URLs with user info. Line ends are kept, so the copy has as many lines as the text.
 */
#include "net/http_redact.h"

#include <SDL.h>
#include <string.h>

#include <string>

static const char REDACTED[] = "[redacted]";

int http_header_is_secret(const char *name, size_t length)
{
    static const char *const secret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    for (const char *s : secret) {
        // Lengths are compared first, so "Cookie2" does not match "Cookie", and name needs no NUL
        // at its end.
        if (SDL_strlen(s) == length && SDL_strncasecmp(s, name, length) == 0) {
            return 1;
        }
    }
    return 0;
}

// Blanks, quotes and angle brackets count too, because a URL may stand in the middle of a message.
static int ends_authority(char c)
{
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '<' ||
           c == '>' || c == '\r';
}

// One line without its line feed.
static void redact_line(const char *line, size_t length, std::string &out)
{
    const char *colon = (const char *)memchr(line, ':', length);
    if (colon && http_header_is_secret(line, (size_t)(colon - line))) {
        out.append(line, (size_t)(colon - line) + 1);
        out.append(" ");
        out.append(REDACTED);
        if (length > 0 && line[length - 1] == '\r') {
            out.push_back('\r');
        }
        return;
    }
    size_t pos = 0;
    while (pos < length) {
        const char *scheme_end = length - pos >= 3 ? (const char *)memmem(line + pos, length - pos, "://", 3) : NULL;
        if (!scheme_end) {
            break;
        }
        const size_t start = (size_t)(scheme_end - line) + 3;
        size_t end = start;
        while (end < length && !ends_authority(line[end])) {
            end++;
        }
        const char *at = NULL;
        for (size_t i = start; i < end; i++) {
            if (line[i] == '@') {
                at = line + i;
            }
        }
        out.append(line + pos, start - pos);
        if (at) {
            out.append(REDACTED);
            pos = (size_t)(at - line);
        } else {
            pos = start;
        }
    }
    out.append(line + pos, length - pos);
}

char *http_redact(const char *text, size_t length)
{
    std::string out;
    try {
        out.reserve(length + 16);
        size_t pos = 0;
        // pos equals length for an empty text or one ending in a line feed; the last piece is then
        // empty and the loop ends.
        while (pos <= length) {
            const char *nl = (const char *)memchr(text + pos, '\n', length - pos);
            const size_t end = nl ? (size_t)(nl - text) : length;
            redact_line(text + pos, end - pos, out);
            if (!nl) {
                break;
            }
            out.push_back('\n');
            pos = end + 1;
        }
    } catch (...) {
        // std::string throws when memory runs out; the caller sees NULL, as after a failed
        // SDL_malloc.
        return NULL;
    }
    char *copy = (char *)SDL_malloc(out.size() + 1);
    if (copy) {
        memcpy(copy, out.data(), out.size());
        copy[out.size()] = '\0';
    }
    return copy;
}
