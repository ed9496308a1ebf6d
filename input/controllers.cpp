/*
 * Turns controller input into key states per player and slot, reports them to the Ruby runtime,
 * and owns the open controllers and raw joysticks. Events are compared with the previous ones and
 * queued as slot changes; the poll reads the devices and plays the queued changes into the key
 * states; the dispatch reports those states and moves them on. Events should be noted before the
 * poll, and each poll followed by a dispatch, or a pending down or up holds back the changes
 * behind it. Handles and key states live in g_engine, the event history in static arrays here.
 */
#include "input/controllers.h"

#include <mruby.h>
#include <mruby/error.h>

#include "bridge/vm.h"
#include "host/log.h"
#include "input/input_names.h"

// Key slots of the directions and buttons (the Ruby side names them).
enum {
    SLOT_UP = 1, SLOT_DOWN = 2, SLOT_LEFT = 3, SLOT_RIGHT = 4,
    SLOT_START = 13, SLOT_B = 14, SLOT_A = 15, SLOT_X = 16, SLOT_Y = 17,
    SLOT_L1 = 18, SLOT_R1 = 19, SLOT_L3 = 20, SLOT_R3 = 21, SLOT_L2 = 22, SLOT_R2 = 23,
    SLOT_DIRECTIONAL_UP = 24, SLOT_DIRECTIONAL_DOWN = 25, SLOT_DIRECTIONAL_LEFT = 26, SLOT_DIRECTIONAL_RIGHT = 27,
    SLOT_SELECT = 28, SLOT_HOME = 29,
};

// ---------------------------------------------------------------- key states

static int pushed_negative(Sint16 v)
{
    // The comparison is strict: a stick exactly at the threshold is not pushed.
    return v < -CONTROLLER_STICK_THRESHOLD;
}

static int pushed_positive(Sint16 v)
{
    return v > CONTROLLER_STICK_THRESHOLD;
}

// Triggers rest at 0 but some drivers report them from -32768: the value
// moved by 20000 as an unsigned 16-bit number catches both ends.
static int trigger_pressed(Sint16 v)
{
    // Values from -20000 to 20000 count as released: 0 becomes 20000, while 20001 becomes 40001
    // and is pressed. -20001 becomes -1, which wraps to 65535 and is pressed as well.
    return (Uint16)(v + 20000) > 40000;
}

