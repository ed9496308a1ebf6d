/*
 * Lets Ruby code close a raw joystick, reopen it as a game controller and add a mapping, by
 * passing the arguments on to the native controller code. Each method returns nil whether or not
 * it achieved anything, so a failure to keep a mapping shows in the log alone.
 */
#include "input/controller_bindings.h"

#include "bridge/engine_state.h"
#include "bridge/ruby_text.h"
#include "host/log.h"
#include "input/controller_mappings.h"
#include "input/controllers.h"

static mrb_value misc_close_raw_joystick(mrb_state *mrb, mrb_value)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    // Only a joystick the event step opened raw: closing by id alone could
    // drop a game controller's own reference to the same device.
    raw_joystick_close((SDL_JoystickID)id);
    return mrb_nil_value();
}

static mrb_value misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    // Closing comes first and doubles as the check: an id that was not opened raw ends here, and
    // nothing is converted.
    if (!raw_joystick_close((SDL_JoystickID)id)) {
        return mrb_nil_value();
    }
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        // Ruby holds an instance id, but opening takes a device index, which shifts as devices
        // come and go; hence the search. An unplugged device matches nothing.
        if (SDL_JoystickGetDeviceInstanceID(i) == (SDL_JoystickID)id) {
            // Without a mapping known to SDL the device cannot open as a controller, and it stays
            // closed.
            if (SDL_IsGameController(i)) {
                open_game_controller(i);
            }
            break;
        }
    }
    return mrb_nil_value();
}

static mrb_value misc_add_controller_config(mrb_state *mrb, mrb_value)
{
    mrb_value mapping;
    mrb_get_args(mrb, "S", &mapping);
    char *copy = ruby_text_dup(mapping);
    if (!copy) {
        return mrb_nil_value();
    }
    if (!controller_mapping_save(g_engine.base_dir, copy)) {
        // The controller works for this run; the next start will ask again.
        log_error("Engine", "The controller mapping could not be kept in %s: %s", CONTROLLER_MAPPINGS_USER_FILE,
                  SDL_GetError());
    }
    SDL_free(copy);
    return mrb_nil_value();
}

void ffi_init_misc_controllers(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "close_raw_joystick", misc_close_raw_joystick, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "convert_rawjoystick_to_controller", misc_convert_rawjoystick_to_controller, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "add_controller_config", misc_add_controller_config, MRB_ARGS_REQ(1));
}
