#include "render/draw_bindings.h"

#include <mruby/class.h>

// stand-in for the draw bindings: an FFI::Draw class without methods.
void ffi_define_draw(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    struct RClass *ffi = mrb_module_get(mrb, "FFI");
    struct RClass *draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    state->ffi_draw_class = mrb_obj_value(draw);
}

// stand-in for the pass walk: nothing is encoded yet.
void draw_encode_outputs(engine_state *state)
{
    (void)state;
}