// The slots a button presses by itself (the d-pad also drives the four
// directions, with the sticks).
static const struct {
    Uint8 slot;
    Uint8 button;
} button_slots[] = {
    {SLOT_START, SDL_CONTROLLER_BUTTON_START},
    {SLOT_B, SDL_CONTROLLER_BUTTON_B},
    {SLOT_A, SDL_CONTROLLER_BUTTON_A},
    {SLOT_X, SDL_CONTROLLER_BUTTON_X},
    {SLOT_Y, SDL_CONTROLLER_BUTTON_Y},
    {SLOT_L1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {SLOT_R1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {SLOT_L3, SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {SLOT_R3, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {SLOT_DIRECTIONAL_UP, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {SLOT_DIRECTIONAL_DOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {SLOT_DIRECTIONAL_LEFT, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {SLOT_DIRECTIONAL_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {SLOT_SELECT, SDL_CONTROLLER_BUTTON_BACK},
    {SLOT_HOME, SDL_CONTROLLER_BUTTON_GUIDE},
};

// Works from a reading alone, so events and polls share the same rules. Slots that no button,
// stick or trigger feeds, such as 0 and 5 to 12, stay 0.
void controller_pressed_slots(const controller_reading *r, Uint8 pressed[ENGINE_CONTROLLER_KEYS])
{
    SDL_memset(pressed, 0, ENGINE_CONTROLLER_KEYS);
    for (size_t i = 0; i < SDL_arraysize(button_slots); i++) {
        pressed[button_slots[i].slot] = r->buttons[button_slots[i].button] ? 1 : 0;
    }
    const Sint16 lx = r->sticks[0], ly = r->sticks[1], rx = r->sticks[2], ry = r->sticks[3];
    // The directions read the d-pad slots, so the button loop has to run first. Negative y is up.
    // The sources are combined with "or", so two sticks pushed apart can press up and down
    // together.
    pressed[SLOT_UP] = pushed_negative(ly) || pushed_negative(ry) || pressed[SLOT_DIRECTIONAL_UP];
    pressed[SLOT_DOWN] = pushed_positive(ly) || pushed_positive(ry) || pressed[SLOT_DIRECTIONAL_DOWN];
    pressed[SLOT_LEFT] = pushed_negative(lx) || pushed_negative(rx) || pressed[SLOT_DIRECTIONAL_LEFT];
    pressed[SLOT_RIGHT] = pushed_positive(lx) || pushed_positive(rx) || pressed[SLOT_DIRECTIONAL_RIGHT];
    pressed[SLOT_L2] = trigger_pressed(r->trigger_left);
    pressed[SLOT_R2] = trigger_pressed(r->trigger_right);
}

// Makes the poll's half of the cycle: a pressed slot becomes down unless it is already held, and a
// held slot that is released becomes up. The other half, down to held and up to none, belongs to
// dispatch_controller_key_events, so that each down and up is reported before it moves on.
void controller_advance_key_states(Sint32 *key_states, const Uint8 pressed[ENGINE_CONTROLLER_KEYS])
{
    for (int s = 0; s < ENGINE_CONTROLLER_KEYS; s++) {
        // A pending down survives the poll; a pending up turns into a
        // down again when the slot is pressed once more.
        if (pressed[s] && key_states[s] != CONTROLLER_KEY_HELD) {
            key_states[s] = CONTROLLER_KEY_DOWN;
        } else if (!pressed[s] && key_states[s] == CONTROLLER_KEY_HELD) {
            key_states[s] = CONTROLLER_KEY_UP;
        }
    }
}

// Changes of one slot alternate, so the queue needs no list: the kind of the oldest and the count
// describe it. An oldest press with a count of 3 means press, release, press. The press argument
// matters only for an empty queue; otherwise the caller must push the opposite of the last change.
void controller_changes_push(controller_slot_changes *c, int press)
{
    if (c->count == 0) {
        c->oldest_is_press = press ? 1 : 0;
    } else if (c->count >= CONTROLLER_CHANGES_KEPT) {
        // Dropping a press and its release keeps the changes alternating.
        c->count -= 2;
    }
    c->count++;
}

// After the oldest change the next one is its opposite, hence the flip. The count must be above 0.
static void changes_pop(controller_slot_changes *c)
{
    c->count--;
    c->oldest_is_press = !c->oldest_is_press;
}

// Lets a press shorter than the time between two polls still reach the game, by playing at most
// one waiting change per slot and poll. Take a slot at none with a press and a release waiting:
// this poll makes it down and the dispatch reports it and makes it held; the next poll makes it
// up, although the button has long been released.
void controller_advance_key_states_changes(Sint32 *key_states, const Uint8 pressed[ENGINE_CONTROLLER_KEYS],
                                           controller_slot_changes changes[ENGINE_CONTROLLER_KEYS])
{
    Uint8 by_accessor[ENGINE_CONTROLLER_KEYS];
    for (int s = 0; s < ENGINE_CONTROLLER_KEYS; s++) {
        controller_slot_changes *c = &changes[s];
        const Sint32 state = key_states[s];
        const int down = state == CONTROLLER_KEY_DOWN || state == CONTROLLER_KEY_HELD;
        // Drops a change the state already shows, such as the press of a button that an earlier
        // poll read from the device before its event was noted. The following change is the
        // opposite kind, so it stays.
        while (c->count > 0 && (c->oldest_is_press ? down : !down)) {
            changes_pop(c);
        }
        // Without waiting changes the live reading decides.
        by_accessor[s] = pressed[s];
        if (c->count == 0) {
            continue;
        }
        // A pending down or up is reported first; the change waits.
        if (state == CONTROLLER_KEY_NONE) {
            key_states[s] = CONTROLLER_KEY_DOWN;
            changes_pop(c);
        } else if (state == CONTROLLER_KEY_HELD) {
            key_states[s] = CONTROLLER_KEY_UP;
            changes_pop(c);
        }
        // While changes were waiting, the live reading is overruled by the state just set;
        // otherwise the call below could turn a pending up back into a down too early.
        by_accessor[s] = key_states[s] == CONTROLLER_KEY_DOWN || key_states[s] == CONTROLLER_KEY_HELD;
    }
    controller_advance_key_states(key_states, by_accessor);
}

// What the events of each player's controller showed: its buttons and
// axes, the slots they press, and the changes waiting for the poll.
static controller_reading event_readings[ENGINE_PLAYERS];
// The slots pressed as of the last event; the next event is compared with these to find what
// changed.
static Uint8 event_pressed[ENGINE_PLAYERS][ENGINE_CONTROLLER_KEYS];
// Filled by controller_note_event and emptied by the poll, one queue per slot.
static controller_slot_changes event_changes[ENGINE_PLAYERS][ENGINE_CONTROLLER_KEYS];

// Has to run whenever a player's controller changes, or buttons left pressed on the old pad would
// hide the first presses of the new one. The key states are left alone. Players count from 1;
// other numbers are ignored.
void controller_forget_events(int player)
{
    if (player < 1 || player > ENGINE_PLAYERS) {
        return;
    }
    SDL_zero(event_readings[player - 1]);
    SDL_memset(event_pressed[player - 1], 0, sizeof(event_pressed[player - 1]));
    SDL_memset(event_changes[player - 1], 0, sizeof(event_changes[player - 1]));
}

void controller_note_event(const SDL_Event *ev)
{
    SDL_JoystickID id;
    if (ev->type == SDL_CONTROLLERBUTTONDOWN || ev->type == SDL_CONTROLLERBUTTONUP) {
        id = ev->cbutton.which;
    } else if (ev->type == SDL_CONTROLLERAXISMOTION) {
        id = ev->caxis.which;
    } else {
        return;
    }
    // An event from a device that no player holds gives 0 here and is dropped.
    const int player = controller_player_of(SDL_GameControllerFromInstanceID(id));
    if (!player) {
        return;
    }
    // An event carries a single button or axis, but a slot may depend on several, so the reading
    // is built up over events. Letting go of a stick while d-pad up is still pressed thus changes
    // nothing in the up slot.
    controller_reading *r = &event_readings[player - 1];
    if (ev->type == SDL_CONTROLLERAXISMOTION) {
        switch (ev->caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX: r->sticks[0] = ev->caxis.value; break;
        case SDL_CONTROLLER_AXIS_LEFTY: r->sticks[1] = ev->caxis.value; break;
        case SDL_CONTROLLER_AXIS_RIGHTX: r->sticks[2] = ev->caxis.value; break;
        case SDL_CONTROLLER_AXIS_RIGHTY: r->sticks[3] = ev->caxis.value; break;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: r->trigger_left = ev->caxis.value; break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: r->trigger_right = ev->caxis.value; break;
        default: return;
        }
    } else if (ev->cbutton.button < SDL_CONTROLLER_BUTTON_MAX) {
        r->buttons[ev->cbutton.button] = ev->type == SDL_CONTROLLERBUTTONDOWN ? 1 : 0;
    } else {
        return;
    }
    Uint8 now[ENGINE_CONTROLLER_KEYS];
    controller_pressed_slots(r, now);
    Uint8 *before = event_pressed[player - 1];
    for (int s = 0; s < ENGINE_CONTROLLER_KEYS; s++) {
        // One event can change several slots: d-pad up changes slot 24 and, if no stick is pushed
        // up, slot 1 too.
        if (now[s] != before[s]) {
            controller_changes_push(&event_changes[player - 1][s], now[s]);
            before[s] = now[s];
        }
    }
}

// Reads the player's controller as it is now and advances the key states, with the changes its
// events left waiting taking precedence. It calls no Ruby code; the results wait in g_engine for
// the reporting functions.
void poll_game_controller(int player)
{
    if (player < 1 || player > ENGINE_PLAYERS) {
        return;
    }
    engine_state *state = &g_engine;
    Sint32 *analog = state->controller_key_states[player - 1].analog;
    controller_reading r;
    SDL_zero(r);
    SDL_GameController *gc = state->controllers[player - 1];
    Uint8 pressed[ENGINE_CONTROLLER_KEYS];
    if (gc) {
        r.sticks[0] = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
        r.sticks[1] = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY);
        r.sticks[2] = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTX);
        r.sticks[3] = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTY);
        r.trigger_left = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        r.trigger_right = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        // Buttons outside the table keep the zero from SDL_zero; no slot looks at them.
        for (size_t i = 0; i < SDL_arraysize(button_slots); i++) {
            const SDL_GameControllerButton b = (SDL_GameControllerButton)button_slots[i].button;
            r.buttons[b] = SDL_GameControllerGetButton(gc, b);
        }
        controller_pressed_slots(&r, pressed);
    } else {
        // Without a controller everything reads as released, so slots held when a pad went away
        // still get their up. The sticks read 0 for the same reason.
        SDL_memset(pressed, 0, sizeof(pressed));
    }
    for (int a = 0; a < ENGINE_ANALOG_VALUES; a++) {
        analog[a] = r.sticks[a];
    }
    // Both the live slots and the event queue go in; a queue with changes left keeps them for the
    // next poll.
    controller_advance_key_states_changes(state->controller_key_states[player - 1].keys, pressed,
                                          event_changes[player - 1]);
}

// Reports each slot that is not at rest, with the player and slot numbers as arguments. A down or
// an up is reported once, a held slot on every call. A new press is reported as down here and as
// held from the next call on.
void dispatch_controller_key_events(Sint32 *key_states, int player)
{
    engine_state *state = &g_engine;
    mrb_state *mrb = state->mrb;
    if (!mrb || !key_states) {
        return;
    }
    const input_names *n = input_names_get(mrb);
    for (int s = 0; s < ENGINE_CONTROLLER_KEYS; s++) {
        mrb_sym name;
        switch (key_states[s]) {
        case CONTROLLER_KEY_DOWN:
            name = n->controller_key_down;
            // The state moves on before the runtime is called, so the report does not depend on
            // how that call ends.
            key_states[s] = CONTROLLER_KEY_HELD;
            break;
        case CONTROLLER_KEY_HELD:
            name = n->controller_key_held;
            break;
        case CONTROLLER_KEY_UP:
            name = n->controller_key_up;
            key_states[s] = CONTROLLER_KEY_NONE;
            break;
        default:
            continue;
        }
        const mrb_value args[2] = {mrb_fixnum_value(player), mrb_fixnum_value(s)};
        vm_call_sym_report(mrb, state->runtime, name, 2, args);
    }
}

// Reports every stick value of every player, also for players without a controller. The
// interpreter must exist, as it is not checked here.
void report_controller_sticks(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    const input_names *n = input_names_get(mrb);
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        for (int a = 0; a < ENGINE_ANALOG_VALUES; a++) {
            mrb_value v = mrb_fixnum_value(state->controller_key_states[p].analog[a]);
            vm_call_sym_report(mrb, state->runtime, n->analog[p][a], 1, &v);
        }
    }
}

// ---------------------------------------------------------------- slots

int controller_player_of(SDL_GameController *gc)
{
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        // Free slots hold NULL, so without the test of gc a NULL controller would match the first
        // free slot.
        if (gc && g_engine.controllers[p] == gc) {
            return p + 1;
        }
    }
    return 0;
}

// Bundles what the call needs, since mrb_protect_error hands its body a single pointer.
struct runtime_call {
    mrb_value recv;
    mrb_sym name;
};

static mrb_value runtime_call_body(mrb_state *mrb, void *userdata)
{
    const runtime_call *c = (const runtime_call *)userdata;
    return mrb_funcall_argv(mrb, c->recv, c->name, 0, NULL);
}

// Opening may run inside a Ruby binding (a converted raw joystick): the
// runtime's exception is caught here and reported, never unwound through.
static void call_runtime_protected(engine_state *state, mrb_sym name)
{
    mrb_state *mrb = state->mrb;
    if (!mrb) {
        return;
    }
    runtime_call c = {state->runtime, name};
    // An exception already under way is set aside, so that the call starts without one and only
    // its own is reported; the earlier one is put back at the end.
    struct RObject *pending = mrb->exc;
    mrb->exc = NULL;
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, runtime_call_body, &c, &failed);
    // On failure the result is the exception object itself. It goes into mrb->exc, where
    // vm_report_exception can find it.
    if (failed && !mrb_immediate_p(result)) {
        mrb->exc = mrb_obj_ptr(result);
    }
    if (vm_gc_stress) {
        vm_gc_stress_collect(mrb, result);
    }
    vm_report_exception(mrb);
    mrb->exc = pending;
}

static void log_controller_info(SDL_GameController *gc)
{
    SDL_Joystick *js = SDL_GameControllerGetJoystick(gc);
    const SDL_JoystickGUID guid = SDL_JoystickGetGUID(js);
    // A GUID has 16 bytes: 32 hexadecimal digits and the NUL.
    char guid_text[33];
    SDL_JoystickGetGUIDString(guid, guid_text, sizeof(guid_text));
    // SDL allocates this string, so it is freed below; it is NULL when no mapping is known.
    char *mapping = SDL_GameControllerMappingForGUID(guid);
    const char *name = SDL_GameControllerName(gc);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", (int)SDL_JoystickInstanceID(js));
    log_info("Engine", "  Device name: %s", name ? name : "");
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(gc));
    log_info("Engine", "  GUID: %s", guid_text);
    log_info("Engine", "  USB Vendor: 0x%X", (unsigned)SDL_GameControllerGetVendor(gc));
    log_info("Engine", "  USB Product: 0x%X", (unsigned)SDL_GameControllerGetProduct(gc));
    log_info("Engine", "  USB Product version: 0x%X", (unsigned)SDL_GameControllerGetProductVersion(gc));
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "(none)");
    SDL_free(mapping);
}

