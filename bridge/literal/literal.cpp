/*
 * Registers the native side of KEX::Literal with the VM: error classes, the nesting limit and the
 * class methods, whose bodies are defined elsewhere and only declared here.
 */
#include "bridge/literal/literal.h"

#include <mruby.h>
#include <mruby/class.h>

// These signatures must match the definitions exactly: C++ links by parameter types, so a mismatch
// fails at link time.
mrb_value literal_parse_method(mrb_state *mrb, mrb_value self);
mrb_value literal_load_method(mrb_state *mrb, mrb_value self);
mrb_value literal_write_method(mrb_state *mrb, mrb_value self);
mrb_value literal_inspect_method(mrb_state *mrb, mrb_value self);
mrb_value literal_excerpt_method(mrb_state *mrb, mrb_value self);
mrb_value literal_rebuild_method(mrb_state *mrb, mrb_value self);
mrb_value literal_keys_by_ref_method(mrb_state *mrb, mrb_value self);
mrb_value literal_load_entity_method(mrb_state *mrb, mrb_value self);

void ffi_init_literal(mrb_state *mrb)
{
    struct RClass *kex = mrb_define_module(mrb, "KEX");
    struct RClass *literal = mrb_define_module_under(mrb, kex, "Literal");
    // literal_parse_bytes finds this class by its path when a parse fails, so a rename must be
    // made there too.
    mrb_define_class_under(mrb, literal, "ParseError", mrb->eStandardError_class);
    mrb_define_class_under(mrb, literal, "WriteError", mrb->eStandardError_class);
    // The parser accepts 100000 open containers and refuses the next.
    mrb_define_const(mrb, literal, "MAX_DEPTH", mrb_fixnum_value(LITERAL_MAX_DEPTH));
    mrb_define_class_method(mrb, literal, "parse", literal_parse_method, MRB_ARGS_REQ(1));
    // Shares parse's path with rebuilding switched on; without KEX::Entity or KEX::OpenEntity it
    // rebuilds nothing.
    mrb_define_class_method(mrb, literal, "load", literal_load_method, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, literal, "write", literal_write_method, MRB_ARGS_ARG(1, 1));
    mrb_define_class_method(mrb, literal, "inspect_text", literal_inspect_method, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, literal, "excerpt", literal_excerpt_method, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, literal, "rebuild", literal_rebuild_method, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, literal, "keys_by_ref", literal_keys_by_ref_method, MRB_ARGS_REQ(1));
    // Fills the entity passed first in place and returns it.
    mrb_define_class_method(mrb, literal, "load_entity", literal_load_entity_method, MRB_ARGS_REQ(2));
}
