/*
 * Fills the Ruby VM held in the engine state with the FFI module and its bindings, by calling the
 * definers in one fixed sequence. The module is created first and Misc follows, because later
 * definers attach to them. Some definers get the whole state instead of a module handle.
 */
#include "engine/ffi_init.h"

#include <mruby/class.h>

#include "bridge/ffi.h"
#include "bridge/hash_store.h"
#include "bridge/json_convert.h"
#include "bridge/literal/literal.h"
#include "bridge/xml_tree.h"
#include "geometry/geometry_bindings.h"
#include "geometry/matrix_functions.h"
#include "input/controller_bindings.h"
#include "net/http_client_bindings.h"
#include "net/httpserver_bindings.h"
#include "render/encode/draw_bindings.h"
#include "render/encode/draw_measure.h"
#include "render/encode/outputs_array.h"

void ffi_init(engine_state *state, struct render_context *ctx)
{
    (void)ctx;
    mrb_state *mrb = state->mrb;
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    state->ffi_module = mrb_obj_value(ffi);
    ffi_init_file(mrb, ffi);
    ffi_init_file_rotate(mrb, ffi);
    ffi_init_misc(mrb, ffi);
    // Misc has to exist by this point: mrb_class_get_under raises a Ruby exception for a name it
    // can't find. The definers below add to this one class.
    struct RClass *misc = mrb_class_get_under(mrb, ffi, "Misc");
    ffi_init_misc_window(mrb, misc);
    ffi_init_misc_controllers(mrb, misc);
    ffi_init_misc_measure(mrb, misc);
    ffi_init_misc_json(mrb, misc);
    ffi_init_misc_xml(mrb, misc);
    ffi_init_misc_http(mrb, misc);
    ffi_init_misc_httpserver(mrb, misc);
    ffi_init_mrb(mrb, ffi);
    ffi_init_compiler(mrb, ffi);
    ffi_init_cptr(mrb, ffi);
    ffi_init_fn(mrb);
    hash_store_init(mrb);
    ffi_init_literal(mrb);
    ffi_init_geometry(state);
    ffi_init_outputs(mrb);
    ffi_init_matrix(state);
}