// Opens the device and gives it to the first free player. 1 means the device belongs to a player,
// also when it did before; 0 means that it could not be opened or that no slot was free, with no
// reference kept.
int open_game_controller(int device_index)
{
    engine_state *state = &g_engine;
    SDL_GameController *gc = SDL_GameControllerOpen(device_index);
    if (!gc) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return 0;
    }
    log_controller_info(gc);
    // SDL hands out the same counted handle for a device opened twice (a
    // repeated add event, a raw joystick converted after its mapping came):
    // one pad must never hold two slots.
    const int bound = controller_player_of(gc);
    // This close gives back only the reference taken by the open above; the player's own stays.
    if (bound) {
        log_info("Engine", "  Already assigned to: player %d", bound);
        SDL_GameControllerClose(gc);
        return 1;
    }
    // The lowest free slot wins, so when player 1's pad is unplugged and its slot freed, the next
    // pad opened becomes player 1.
    int slot = -1;
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        if (!state->controllers[p]) {
            slot = p;
            break;
        }
    }
    if (slot < 0) {
        log_info("Engine", "No available controller slots, ignoring.");
        SDL_GameControllerClose(gc);
        return 0;
    }
    if (state->mrb) {
        // The runtime hears of the connection before the slot is filled. An exception it raises is
        // reported, and the pad is assigned all the same.
        call_runtime_protected(state, input_names_get(state->mrb)->connected[slot]);
    }
    // Clears what an earlier pad in this slot left behind, before events of the new one can be
    // matched to the player.
    controller_forget_events(slot + 1);
    state->controllers[slot] = gc;
    log_info("Engine", "  Assigned to: player %d", slot + 1);
    return 1;
}

