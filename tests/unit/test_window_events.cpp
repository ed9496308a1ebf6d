// Window-system events turned into runtime calls, inside the process: SDL
// events are pushed (touch fingers, focus, quit, drops, storms) and the
// engine's real polling and event step carry them to a real runtime.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "input/window_events.h"
#include "runtime_test_support.h"

using testsupport::Engine;

// A game coordinate is the window position less the letterbox, divided by the scale. The result is
// cut to a whole number, a NaN becomes 0, and a value beyond Sint32 stops at the nearest limit.
TEST(WindowCoordinates, ScaleLetterboxAndBadScales)
{
    struct Case {
        float pos;
        Sint32 letterbox;
        float scale;
        Sint32 want;
    };
    // The first row is (440 - 40) / 2 = 200 and the fourth (660 - 160) / 1.25 = 400. In the last
    // two rows, 100 / 1e-30 is about 1e32, far outside Sint32, where a plain cast from float would
    // be undefined.
    const Case cases[] = {
        {440, 40, 2.0f, 200},
        {100, 0, 2.0f, 50},
        {0, 0, 1.0f, 0},
        {660, 160, 1.25f, 400},
        {39, 40, 2.0f, 0},   // -0.5 truncates toward zero
        {37, 40, 2.0f, -1},  // -1.5
        // A scale of 0 makes the letterbox term 0 / 0 or inf: NaN either way.
        {100, 0, 0.0f, 0},
        {0, 0, 0.0f, 0},
        {100, 40, 0.0f, 0},
        {100, 0, -0.0f, 0},
        {100, 0, NAN, 0},
        {100, 0, 1e-30f, SDL_MAX_SINT32},
        {-100, 0, 1e-30f, SDL_MIN_SINT32},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(window_to_game_coordinate(c.pos, c.letterbox, c.scale), c.want)
            << c.pos << " " << c.letterbox << " " << c.scale;
    }
}

