// The builder that turns the XML driver's events into nested Ruby Hashes
// (element, content and processing-instruction nodes), and the FFI::Misc
// bindings over it.
#pragma once
#include <mruby.h>
#include <stddef.h>

#include "bridge/xml_parse.h"

typedef struct xml_tree_builder {
    mrb_value root;    // the document Hash, or nil
    mrb_value current; // the element being filled, or nil
    mrb_value stack;   // the open elements above current (an Array)
    mrb_state *mrb;
    int strip;         // strip text nodes and drop the empty ones
    int root_kept, stack_kept;
} xml_tree_builder;

// The driver's callbacks; ctx->user is the builder. Each builds its node
// under protection and returns 0 (cancelling the parse) when that fails.
int xml_on_document_start(xml_parse_context *ctx);
int xml_on_error(xml_parse_context *ctx);
int xml_on_element_start(xml_parse_context *ctx);
int xml_on_content(xml_parse_context *ctx);
int xml_on_attribute(xml_parse_context *ctx);
int xml_on_element_end(xml_parse_context *ctx);
int xml_on_processing_instruction(xml_parse_context *ctx);

// The document Hash of length bytes, or nil on any failure. Never raises.
mrb_value xml_parse_to_ruby(mrb_state *mrb, const char *data, size_t length, int strip);

// FFI::Misc#parse_xml and #parse_xml_file.
void ffi_init_misc_xml(mrb_state *mrb, struct RClass *misc);
