/*
 * Interns the method names that the input steps call on the runtime and hands them out as one
 * shared, read-only struct. The first request for a VM fills a static cache and records that VM;
 * later requests with the same VM return it without interning. A symbol has meaning just in the VM
 * that interned it, so the cache has to be forgotten when that VM closes. There is no lock, so
 * callers must not race on it.
 */
#include "input/input_names.h"

#include <SDL.h>

static input_names names;

const char *input_player_word(int player)
{
    static const char *const words[ENGINE_PLAYERS] = {"one", "two", "three", "four"};
    // Players count from 1: 3 reads words[2], "three", while 0 or 5 gives "none" instead of
    // reading outside the array.
    return player >= 1 && player <= ENGINE_PLAYERS ? words[player - 1] : "none";
}

void input_names_forget(void)
{
    SDL_zero(names);
}

const input_names *input_names_get(mrb_state *mrb)
{
    if (names.mrb == mrb) {
        return &names;
    }
    static const char *const analog[ENGINE_ANALOG_VALUES] = {"left_analog_x_player_%d", "left_analog_y_player_%d",
                                                             "right_analog_x_player_%d", "right_analog_y_player_%d"};
    // The longest name built here, controller_three_disconnected, needs 29 characters and a
    // terminator.
    char name[48];
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        for (int a = 0; a < ENGINE_ANALOG_VALUES; a++) {
            SDL_snprintf(name, sizeof(name), analog[a], p + 1);
            // mrb_intern_cstr copies the text, so the buffer can be reused for the next name.
            names.analog[p][a] = mrb_intern_cstr(mrb, name);
        }
        SDL_snprintf(name, sizeof(name), "controller_%s_connected", input_player_word(p + 1));
        names.connected[p] = mrb_intern_cstr(mrb, name);
        SDL_snprintf(name, sizeof(name), "controller_%s_disconnected", input_player_word(p + 1));
        names.disconnected[p] = mrb_intern_cstr(mrb, name);
    }
    names.controller_key_down = mrb_intern_lit(mrb, "controller_key_down");
    names.controller_key_held = mrb_intern_lit(mrb, "controller_key_held");
    names.controller_key_up = mrb_intern_lit(mrb, "controller_key_up");
    names.window_mouse_focus_changed = mrb_intern_lit(mrb, "window_mouse_focus_changed");
    names.window_keyboard_focus_changed = mrb_intern_lit(mrb, "window_keyboard_focus_changed");
    names.key_down_raw = mrb_intern_lit(mrb, "key_down_raw");
    names.key_up_raw = mrb_intern_lit(mrb, "key_up_raw");
    names.textinput = mrb_intern_lit(mrb, "textinput");
    names.mouse_move_relative = mrb_intern_lit(mrb, "mouse_move_relative");
    names.mouse_move = mrb_intern_lit(mrb, "mouse_move");
    names.mouse_button_pressed = mrb_intern_lit(mrb, "mouse_button_pressed");
    names.mouse_button_up = mrb_intern_lit(mrb, "mouse_button_up");
    names.mouse_wheel = mrb_intern_lit(mrb, "mouse_wheel");
    names.rawjoystick_axis = mrb_intern_lit(mrb, "rawjoystick_axis");
    names.rawjoystick_hat = mrb_intern_lit(mrb, "rawjoystick_hat");
    names.rawjoystick_button = mrb_intern_lit(mrb, "rawjoystick_button");
    names.rawjoystick_connected = mrb_intern_lit(mrb, "rawjoystick_connected");
    names.rawjoystick_disconnected = mrb_intern_lit(mrb, "rawjoystick_disconnected");
    names.finger_down = mrb_intern_lit(mrb, "finger_down");
    names.finger_move = mrb_intern_lit(mrb, "finger_move");
    names.finger_up = mrb_intern_lit(mrb, "finger_up");
    // Set last, because this pointer is what marks the symbols above as valid for the VM.
    names.mrb = mrb;
    return &names;
}