namespace {

// Runs the tests on a whole engine, once for each value of the bool parameter. A test pushes SDL
// events, calls handle(), then compares the recorded runtime calls, the Ruby input model or the
// fields of ctx.
class WindowEvents : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        engine.reset(new Engine(GetParam()));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use engine
        // and ctx without checking them.
        ASSERT_EQ(engine->error(), "");
        // Every call of the event step's receivers, in order.
        ASSERT_EQ(engine->ruby(R"(
            $calls = []
            module RecordCalls
              %i[mouse_move_relative mouse_move mouse_button_pressed mouse_button_up mouse_wheel finger_down
                 finger_move finger_up key_down_raw key_up_raw textinput window_keyboard_focus_changed
                 window_mouse_focus_changed].each do |name|
                define_method(name) do |*a|
                  $calls << [name, *a]
                  super(*a)
                end
              end
            end
            $kex.singleton_class.prepend RecordCalls
            :ok)"),
                  ":ok");
        ctx = engine->ctx;
        // Fixed numbers for the coordinate conversion (the main thread
        // would write them after a resize).
        ctx->output_width = 1280;
        // The height also sets the Ruby side's y: a canvas y of 50 is read back as 720 - 50 = 670.
        // Finger positions, which SDL gives as fractions, are multiplied by these sizes.
        ctx->output_height = 720;
        ctx->render_scale = 1.0f;
        ctx->letterbox_x = ctx->letterbox_y = 0;
    }

    void TearDown() override { engine.reset(); }

    // The result is the inspect text of the Ruby value, so expectations are written as Ruby
    // literals: nil is "nil" and a float keeps its ".0".
    std::string r(const std::string &code) { return engine->ruby(code); }

    // Pushes events and lets the engine poll and handle them.
    void push(SDL_Event ev)
    {
        // SDL copies the event into its queue, so a local one may go out of scope. 1 means queued,
        // 0 filtered out. The assertion leaves this helper only; the calling test runs on with the
        // failure noted.
        ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
    }

    // The order matters: poll() takes the events from SDL's queue, and input_step() then turns
    // them into runtime calls. Until both have run, a pushed event has no effect that a test can
    // see.
    void handle()
    {
        engine->poll();
        engine->input_step();
    }

    // Reading also empties the record, so an expectation covers just the calls made since the
    // previous calls(). Tests that read $calls through r() leave it to grow.
    std::string calls()
    {
        const std::string c = r("$calls");
        r("$calls.clear");
        return c;
    }

    // SDL_Event is a union, so the whole of it is zeroed before the type is set. Fields that a
    // helper doesn't fill, such as the window id of a mouse event, are then 0 and not stack
    // garbage.
    static SDL_Event blank(Uint32 type)
    {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = type;
        return ev;
    }

    // Mouse events of window 0, so that the renderer's logical-size watch
    // leaves their coordinates alone.
    static SDL_Event motion(int x, int y, int xrel = 0, int yrel = 0, Uint32 which = 0)
    {
        SDL_Event ev = blank(SDL_MOUSEMOTION);
        ev.motion.which = which;
        ev.motion.x = x;
        ev.motion.y = y;
        ev.motion.xrel = xrel;
        ev.motion.yrel = yrel;
        return ev;
    }

    static SDL_Event button(Uint32 type, Uint8 b, Uint32 which = 0)
    {
        SDL_Event ev = blank(type);
        ev.button.which = which;
        ev.button.button = b;
        ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        return ev;
    }

    // x and y are fractions of the output, as SDL reports touches: 0.25 and 0.5 become 0.25 * 1280
    // = 320 and 0.5 * 720 = 360. The default touch device is just a number different from
    // SDL_MOUSE_TOUCHID.
    static SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y, SDL_TouchID touch = 7)
    {
        SDL_Event ev = blank(type);
        ev.tfinger.touchId = touch;
        ev.tfinger.fingerId = id;
        ev.tfinger.x = x;
        ev.tfinger.y = y;
        return ev;
    }

    static SDL_Event window(Uint32 window_id, Uint8 event)
    {
        SDL_Event ev = blank(SDL_WINDOWEVENT);
        ev.window.windowID = window_id;
        ev.window.event = event;
        return ev;
    }

    static SDL_Event key(Uint32 type, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0)
    {
        SDL_Event ev = blank(type);
        ev.key.keysym.sym = sym;
        ev.key.keysym.mod = mod;
        ev.key.repeat = repeat;
        ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        return ev;
    }

    std::unique_ptr<Engine> engine;
    // Borrowed from the engine: set in SetUp and not to be used once TearDown has destroyed the
    // engine.
    render_context *ctx = NULL;
};

}  // namespace

