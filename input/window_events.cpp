/*
 * Drains the streams of SDL events queued for the tick and turns them into calls of the runtime's
 * Ruby methods. Each event is copied out of its stream and dispatched by type: positions are
 * converted from window to game coordinates, devices are opened or closed, and controller input is
 * noted for the later poll. Touches live in a linked list in the render context, and one primary
 * finger also acts as the mouse. Symbols come from the per-VM name cache, and the whole path uses
 * one mruby VM, so it must run on the thread that owns it.
 */
#include "input/window_events.h"

#include <mruby.h>
#include <mruby/string.h>

#include "bridge/vm.h"
#include "host/log.h"
#include "input/controllers.h"
#include "input/input_names.h"
#include "render/stream/threadstream.h"

// Decides who gets a newly connected device. At 0, game controllers are bound to players and other
// joysticks are opened raw; above 0, joysticks are opened raw even when they are game controllers;
// below 0, no raw joystick is opened but game controllers still are.
Sint32 controller_config_ui = 0;

// Removes the letterbox offset and the render scale from a window position. With pos 500,
// letterbox 100 and scale 2 the result is 250 - 50 = 200. Positions inside the left or top bar
// come out negative, and the fraction is cut towards zero.
Sint32 window_to_game_coordinate(float pos, Sint32 letterbox, float scale)
{
    const float v = pos / scale - (float)letterbox / scale;
    // Only NaN differs from itself. It arises from 0 / 0 when the scale is zero, and converting it
    // to an integer would be undefined.
    if (v != v) {
        return 0;
    }
    // As a float this constant rounds up to 2147483648, the first value that no longer fits, so >=
    // catches exactly the values whose cast would overflow.
    if (v >= 2147483647.0f) {
        return SDL_MAX_SINT32;
    }
    if (v <= -2147483648.0f) {
        return SDL_MIN_SINT32;
    }
    return (Sint32)v;
}

static void call(engine_state *state, mrb_sym name, int argc, const mrb_value *argv)
{
    vm_call_sym_report(state->mrb, state->runtime, name, argc, argv);
}

static void call_int(engine_state *state, mrb_sym name, mrb_int value)
{
    const mrb_value v = mrb_fixnum_value(value);
    call(state, name, 1, &v);
}

static void call_xy(engine_state *state, mrb_sym name, Sint32 x, Sint32 y)
{
    const mrb_value args[2] = {mrb_fixnum_value(x), mrb_fixnum_value(y)};
    call(state, name, 2, args);
}

// ---------------------------------------------------------------- joysticks

// A copy of a device's name; SDL's own may go when the device list changes
// on the main thread. Never NULL unless out of memory.
static char *copy_device_name(const char *name)
{
    return SDL_strdup(name ? name : "");
}

