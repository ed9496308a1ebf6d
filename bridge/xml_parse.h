// An event-driven XML driver over expat: elements, attributes, text runs
// and processing instructions reach the caller's callbacks in document
// order. Entities declared in a document type are never expanded; a
// reference to one fails like an unknown reference.
#pragma once
#include <SDL.h>
#include <stddef.h>

// Bytes of open element names (each with a terminator) the driver accepts,
// attribute names and instruction targets included while they are read.
#define XML_NAME_STACK_BYTES 8192

struct xml_parse_context;
// Each callback returns non-zero to go on; zero cancels the parse.
typedef int (*xml_parse_callback)(struct xml_parse_context *ctx);

typedef struct xml_parse_context {
    Sint32 status;       // 0 while running, 1 on success, -1 on failure
    const char *message; // the failure text, or NULL
    Uint32 line, byte, total;
    // element name at element start; text, attribute value or instruction
    // content when delivered
    const char *text;
    Uint32 text_len;
    // attribute name or instruction target when their value is delivered
    const char *name;
    Uint32 name_len;
    void *user;
    xml_parse_callback on_document_start;
    xml_parse_callback on_finish; // called last; message set on failure
    xml_parse_callback on_element_start;
    xml_parse_callback on_content;
    xml_parse_callback on_attribute;
    xml_parse_callback on_element_end;
    xml_parse_callback on_processing_instruction;
} xml_parse_context;

// Parses length bytes; 1 on success, 0 on failure (status and message set).
// A NULL context returns 0 at once.
int parse_xml(const char *data, size_t length, xml_parse_context *ctx);
// Reads the file through the virtual file system and parses it; an
// unreadable file fails with "Couldn't load file".
int parse_xml_file(const char *path, xml_parse_context *ctx);