// ---------------------------------------------------------------- raw joysticks

typedef struct raw_joystick {
    // The entry owns this reference and closes it when removed.
    SDL_Joystick *js;
    SDL_JoystickID id;
} raw_joystick;

// A growing array in no particular order; entries from raw_joystick_count up to raw_joystick_room
// are spare.
static raw_joystick *raw_joysticks = NULL;
static int raw_joystick_count = 0, raw_joystick_room = 0;

// Takes over js in either case: on success the list owns it, and when memory runs out it is closed
// here, so the caller must not close it after a 0.
int raw_joystick_keep(SDL_Joystick *js, SDL_JoystickID id)
{
    if (raw_joystick_count == raw_joystick_room) {
        // The room goes 8, 16, 32 and so on. The result of the realloc is checked before it
        // replaces the array, because a failed one leaves the old block valid.
        const int room = raw_joystick_room ? raw_joystick_room * 2 : 8;
        raw_joystick *grown = (raw_joystick *)SDL_realloc(raw_joysticks, sizeof(raw_joystick) * (size_t)room);
        if (!grown) {
            SDL_JoystickClose(js);
            SDL_OutOfMemory();
            return 0;
        }
        raw_joysticks = grown;
        raw_joystick_room = room;
    }
    raw_joysticks[raw_joystick_count].js = js;
    raw_joysticks[raw_joystick_count].id = id;
    raw_joystick_count++;
    return 1;
}