// Opens a device as a raw joystick and tells the runtime its instance id, name and GUID. The index
// is valid just for the connection event; afterwards the device is known by its instance id.
static void joystick_added(engine_state *state, int index)
{
    const input_names *n = input_names_get(state->mrb);
    const Sint32 c = controller_config_ui;
    if (c < 0) {
        log_info("Engine", "New non-controller joystick connected, but cvar_controller_config_ui is set to not "
                           "configure them. Ignoring.");
        return;
    }
    if (c == 0 && SDL_IsGameController(index)) {
        return;  // the controller event that follows opens it
    }
    // The lock keeps the device list still, so that the index means the same device in all three
    // queries and the name stays valid until it is copied.
    SDL_LockJoysticks();
    char *name = copy_device_name(SDL_JoystickNameForIndex(index));
    const Uint16 vendor = SDL_JoystickGetDeviceVendor(index);
    const Uint16 product = SDL_JoystickGetDeviceProduct(index);
    SDL_UnlockJoysticks();
    if (!name) {
        return;
    }
    // A device with this vendor and product pair is logged but not opened, so the runtime never
    // hears of its connection.
    const int ignore = vendor == 0x046D && product == 0xC626;
    log_info("Engine", "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             index, name, (unsigned)vendor, (unsigned)product, ignore ? "true" : "false");
    SDL_Joystick *js = ignore ? NULL : SDL_JoystickOpen(index);
    if (!ignore && !js) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", index, name, SDL_GetError());
    }
    // -1 stands both for "no joystick" and for SDL's failure to give an id; the test of js below
    // tells the two apart.
    const SDL_JoystickID id = js ? SDL_JoystickInstanceID(js) : -1;
    if (js && id == -1) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", index, name, SDL_GetError());
        SDL_JoystickClose(js);
        js = NULL;
    }
    // From here the kept list owns the handle. If it cannot be kept, raw_joystick_keep has closed
    // it already, so closing it here as well would be a double close, and the runtime is not told.
    if (js && raw_joystick_keep(js, id)) {
        // A GUID has 16 bytes, written as 32 hex digits plus the terminator.
        char guid[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(js), guid, sizeof(guid));
        log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", name, index, (unsigned)id, guid);
        const mrb_value args[3] = {mrb_fixnum_value(id), mrb_str_new_cstr(state->mrb, name),
                                   mrb_str_new_cstr(state->mrb, guid)};
        call(state, n->rawjoystick_connected, 3, args);
    }
    SDL_free(name);
}

// The runtime is told first, so its handler can still close the joystick itself;
// raw_joystick_close then finds no such id and returns 0.
static void joystick_removed(engine_state *state, SDL_JoystickID id)
{
    log_info("Engine", "Joystick jid %u disconnected.", (unsigned)id);
    call_int(state, input_names_get(state->mrb)->rawjoystick_disconnected, id);
    // The mapping screen closes the joysticks it took; one it never took
    // would stay open for the rest of the run.
    raw_joystick_close(id);
}

static void controller_added(int index)
{
    SDL_LockJoysticks();
    char *name = copy_device_name(SDL_GameControllerNameForIndex(index));
    SDL_UnlockJoysticks();
    log_info("Engine", "Game controller connect: idx=%d (%s)", index, name ? name : "");
    SDL_free(name);
    // With the mapping screen taking every joystick, the joystick event
    // of the same device handles it.
    if (controller_config_ui <= 0) {
        open_game_controller(index);
    }
}

// Unbinds and closes a controller that has gone. The runtime's handler runs while the player's
// slot still holds the controller; the slot is emptied before the close so that no later poll can
// use a dead pointer.
static void controller_removed(engine_state *state, SDL_JoystickID id)
{
    // SDL looks among opened controllers only, so one that was never opened gives NULL and there
    // is nothing to close.
    SDL_GameController *gc = SDL_GameControllerFromInstanceID(id);
    if (!gc) {
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)id, "[don't know name?]");
        return;
    }
    const char *name = SDL_GameControllerName(gc);
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)id, name ? name : "");
    const int player = controller_player_of(gc);
    if (player) {
        log_info("Engine", "This was player %s's controller.", input_player_word(player));
        call(state, input_names_get(state->mrb)->disconnected[player - 1], 0, NULL);
        state->controllers[player - 1] = NULL;
        // Presses still waiting from this controller would otherwise be reported for the next one
        // bound to the player.
        controller_forget_events(player);
    } else {
        log_info("Engine", "This controller was not assigned to a player.");
    }
    SDL_GameControllerClose(gc);
}

// ---------------------------------------------------------------- touch

static Sint32 truncate_saturated(float v)
{
    return window_to_game_coordinate(v, 0, 1.0f);
}

// SDL gives touch positions as fractions of the window, so they are scaled to output pixels first
// and then converted like mouse positions. With an output width of 1280, a fraction of 0.5, a
// letterbox of 160 and scale 2, x is 640 pixels and then 320 - 80 = 240.
static void finger_position(const render_context *ctx, const SDL_TouchFingerEvent *f, Sint32 *x, Sint32 *y)
{
    const Sint32 px = truncate_saturated((float)ctx->output_width * f->x);
    const Sint32 py = truncate_saturated((float)ctx->output_height * f->y);
    *x = window_to_game_coordinate((float)px, ctx->letterbox_x, ctx->render_scale);
    *y = window_to_game_coordinate((float)py, ctx->letterbox_y, ctx->render_scale);
}