TEST_P(WindowEvents, MouseGoesThroughScaleAndLetterbox)
{
    ctx->render_scale = 2.0f;
    // Only x has a letterbox here: x is (440 - 40) / 2 = 200 and y is 100 / 2 = 50. The relative
    // motion 3, -4 passes through unscaled.
    ctx->letterbox_x = 40;
    push(motion(440, 100, 3, -4));
    handle();
    EXPECT_EQ(calls(), "[[:mouse_move_relative, 200, 50, 3, -4]]");
    // Grid coordinates: y grows upwards from the bottom of the canvas.
    EXPECT_EQ(r("m = $args.inputs.mouse; [m.x, m.y, m.moved]"), "[200.0, 670.0, true]");
    // Buttons are passed on with SDL's numbers, left 1 and right 3. The model keeps a bit for
    // each, 1 << 0 and 1 << 2, which gives the button_bits of 5 below.
    push(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    push(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
    SDL_Event wheel;
    SDL_zero(wheel);
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    // The flipped direction arrives as the third argument, true. The amount itself keeps its sign,
    // so the game decides what to do with the inversion.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    push(wheel);
    handle();
    EXPECT_EQ(calls(), "[[:mouse_button_pressed, 1], [:mouse_button_pressed, 3], [:mouse_wheel, 0, 2, true]]");
    // Two clicks in one tick: one click, both buttons' bits.
    EXPECT_EQ(r("m = $args.inputs.mouse; [m.click.x, m.click.y, m.button_bits, m.button_left, m.button_right]"),
              "[200.0, 670.0, 5, true, true]");
    EXPECT_EQ(r("$args.inputs.mouse.wheel[:inverted]"), "true");
    // A scale of 0 (a window without area) never divides into garbage.
    ctx->render_scale = 0.0f;
    ctx->letterbox_x = 0;
    push(motion(0, 0));
    handle();
    EXPECT_EQ(calls(), "[[:mouse_move_relative, 0, 0, 0, 0]]");
}

// SDL can send a mouse event along with a touch, marked with SDL_TOUCH_MOUSEID. The finger events
// already move the mouse, so handling these as well would give every touch twice.
TEST_P(WindowEvents, MouseEventsMadeFromTouchesAreIgnored)
{
    push(motion(10, 10, 0, 0, SDL_TOUCH_MOUSEID));
    push(button(SDL_MOUSEBUTTONDOWN, 1, SDL_TOUCH_MOUSEID));
    push(button(SDL_MOUSEBUTTONUP, 1, SDL_TOUCH_MOUSEID));
    handle();
    EXPECT_EQ(calls(), "[]");
}

TEST_P(WindowEvents, FirstFingerDrivesTheMouseAndNoOtherTakesOver)
{
    // SDL's finger id 100 becomes number 1 for the runtime. As the first finger down it is also
    // the mouse: a move to its position, then a press of button 1.
    push(finger(SDL_FINGERDOWN, 100, 0.25f, 0.5f));
    handle();
    // (mouse_move is mouse_move_relative without a relative motion.)
    EXPECT_EQ(calls(), "[[:finger_down, 1, 320, 360], [:mouse_move, 320, 360], "
                       "[:mouse_move_relative, 320, 360, 0, 0, false], [:mouse_button_pressed, 1]]");
    // The second finger gets number 2 and makes no mouse calls. When finger 1 moves, the mouse
    // call comes before its finger_move.
    push(finger(SDL_FINGERDOWN, 200, 0.75f, 0.25f));
    push(finger(SDL_FINGERMOTION, 100, 0.5f, 0.5f));
    push(finger(SDL_FINGERMOTION, 200, 0.75f, 0.5f));
    handle();
    EXPECT_EQ(calls(), "[[:finger_down, 2, 960, 180], [:mouse_move, 640, 360], "
                       "[:mouse_move_relative, 640, 360, 0, 0, false], [:finger_move, 1, 640, 360], "
                       "[:finger_move, 2, 960, 360]]");
    // Finger 1 has moved to x 640, which belongs to neither half, so finger_left still shows its
    // earlier 320. finger_right follows finger 2 to y 720 - 360 = 360.
    EXPECT_EQ(r("i = $args.inputs; [i.touch.keys, i.finger_one.x, i.finger_two.x, i.finger_left, i.finger_right]"),
              "[[1, 2], 640.0, 960.0, {:x=>320.0, :y=>360.0, :w=>1, :h=>1}, {:x=>960.0, :y=>360.0, :w=>1, :h=>1}]");
    // The tick the fingers went down in ends (a finger lifted in that tick
    // would stay for the game to see until the next).
    r("$kex.inputs_after_tick");
    // Lifting the first finger releases the mouse button before finger_up. Finger 2 then moves to
    // 0.8 * 1280 = 1024 without a mouse call: it doesn't inherit the mouse while it stays down.
    push(finger(SDL_FINGERUP, 100, 0.5f, 0.5f));
    push(finger(SDL_FINGERMOTION, 200, 0.8f, 0.5f));
    handle();
    EXPECT_EQ(calls(), "[[:mouse_button_up, 1], [:finger_up, 1], [:finger_move, 2, 1024, 360]]");
    EXPECT_EQ(r("i = $args.inputs; [i.touch.keys, i.finger_one, i.finger_two.x]"), "[[2], nil, 1024.0]");
    push(finger(SDL_FINGERUP, 200, 0.8f, 0.5f));
    // Unknown fingers and the mouse's own touch device are ignored.
    push(finger(SDL_FINGERMOTION, 300, 0.1f, 0.1f));
    push(finger(SDL_FINGERUP, 300, 0.1f, 0.1f));
    push(finger(SDL_FINGERDOWN, 1, 0.1f, 0.1f, SDL_MOUSE_TOUCHID));
    handle();
    EXPECT_EQ(calls(), "[[:finger_up, 2]]");
    // With the last finger up, the native list is empty and no finger holds the mouse, so the next
    // finger down can become the first again.
    EXPECT_EQ(ctx->fingers, nullptr);
    EXPECT_EQ(ctx->primary_finger, nullptr);
    EXPECT_EQ(r("i = $args.inputs; [i.touch, i.finger_one, i.finger_two, i.finger_left, i.finger_right]"),
              "[{}, nil, nil, nil, nil]");
}

TEST_P(WindowEvents, FingerNumbersGrowAndStartAgainAfterTheLargest)
{
    // The counter holds the last number given. The next finger gets 2147483647; one more would
    // overflow, so numbering goes back to 1. A negative counter, as set further down, also leads
    // to 1 and never to a negative number.
    ctx->finger_counter = SDL_MAX_SINT32 - 1;
    push(finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f));
    push(finger(SDL_FINGERDOWN, 2, 0.5f, 0.5f));
    handle();
    EXPECT_EQ(r("$calls.select { |c| c[0] == :finger_down }.map { |c| c[1] }"), "[2147483647, 1]");
    ctx->finger_counter = -5;
    push(finger(SDL_FINGERDOWN, 3, 0.5f, 0.5f));
    handle();
    EXPECT_EQ(r("$calls.select { |c| c[0] == :finger_down }.map { |c| c[1] }.last"), "1");
    // A finger at x 640 is on neither half.
    EXPECT_EQ(r("[$args.inputs.finger_left, $args.inputs.finger_right]"), "[nil, nil]");
}

TEST_P(WindowEvents, FocusEventsOfTheGameWindowOnly)
{
    // An id that isn't the game window's must change neither the native flags nor the runtime.
    // Both flags are 1 at the start, so a wrongly handled loss would show.
    push(window(ctx->window_id + 1000, SDL_WINDOWEVENT_FOCUS_LOST));
    push(window(ctx->window_id + 1000, SDL_WINDOWEVENT_LEAVE));
    handle();
    EXPECT_EQ(calls(), "[]");
    EXPECT_EQ(ctx->keyboard_focus, 1);
    EXPECT_EQ(ctx->mouse_focus, 1);
    push(window(ctx->window_id, SDL_WINDOWEVENT_FOCUS_LOST));
    push(window(ctx->window_id, SDL_WINDOWEVENT_LEAVE));
    handle();
    EXPECT_EQ(ctx->keyboard_focus, 0);
    EXPECT_EQ(ctx->mouse_focus, 0);
    EXPECT_EQ(calls(), "[[:window_keyboard_focus_changed, false], [:window_mouse_focus_changed, false]]");
    push(window(ctx->window_id, SDL_WINDOWEVENT_FOCUS_GAINED));
    push(window(ctx->window_id, SDL_WINDOWEVENT_ENTER));
    handle();
    EXPECT_EQ(ctx->keyboard_focus, 1);
    EXPECT_EQ(ctx->mouse_focus, 1);
    EXPECT_EQ(r("[$args.inputs.keyboard.has_focus, $args.inputs.mouse.has_focus]"), "[true, true]");
}

TEST_P(WindowEvents, KeysRepeatsTextAndTheQuitRequest)
{
    push(key(SDL_KEYDOWN, SDLK_a));
    push(key(SDL_KEYDOWN, SDLK_a, 0, 1));
    push(key(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT));
    SDL_Event text;
    SDL_zero(text);
    text.type = SDL_TEXTINPUT;
    // The "t" isn't a hex digit, so it ends the \xa9 escape before it. The five bytes fit the
    // event's fixed text buffer, and SDL_strlcpy would cut longer text and still end it with a
    // NUL.
    SDL_strlcpy(text.text.text, "\xc3\xa9t\xc3\xa9", sizeof(text.text.text));
    push(text);
    handle();
    // Every repeat is a call; the model takes the key once.
    EXPECT_EQ(calls(), "[[:key_down_raw, 97, 0], [:key_down_raw, 97, 0], [:key_down_raw, 1073742049, 1], "
                       "[:textinput, \"\\xc3\\xa9t\\xc3\\xa9\"]]");
    EXPECT_EQ(r("$args.inputs.keyboard.key_down.truthy_keys.sort"), "[:a, :shift, :shift_left]");
    EXPECT_EQ(r("$args.inputs.text == [\"\\u00e9t\\u00e9\"]"), "true");
    push(key(SDL_KEYUP, SDLK_a, KMOD_LSHIFT));
    handle();
    EXPECT_EQ(calls(), "[[:key_up_raw, 97, 1]]");
    // A quit event isn't a runtime call: it sets a slot in the first controller's key states. The
    // slot is checked for 0 first, so the later 1 must come from the event.
    EXPECT_EQ(g_engine.controller_key_states[0].keys[QUIT_REQUEST_KEY_SLOT], 0);
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    push(quit);
    handle();
    EXPECT_EQ(g_engine.controller_key_states[0].keys[QUIT_REQUEST_KEY_SLOT], 1);
}

TEST_P(WindowEvents, DroppedFileAndTextStringsAreFreed)
{
    const int before = SDL_GetNumAllocations();
    for (Uint32 type : {(Uint32)SDL_DROPFILE, (Uint32)SDL_DROPTEXT}) {
        SDL_Event ev = blank(type);
        // The receiver of a drop event owns its string. SDL_strdup makes it with SDL's allocator,
        // so SDL_GetNumAllocations counts it until the handler frees it. Calling the handler
        // directly keeps the event queue's own allocations out of the count.
        ev.drop.file = SDL_strdup("/tmp/dropped.png");
        handle_window_event(&g_engine, ctx, &ev);
    }
    SDL_Event begin;
    SDL_zero(begin);
    // A drop-begin event has no string, so its file pointer is NULL here and the handler has to
    // cope with that.
    begin.type = SDL_DROPBEGIN;
    handle_window_event(&g_engine, ctx, &begin);
    EXPECT_EQ(SDL_GetNumAllocations(), before);
}

TEST_P(WindowEvents, AStormOfEventsIsHandledInOneTick)
{
    // Thousands of events between two ticks: all handled in order, the
    // Ruby values of each released once it is handled.
    const int n = GetParam() ? 1500 : 15000;
    for (int i = 0; i < n; i++) {
        push(motion(i % 1280, 100, 1, 0));
        if (i % 10 == 0) {
            push(key(SDL_KEYDOWN, SDLK_b, 0, 1));
            SDL_Event axis;
            SDL_zero(axis);
            axis.type = SDL_JOYAXISMOTION;
            axis.jaxis.which = 12345;
            axis.jaxis.value = (Sint16)i;
            push(axis);
        }
    }
    engine->poll();
    // Saving returns the arena's current index. The same index after the step means that no event
    // left a Ruby value protected; a leak for each event would add up to thousands.
    const int arena = mrb_gc_arena_save(engine->mrb);
    engine->input_step();
    EXPECT_EQ(mrb_gc_arena_save(engine->mrb), arena);
    EXPECT_EQ(r("$calls.count { |c| c[0] == :mouse_move_relative }"), std::to_string(n));
    // The last motion must win: 14999 % 1280 = 919, or 1499 % 1280 = 219 in the stress run.
    EXPECT_EQ(r("$args.inputs.mouse.x"), std::to_string((n - 1) % 1280) + ".0");
    engine->pass();
    engine->tick();
    EXPECT_EQ(r("$args.inputs.keyboard.key_held.b.is_a?(Integer)"), "true");
}

INSTANTIATE_TEST_SUITE_P(GcStress, WindowEvents, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("GcStress") : std::string("Plain");
                         });