// Closes the first entry with this id. The 1 tells the caller that the device really was open raw;
// an unknown id changes nothing.
int raw_joystick_close(SDL_JoystickID id)
{
    for (int i = 0; i < raw_joystick_count; i++) {
        if (raw_joysticks[i].id == id) {
            SDL_JoystickClose(raw_joysticks[i].js);
            // The last entry fills the gap: closing 5 in 5, 7, 9 leaves 9, 7. Indexes into the
            // list do not survive a close.
            raw_joysticks[i] = raw_joysticks[--raw_joystick_count];
            return 1;
        }
    }
    return 0;
}

// Drops every controller and raw joystick with their references, without telling the runtime. It
// can be called again, and devices can be opened afterwards.
void close_game_controllers(void)
{
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        if (g_engine.controllers[p]) {
            SDL_GameControllerClose(g_engine.controllers[p]);
            g_engine.controllers[p] = NULL;
        }
        controller_forget_events(p + 1);
    }
    // Each close removes the entry it finds, so taking the first until none is left empties the
    // list.
    while (raw_joystick_count > 0) {
        raw_joystick_close(raw_joysticks[0].id);
    }
    SDL_free(raw_joysticks);
    raw_joysticks = NULL;
    // With the room back at 0, the next raw_joystick_keep allocates a new array instead of writing
    // into the freed one.
    raw_joystick_room = 0;
}