// Both ids must match, since two touch devices may use the same finger id. Returns NULL for a
// finger whose press was not recorded.
static touch_finger *find_finger(render_context *ctx, SDL_TouchID touch, SDL_FingerID finger)
{
    for (touch_finger *f = ctx->fingers; f; f = f->next) {
        if (f->touch_id == touch && f->finger_id == finger) {
            return f;
        }
    }
    return NULL;
}

// Records a new touch at the head of the list and reports it under a small number of its own in
// place of SDL's ids. That number stays with the finger until it is lifted.
static void finger_down(engine_state *state, render_context *ctx, const SDL_TouchFingerEvent *ev)
{
    const input_names *n = input_names_get(state->mrb);
    touch_finger *f = (touch_finger *)SDL_calloc(1, sizeof(touch_finger));
    // The touch is dropped when memory runs out; its later motion and release find no entry and
    // are ignored too.
    if (!f) {
        return;
    }
    // Numbers are never reused while the counter grows; past the largest
    // one it starts again at 1.
    ctx->finger_counter = (ctx->finger_counter < 0 || ctx->finger_counter == SDL_MAX_SINT32) ? 1
                                                                                            : ctx->finger_counter + 1;
    f->touch_id = ev->touchId;
    f->finger_id = ev->fingerId;
    f->number = (Uint32)ctx->finger_counter;
    // The zeroed allocation leaves previous NULL, which marks the head of the list.
    f->next = ctx->fingers;
    if (ctx->fingers) {
        ctx->fingers->previous = f;
    }
    ctx->fingers = f;
    Sint32 x, y;
    finger_position(ctx, ev, &x, &y);
    const mrb_value args[3] = {mrb_fixnum_value(f->number), mrb_fixnum_value(x), mrb_fixnum_value(y)};
    call(state, n->finger_down, 3, args);
    // A finger becomes primary only if none is at the time it lands. Fingers already down are not
    // promoted when the primary one lifts; the next new touch takes over. The move comes before
    // the press so that the click happens at the finger's position. Button 1 is SDL's left button.
    if (!ctx->primary_finger) {
        ctx->primary_finger = f;
        call_xy(state, n->mouse_move, x, y);
        call_int(state, n->mouse_button_pressed, 1);
    }
}

static void finger_motion(engine_state *state, render_context *ctx, const SDL_TouchFingerEvent *ev)
{
    const input_names *n = input_names_get(state->mrb);
    touch_finger *f = find_finger(ctx, ev->touchId, ev->fingerId);
    if (!f) {
        return;
    }
    Sint32 x, y;
    finger_position(ctx, ev, &x, &y);
    if (f == ctx->primary_finger) {
        call_xy(state, n->mouse_move, x, y);
    }
    const mrb_value args[3] = {mrb_fixnum_value(f->number), mrb_fixnum_value(x), mrb_fixnum_value(y)};
    call(state, n->finger_move, 3, args);
}

static void finger_up(engine_state *state, render_context *ctx, const SDL_TouchFingerEvent *ev)
{
    const input_names *n = input_names_get(state->mrb);
    touch_finger *f = find_finger(ctx, ev->touchId, ev->fingerId);
    if (!f) {
        return;
    }
    // Cleared before the finger is freed, so the pointer cannot dangle and the next touch can
    // become primary. The release carries no position; the last reported move stands.
    if (f == ctx->primary_finger) {
        ctx->primary_finger = NULL;
        call_int(state, n->mouse_button_up, 1);
    }
    call_int(state, n->finger_up, f->number);
    // Without a previous entry the finger is the head, so the list itself must move on to the next
    // one.
    if (f->previous) {
        f->previous->next = f->next;
    } else {
        ctx->fingers = f->next;
    }
    if (f->next) {
        f->next->previous = f->previous;
    }
    SDL_free(f);
}

