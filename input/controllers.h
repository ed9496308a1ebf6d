// Game controllers bound to the four players, their key states and sticks,
// and the raw joysticks the event step opens for the mapping screen.
#pragma once
#include <SDL.h>

#include "bridge/engine_state.h"

// Key-state values of a player's key slots.
#define CONTROLLER_KEY_NONE 0
#define CONTROLLER_KEY_DOWN 1
#define CONTROLLER_KEY_HELD 2
#define CONTROLLER_KEY_UP 3

// A stick axis counts as pushed beyond this magnitude.
#define CONTROLLER_STICK_THRESHOLD 20000

// Reports one player's key states to the runtime (down, held, up) and
// advances them.
void dispatch_controller_key_events(Sint32 *key_states, int player);
// Reads one player's controller into its stick values and key states.
void poll_game_controller(int player);
// The sixteen stick reports, player by player.
void report_controller_sticks(engine_state *state);
// Closes the players' controllers and the raw joysticks still open.
void close_game_controllers(void);
// Opens the controller at an SDL device index and binds it to the first
// free player; 1 when it is bound (or already was), 0 otherwise.
int open_game_controller(int device_index);
// The player (1 to 4) whose slot holds the controller, or 0.
int controller_player_of(SDL_GameController *gc);

// The pressed flags of the 30 key slots for a controller's state: sticks
// in the order left x, left y, right x, right y, the buttons and the
// trigger axes as SDL reports them.
typedef struct controller_reading {
    Sint16 sticks[4];
    Sint16 trigger_left, trigger_right;
    Uint8 buttons[SDL_CONTROLLER_BUTTON_MAX];
} controller_reading;
void controller_pressed_slots(const controller_reading *reading, Uint8 pressed[ENGINE_CONTROLLER_KEYS]);
// One poll's update of the key states from the pressed flags.
void controller_advance_key_states(Sint32 *key_states, const Uint8 pressed[ENGINE_CONTROLLER_KEYS]);

// The presses and releases of one key slot that the controller's events
// showed since they were last taken into the key state, oldest first. They
// alternate, so a count and the kind of the oldest say it all. A press and
// release between two polls would be invisible to the poll alone.
typedef struct controller_slot_changes {
    Uint8 count;
    Uint8 oldest_is_press;
} controller_slot_changes;
// Up to this many changes wait per slot; beyond, the oldest press and
// release go.
#define CONTROLLER_CHANGES_KEPT 16

// Notes a change of a slot.
void controller_changes_push(controller_slot_changes *c, int press);
// One poll's update of the key states: from the oldest waiting change of
// each slot (one per slot and poll, so each is reported in a tick of its
// own), else from the pressed flags. A change the state already shows (the
// poll saw it before its event came) is dropped.
void controller_advance_key_states_changes(Sint32 *key_states, const Uint8 pressed[ENGINE_CONTROLLER_KEYS],
                                           controller_slot_changes changes[ENGINE_CONTROLLER_KEYS]);
// Takes a controller button or axis event of a player's controller into
// that player's waiting changes; other events are ignored.
void controller_note_event(const SDL_Event *ev);
// Forgets what the events of a player's controller showed (a controller
// bound to the slot, or removed from it).
void controller_forget_events(int player);

// Raw joysticks opened by the event step (kept so that each is closed
// exactly once: by the mapping screen, at removal, or at shutdown).
// Records a handle; 0 when it cannot be kept (the handle is then closed).
int raw_joystick_keep(SDL_Joystick *js, SDL_JoystickID id);
// Closes the raw joystick opened under that instance id; 0 when there is
// none.
int raw_joystick_close(SDL_JoystickID id);
