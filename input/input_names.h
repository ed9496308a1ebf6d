// The runtime methods the input steps call, interned once per VM so that no
// tick interns a name.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

typedef struct input_names {
    mrb_state *mrb;  // the VM the names were interned in
    mrb_sym controller_key_down, controller_key_held, controller_key_up;
    mrb_sym connected[ENGINE_PLAYERS], disconnected[ENGINE_PLAYERS];
    mrb_sym analog[ENGINE_PLAYERS][ENGINE_ANALOG_VALUES];
    mrb_sym window_mouse_focus_changed, window_keyboard_focus_changed;
    mrb_sym key_down_raw, key_up_raw, textinput;
    mrb_sym mouse_move_relative, mouse_move, mouse_button_pressed, mouse_button_up, mouse_wheel;
    mrb_sym rawjoystick_axis, rawjoystick_hat, rawjoystick_button, rawjoystick_connected, rawjoystick_disconnected;
    mrb_sym finger_down, finger_move, finger_up;
} input_names;

// The names for this VM, interned on first use.
const input_names *input_names_get(mrb_state *mrb);
// Forgets the interned names; call when their VM is closed (a new VM may
// come to the same address).
void input_names_forget(void);

// The player's number as a word: "one" to "four".
const char *input_player_word(int player);