// ---------------------------------------------------------------- the switch

static void focus_changed(engine_state *state, Sint32 *flag, mrb_sym name, int focused)
{
    *flag = focused ? 1 : 0;
    // The flag is stored before this call, so it is current while the handler runs. Ruby gets a
    // real boolean because 0 would count as true there.
    const mrb_value v = mrb_bool_value(focused != 0);
    call(state, name, 1, &v);
}

static void window_event(engine_state *state, render_context *ctx, const SDL_WindowEvent *ev)
{
    if (ev->windowID != ctx->window_id) {
        return;
    }
    const input_names *n = input_names_get(state->mrb);
    switch (ev->event) {
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_LEAVE:
        focus_changed(state, &ctx->mouse_focus, n->window_mouse_focus_changed, ev->event == SDL_WINDOWEVENT_ENTER);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        focus_changed(state, &ctx->keyboard_focus, n->window_keyboard_focus_changed,
                      ev->event == SDL_WINDOWEVENT_FOCUS_GAINED);
        break;
    default:
        break;
    }
}

static void key_event(engine_state *state, mrb_sym name, const SDL_KeyboardEvent *ev)
{
    const mrb_value args[2] = {mrb_fixnum_value((Sint32)ev->keysym.sym), mrb_fixnum_value((Uint16)ev->keysym.mod)};
    call(state, name, 2, args);
}

static void text_event(engine_state *state, const SDL_TextInputEvent *ev)
{
    // The scan stops at the end of the fixed array even if no terminator is found. The length is
    // in bytes, not characters: an "é" in UTF-8 counts 2.
    size_t len = 0;
    while (len < sizeof(ev->text) && ev->text[len]) {
        len++;
    }
    const mrb_value text = mrb_str_new(state->mrb, ev->text, (mrb_int)len);
    call(state, input_names_get(state->mrb)->textinput, 1, &text);
}

