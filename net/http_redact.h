// Secrets never reach the log: the values of Authorization,
// Proxy-Authorization, Cookie and Set-Cookie headers and the user-info part
// of URLs read "[redacted]" in every line the HTTP client writes.
#pragma once
#include <stddef.h>

// Whether a header of this name carries a secret (any case).
int http_header_is_secret(const char *name, size_t length);
// A copy of text (header lines, URLs, libcurl's own messages; several
// lines allowed) with the secrets replaced; NULL when out of memory. Free
// with SDL_free.
char *http_redact(const char *text, size_t length);
