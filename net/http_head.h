// The request head of the embedded HTTP server: finding where it ends in
// the bytes received so far, reading its Content-Length, and splitting it
// into the request line and header lines in place. Pure functions over a
// buffer, so the fuzz driver can run them without a socket.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Where the search for the head's end stopped; zero-initialised before the
// first call, then passed again after more bytes arrive, so every byte is
// looked at once.
typedef struct http_head_scan {
    size_t scanned;     // bytes already looked at
    size_t line_start;  // offset of the current line's first byte
    uint32_t lines;     // line feeds seen before the current line
} http_head_scan;

// Looks at bytes [scan->scanned, count) of buf. The head ends at the line
// feed that ends the first empty line ("\n" or "\r\n" right after the
// previous line feed, or at the start). Returns that line feed's offset, or
// -1 while the end has not arrived. scan->lines is then the number of lines
// before the empty one (request line included).
long http_head_find_end(const char *buf, size_t count, http_head_scan *scan);

// The value of a header line named name (given without its colon), in any
// case of the name: the text after the colon, its leading blanks skipped.
// NULL when the line has another name. The one lookup of a header by name
// in the server: names are case-insensitive ("content-type" is
// "Content-Type").
const char *http_header_value(const char *line, size_t len, const char *name);

enum {
    HTTP_HEAD_LENGTH_OK = 0,
    HTTP_HEAD_LENGTH_TWICE = -1,          // two Content-Length lines
    HTTP_HEAD_LENGTH_BOGUS = -2,          // a value that is not all digits
    HTTP_HEAD_TRANSFER_ENCODING = -3,     // a Transfer-Encoding line: the body's length is not given
    HTTP_HEAD_LENGTH_AND_ENCODING = -4,   // both: which one frames the body is ambiguous
};

// Reads how the body of the head buf[0, end) (end = the offset found
// above) is framed: its Content-Length, which is optional blanks, one or
// more decimal digits, optional blanks; one too large for 64 bits reads as
// UINT64_MAX. No such line: *length = 0. A Transfer-Encoding line (chunked
// or any other) is reported as such: the server reads only bodies of a
// declared length.
int http_head_framing(const char *buf, size_t end, uint64_t *length);

// Whether the head buf[0, end) (end = the offset found above) is made of
// what HTTP allows, before anything reads it: no NUL, no carriage return
// but the one ending a line, no other control character but a tab in a
// header value; every header line a name (a token: no blank before the
// colon) and a colon; no folded line (one starting with a blank). Returns
// 1 when it is, else 0 with why (e.g. "line 2 has a NUL byte") in
// why[0, why_size).
int http_head_check(const char *buf, size_t end, char *why, size_t why_size);

typedef struct http_head_fields {
    char *method;          // first word of the request line
    char *uri;             // second word
    char **lines;          // header lines, without their line ends
    uint32_t line_count;
    size_t body_offset;    // first byte after the head
} http_head_fields;

// Splits the head buf[0, end] in place: each line feed in it, and a
// carriage return right before one, becomes a NUL; nothing after end is
// touched. lines must have room for max_lines pointers (the line count of
// the scan is enough). Returns 0 when the request line has no space (a
// bogus request), else 1.
int http_head_split(char *buf, size_t end, char **lines, uint32_t max_lines, http_head_fields *out);