// Handles one event by its type; unlisted types are ignored. An event must be handled once only,
// since a drop event's string is freed here.
void handle_window_event(engine_state *state, render_context *ctx, const SDL_Event *ev)
{
    const input_names *n = input_names_get(state->mrb);
    switch (ev->type) {
    case SDL_QUIT:
        // Puts 1, CONTROLLER_KEY_DOWN, into a slot of player one. The tick dispatches key states
        // before it drains events, so this can be reported in the next tick at the earliest.
        state->controller_key_states[0].keys[QUIT_REQUEST_KEY_SLOT] = 1;
        break;
    case SDL_WINDOWEVENT:
        window_event(state, ctx, &ev->window);
        break;
    case SDL_KEYDOWN:
        key_event(state, n->key_down_raw, &ev->key);
        break;
    case SDL_KEYUP:
        key_event(state, n->key_up_raw, &ev->key);
        break;
    case SDL_TEXTINPUT:
        text_event(state, &ev->text);
        break;
    case SDL_MOUSEMOTION:
        // SDL also makes mouse events out of touches. They are skipped here and below because the
        // primary finger already produces mouse calls, and a tap would otherwise click twice.
        if (ev->motion.which != SDL_TOUCH_MOUSEID) {
            const mrb_value args[4] = {
                mrb_fixnum_value(window_to_game_coordinate((float)ev->motion.x, ctx->letterbox_x, ctx->render_scale)),
                mrb_fixnum_value(window_to_game_coordinate((float)ev->motion.y, ctx->letterbox_y, ctx->render_scale)),
                mrb_fixnum_value(ev->motion.xrel), mrb_fixnum_value(ev->motion.yrel)};
            // The position is in game coordinates, but the relative motion is passed as SDL gives
            // it, without the render scale.
            call(state, n->mouse_move_relative, 4, args);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (ev->button.which != SDL_TOUCH_MOUSEID) {
            call_int(state, ev->type == SDL_MOUSEBUTTONDOWN ? n->mouse_button_pressed : n->mouse_button_up,
                     ev->button.button);
        }
        break;
    case SDL_MOUSEWHEEL:
        if (ev->wheel.which != SDL_TOUCH_MOUSEID) {
            // The amounts are passed unchanged along with the flipped flag, which leaves the
            // choice of direction to the runtime.
            const mrb_value args[3] = {mrb_fixnum_value(ev->wheel.x), mrb_fixnum_value(ev->wheel.y),
                                       mrb_bool_value(ev->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)};
            call(state, n->mouse_wheel, 3, args);
        }
        break;
    case SDL_JOYAXISMOTION: {
        // For axis, hat and button events, which is the instance id that rawjoystick_connected
        // reported, so the runtime can match them to the device.
        const mrb_value args[3] = {mrb_fixnum_value(ev->jaxis.which), mrb_fixnum_value(ev->jaxis.axis),
                                   mrb_fixnum_value(ev->jaxis.value)};
        call(state, n->rawjoystick_axis, 3, args);
        break;
    }
    case SDL_JOYHATMOTION: {
        const mrb_value args[3] = {mrb_fixnum_value(ev->jhat.which), mrb_fixnum_value(ev->jhat.hat),
                                   mrb_fixnum_value(ev->jhat.value)};
        call(state, n->rawjoystick_hat, 3, args);
        break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        const mrb_value args[3] = {mrb_fixnum_value(ev->jbutton.which), mrb_fixnum_value(ev->jbutton.button),
                                   mrb_bool_value(ev->jbutton.state == SDL_PRESSED)};
        call(state, n->rawjoystick_button, 3, args);
        break;
    }
    case SDL_JOYDEVICEADDED:
        // SDL fills which with a device index when a device is added, but with an instance id when
        // it is removed. The same holds for the controller events below.
        joystick_added(state, ev->jdevice.which);
        break;
    case SDL_JOYDEVICEREMOVED:
        joystick_removed(state, ev->jdevice.which);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        controller_added(ev->cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(state, ev->cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
        // For the poll: a press and release between two polls still count.
        controller_note_event(ev);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        // These touches are made by SDL from the mouse, whose own events are already handled;
        // taking both would report each click twice.
        if (ev->tfinger.touchId == SDL_MOUSE_TOUCHID) {
            break;
        }
        if (ev->type == SDL_FINGERDOWN) {
            finger_down(state, ctx, &ev->tfinger);
        } else if (ev->type == SDL_FINGERMOTION) {
            finger_motion(state, ctx, &ev->tfinger);
        } else {
            finger_up(state, ctx, &ev->tfinger);
        }
        break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        // SDL hands the receiver a string of its own to free.
        SDL_free(ev->drop.file);
        break;
    default:
        break;
    }
}

// Empties the queue stream by stream until none is left, handling events in the order they were
// recorded. Each stream is freed after its last event.
void drain_window_events(engine_state *state, render_context *ctx)
{
    mrb_state *mrb = state->mrb;
    threadstream *s;
    while ((s = threadstreamqueue_getitem(ctx->input_queue)) != NULL) {
        const Uint64 count = input_event_stream_count(s);
        for (Uint64 k = 0; k < count; k++) {
            const void *record = input_event_stream_next(s);
            // A stream may run out before its count is reached; the rest is skipped, but the
            // stream is still freed below.
            if (!record) {
                break;
            }
            SDL_Event ev;
            // Copying gives a properly aligned event whatever the record's address. A pointer
            // inside it, such as a dropped file's name, is copied as a pointer, so its string
            // stays shared with the record.
            SDL_memcpy(&ev, record, sizeof(ev));
            // The Ruby values of one event are garbage once it is handled;
            // a storm of events must not pile them up until the tick ends.
            const int arena = mrb_gc_arena_save(mrb);
            handle_window_event(state, ctx, &ev);
            mrb_gc_arena_restore(mrb, arena);
        }
        threadstream_free(s);
    }
}
