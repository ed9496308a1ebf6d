// FFI::Misc's controller methods: raw joysticks opened for the mapping
// screen, turning one into a game controller, and keeping a new mapping.
#pragma once
#include <mruby.h>

// Defines close_raw_joystick, convert_rawjoystick_to_controller and
// add_controller_config on the FFI::Misc class.
void ffi_init_misc_controllers(mrb_state *mrb, struct RClass *misc_class);
