// Game controllers end to end inside the process: SDL virtual joysticks
// come and go, their buttons and axes are set, and the engine's real input
// steps carry them into the Ruby model of a real runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/controllers.h"
#include "input/window_events.h"
#include "log_test_support.h"
#include "runtime_test_support.h"

using testsupport::Engine;
using testsupport::VirtualPad;

namespace {

// The whole text has to match. The leading spaces of lines such as "  Assigned to: player 4" count
// too.
bool logged(const std::vector<testsupport::LogEntry> &log, const std::string &text)
{
    for (const testsupport::LogEntry &e : log) {
        if (e.text == text) {
            return true;
        }
    }
    return false;
}

// Counts the slots that hold a controller. Slots can have gaps, since a removed pad leaves its
// slot empty while later players keep theirs.
int bound_players()
{
    int n = 0;
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        n += g_engine.controllers[p] != NULL;
    }
    return n;
}

// Each test runs on a fresh engine, once for each value of the parameter, and reads its results
// from two Ruby arrays that SetUp installs: $seen, what a game's tick reads, and $recorded, what
// the engine reported.
class Controllers : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        engine.reset(new Engine(GetParam()));
        ASSERT_EQ(engine->error(), "");
        // This setting is a global that outlives the engine, so it is put back to 0 both here and
        // in TearDown. Otherwise the value 1 or -1 from the mapping test would change what later
        // tests do with a new pad.
        controller_config_ui = 0;
        // What the game sees of controller one, tick by tick.
        ASSERT_EQ(engine->ruby(R"(
            $seen = []
            def tick args
              c = args.inputs.controller_one
              $seen << [args.tick_count, c.key_down.truthy_keys, c.key_held.truthy_keys, c.key_up.truthy_keys,
                        c.key_down.a, c.key_held.a, c.key_up.a]
            end
            $recorded = []
            class << $kex
              def record_input_history name, v1, v2, count, clear = false
                $recorded << [name, v1, v2, count]
              end
            end
            def ($kex.recording).is_recording?; true; end
            :ok)"), ":ok");
    }

    void TearDown() override
    {
        // The pads go first and the engine after them, the reverse of the order in which they were
        // made.
        pads.clear();
        engine.reset();
        controller_config_ui = 0;
    }

    // Plugs in a virtual pad. The engine learns of it only at a later tick, so tests call tick()
    // before they look for a bound player.
    VirtualPad &attach(const char *name = "Virtual Pad", SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                       Uint16 vendor = 0, Uint16 product = 0)
    {
        // The vector holds pointers, so a reference returned earlier stays valid when a further
        // attach makes the vector grow.
        pads.emplace_back(new VirtualPad(name, type, vendor, product));
        EXPECT_TRUE(pads.back()->ok()) << SDL_GetError();
        return *pads.back();
    }

    // Results come back as Ruby's printed form, which is why expectations read "nil", "true" or
    // "[:a]", and strings inside arrays carry quotes.
    std::string r(const std::string &code) { return engine->ruby(code); }

    std::unique_ptr<Engine> engine;
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

}  // namespace

// Checks the step from a raw reading to pressed slots on its own, without an engine or a device.
TEST(ControllerSlots, StickThresholdsButtonsAndTriggers)
{
    struct Case {
        const char *what;
        Sint16 lx, ly, rx, ry, tl, tr;
        std::vector<int> buttons;
        // Slot numbers in ascending order, because the loop below collects them that way.
        std::vector<int> pressed;
    };
    // The limit is strict in both directions: 20000 is still at rest and 20001 counts. Both sticks
    // drive slots 1 to 4 (up, down, left, right), so right x -32768 with right y 32767 gives {2,
    // 3}. A d-pad button sets two slots, the shared direction and its own: up gives 1 and 24.
    // Buttons that have no slot must leave the result empty.
    const Case cases[] = {
        {"at rest", 0, 0, 0, 0, 0, 0, {}, {}},
        {"left x 20000 is at rest", 20000, 0, 0, 0, 0, 0, {}, {}},
        {"left x 20001 is right", 20001, 0, 0, 0, 0, 0, {}, {4}},
        {"left x -20000 is at rest", -20000, 0, 0, 0, 0, 0, {}, {}},
        {"left x -20001 is left", -20001, 0, 0, 0, 0, 0, {}, {3}},
        {"left y -20001 is up", 0, -20001, 0, 0, 0, 0, {}, {1}},
        {"left y 20001 is down", 0, 20001, 0, 0, 0, 0, {}, {2}},
        {"right stick drives the same directions", 0, 0, -32768, 32767, 0, 0, {}, {2, 3}},
        {"right x 20001 is right", 0, 0, 20001, 0, 0, 0, {}, {4}},
        {"right y -20001 is up", 0, 0, 0, -20001, 0, 0, {}, {1}},
        {"d-pad up is up and directional_up", 0, 0, 0, 0, 0, 0, {SDL_CONTROLLER_BUTTON_DPAD_UP}, {1, 24}},
        {"d-pad down", 0, 0, 0, 0, 0, 0, {SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {2, 25}},
        {"d-pad left", 0, 0, 0, 0, 0, 0, {SDL_CONTROLLER_BUTTON_DPAD_LEFT}, {3, 26}},
        {"d-pad right", 0, 0, 0, 0, 0, 0, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, {4, 27}},
        {"face and menu buttons", 0, 0, 0, 0, 0, 0,
         {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_X,
          SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE},
         {13, 14, 15, 16, 17, 28, 29}},
        {"shoulders and stick buttons", 0, 0, 0, 0, 0, 0,
         {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_LEFTSTICK,
          SDL_CONTROLLER_BUTTON_RIGHTSTICK},
         {18, 19, 20, 21}},
        {"buttons without a slot", 0, 0, 0, 0, 0, 0,
         {SDL_CONTROLLER_BUTTON_MISC1, SDL_CONTROLLER_BUTTON_PADDLE1, SDL_CONTROLLER_BUTTON_TOUCHPAD}, {}},
        {"triggers at 20000 are up", 0, 0, 0, 0, 20000, 20000, {}, {}},
        {"triggers above 20000", 0, 0, 0, 0, 20001, 32767, {}, {22, 23}},
        {"a trigger below -20000 counts too", 0, 0, 0, 0, -20001, -20000, {}, {22}},
    };
    for (const Case &c : cases) {
        controller_reading r;
        // Buttons a case does not name have to read as released.
        SDL_zero(r);
        r.sticks[0] = c.lx;
        r.sticks[1] = c.ly;
        r.sticks[2] = c.rx;
        r.sticks[3] = c.ry;
        r.trigger_left = c.tl;
        r.trigger_right = c.tr;
        for (int b : c.buttons) {
            r.buttons[b] = 1;
        }
        // Left uninitialised, so controller_pressed_slots has to write every slot, the released
        // ones included. If it set only the pressed ones, the loop below would read leftover stack
        // bytes.
        Uint8 pressed[ENGINE_CONTROLLER_KEYS];
        controller_pressed_slots(&r, pressed);
        std::vector<int> got;
        for (int s = 0; s < ENGINE_CONTROLLER_KEYS; s++) {
            if (pressed[s]) {
                got.push_back(s);
            }
        }
        EXPECT_EQ(got, c.pressed) << c.what;
    }
}

// Covers the four states with the button pressed and released. A poll alone never moves a down to
// held or an up to none.
TEST(ControllerSlots, KeyStateMachine)
{
    // State before the poll, pressed or not, state after.
    const int cases[][3] = {
        {CONTROLLER_KEY_NONE, 1, CONTROLLER_KEY_DOWN}, {CONTROLLER_KEY_NONE, 0, CONTROLLER_KEY_NONE},
        {CONTROLLER_KEY_HELD, 1, CONTROLLER_KEY_HELD}, {CONTROLLER_KEY_HELD, 0, CONTROLLER_KEY_UP},
        // A pending down is never cleared by a poll; a pending up pressed
        // again turns into a down.
        {CONTROLLER_KEY_DOWN, 0, CONTROLLER_KEY_DOWN}, {CONTROLLER_KEY_DOWN, 1, CONTROLLER_KEY_DOWN},
        {CONTROLLER_KEY_UP, 1, CONTROLLER_KEY_DOWN}, {CONTROLLER_KEY_UP, 0, CONTROLLER_KEY_UP},
    };
    for (const auto &c : cases) {
        Sint32 states[ENGINE_CONTROLLER_KEYS] = {0};
        Uint8 pressed[ENGINE_CONTROLLER_KEYS] = {0};
        // Slot 15 is button A in the slot table above. The later tests filter $recorded by the
        // same number.
        states[15] = c[0];
        pressed[15] = (Uint8)c[1];
        controller_advance_key_states(states, pressed);
        EXPECT_EQ(states[15], c[2]) << "from " << c[0] << " pressed " << c[1];
    }
}

// Checks the queue of changes that sits between the events and the polls. Each poll takes at most
// one step from it, so a short tap is not lost and two taps do not merge into one.
TEST(ControllerSlots, ChangesBetweenPollsComeOneATick)
{
    // One-letter names keep each row of the table on one line.
    const int N = CONTROLLER_KEY_NONE, D = CONTROLLER_KEY_DOWN, H = CONTROLLER_KEY_HELD, U = CONTROLLER_KEY_UP;
    struct Case {
        const char *what;
        int state;
        std::vector<int> changes;  // 1 press, 0 release, oldest first
        int pressed;               // what the poll reads now
        int after;
        int left;                  // changes still waiting
    };
    // A change that only repeats the present state is dropped, and the next one is looked at in
    // the same poll. From H with {1, 0} the press is dropped and the release taken, giving U with
    // nothing left. From N with {1, 0} the press is taken and the release waits, giving D with one
    // left. In D or U nothing is taken while changes wait, because the game has not yet been told
    // of the state it is in.
    const Case cases[] = {
        {"no change: as the poll reads", N, {}, 1, D, 0},
        {"a tap between polls is a press", N, {1, 0}, 0, D, 1},
        {"its release comes at the next poll", H, {0}, 0, U, 0},
        {"a release that came before the press", H, {0, 1}, 1, U, 1},
        {"then the press", N, {1}, 1, D, 0},
        {"two taps: one change a poll", N, {1, 0, 1, 0}, 0, D, 3},
        {"a press the poll saw before its event", H, {1}, 1, H, 0},
        {"a press the poll saw, released since", H, {1, 0}, 0, U, 0},
        {"a release the poll saw before its event", N, {0}, 0, N, 0},
        {"a pending down waits for its report", D, {0}, 0, D, 1},
        {"a pending up waits for its report", U, {1}, 1, U, 1},
        {"without changes a pending up pressed again is a down", U, {}, 1, D, 0},
    };
    for (const Case &c : cases) {
        Sint32 states[ENGINE_CONTROLLER_KEYS] = {0};
        Uint8 pressed[ENGINE_CONTROLLER_KEYS] = {0};
        controller_slot_changes changes[ENGINE_CONTROLLER_KEYS];
        SDL_zero(changes);
        states[15] = c.state;
        pressed[15] = (Uint8)c.pressed;
        // Pushed in the order they happened, since the queue is read from the oldest end.
        for (int change : c.changes) {
            controller_changes_push(&changes[15], change);
        }
        controller_advance_key_states_changes(states, pressed, changes);
        EXPECT_EQ(states[15], c.after) << c.what;
        EXPECT_EQ(changes[15].count, c.left) << c.what;
        // Only slot 15 was given input, so a change in another slot would mean that the slots
        // share state.
        for (int s = 0; s < ENGINE_CONTROLLER_KEYS; s++) {
            if (s != 15) {
                EXPECT_EQ(states[s], CONTROLLER_KEY_NONE) << c.what << " slot " << s;
            }
        }
    }
    // A flood keeps the newest changes, still alternating.
    controller_slot_changes c;
    SDL_zero(c);
    // 41 pushes, starting and ending with a press. The queue may drop old entries but must keep
    // the order of press and release. An odd count whose oldest entry is a press also ends with a
    // press, which agrees with the last push.
    for (int i = 0; i < 41; i++) {
        controller_changes_push(&c, i % 2 == 0);
    }
    EXPECT_LE(c.count, CONTROLLER_CHANGES_KEPT);
    EXPECT_EQ(c.count % 2, 1);
    EXPECT_EQ(c.oldest_is_press, 1);
}

// Follows one button through its whole life in the game's view, where a state found by a poll
// shows up one tick later.
TEST_P(Controllers, ButtonIsDownHeldAndUpInTheTicksAfterThePolls)
{
    VirtualPad &pad = attach();
    engine->tick();  // the add event binds the pad to player one
    ASSERT_EQ(r("$args.inputs.controller_one.connected"), "true");
    r("$seen.clear");
    // The number of the next tick to run, so the expected rows can name exact ticks without
    // knowing how many the engine ran before.
    const int first = std::stoi(r("Kernel.tick_count")) + 1;
    // Seen pressed at the polls of three ticks, released before the fourth.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    for (int i = 0; i < 3; i++) {
        engine->tick();
    }
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    for (int i = 0; i < 3; i++) {
        engine->tick();
    }
    const std::string t1 = std::to_string(first), t2 = std::to_string(first + 1), t3 = std::to_string(first + 2),
                      t4 = std::to_string(first + 3), t5 = std::to_string(first + 4), t6 = std::to_string(first + 5);
    // The values are tick numbers, not flags. With first = 10 the press is polled in tick 10 and
    // seen as down at 11. It is held from 12, and tick 13 still reads 12, the tick at which
    // holding began. Up follows at 14 and nothing at 15.
    EXPECT_EQ(r("$seen.map { |s| [s[0], s[4], s[5], s[6]] }"),
              "[[" + t1 + ", nil, nil, nil], [" + t2 + ", " + t2 + ", nil, nil], [" + t3 + ", nil, " + t3 +
                  ", nil], [" + t4 + ", nil, " + t3 + ", nil], [" + t5 + ", nil, nil, " + t5 + "], [" + t6 +
                  ", nil, nil, nil]]");
    // Four polls make four reports: the down, a held for each of the two further polls that read
    // the button pressed, and the up.
    EXPECT_EQ(r("$recorded.select { |e| e[0].to_s.include?('player_one') && e[1] == 15 }.map(&:first)"),
              "[:key_down_player_one, :key_held_player_one, :key_held_player_one, :key_up_player_one]");
}

// What the game saw of key a, tick by tick, from the given tick on:
// [tick, down, held, up] with true or false.
static std::string seen_a_from(int first)
{
    // The double negation turns tick numbers and nil into true and false, so the expected rows
    // need only name the tick in their first column.
    return "$seen.select { |s| s[0] >= " + std::to_string(first) +
           " }.map { |s| [s[0], !!s[4], !!s[5], !!s[6]] }";
}

// Builds the text Ruby prints for such rows. rows(7, {"true, false, false", "false, false, true"})
// gives "[[7, true, false, false], [8, false, false, true]]".
static std::string rows(int first, const std::vector<std::string> &flags)
{
    std::string out = "[";
    for (size_t i = 0; i < flags.size(); i++) {
        out += (i ? ", [" : "[") + std::to_string(first + (int)i) + ", " + flags[i] + "]";
    }
    return out + "]";
}

TEST_P(Controllers, APressAndReleaseBetweenTwoPollsIsSeen)
{
    VirtualPad &pad = attach();
    engine->tick();
    const int first = std::stoi(r("Kernel.tick_count")) + 1;
    // Pressed and released while the main thread polls twice, before the
    // simulation's next poll: that poll reads the button up.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    // Without this poll the release would overwrite the button before the press had been noticed,
    // and there would be no change to keep.
    engine->poll();
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    engine->poll();
    for (int i = 0; i < 4; i++) {
        engine->tick();
    }
    // The first tick takes the press and shows nothing yet. The release is already waiting, so the
    // down is followed straight by the up, without a held tick between them.
    EXPECT_EQ(r(seen_a_from(first)), rows(first, {"false, false, false", "true, false, false", "false, false, true",
                                                  "false, false, false"}));
    EXPECT_EQ(r("$recorded.select { |e| e[1] == 15 }.map(&:first)"), "[:key_down_player_one, :key_up_player_one]");
}

TEST_P(Controllers, AReleaseAndPressBetweenTwoPollsIsSeen)
{
    VirtualPad &pad = attach();
    engine->tick();
    // Three ticks are needed to start from a held key: one to poll the press, one that sees it
    // down, one that sees it held.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    engine->tick();
    engine->tick();
    engine->tick();
    ASSERT_EQ(r("!!$args.inputs.controller_one.key_held.a"), "true");
    const int first = std::stoi(r("Kernel.tick_count")) + 1;
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    engine->poll();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    engine->poll();
    for (int i = 0; i < 4; i++) {
        engine->tick();
    }
    // Held until the poll takes the release; up, then down again, then held.
    EXPECT_EQ(r(seen_a_from(first)), rows(first, {"false, true, false", "false, false, true", "true, false, false",
                                                  "false, true, false"}));
}

TEST_P(Controllers, TwoTapsBetweenTwoPollsAreTwoPresses)
{
    VirtualPad &pad = attach();
    engine->tick();
    // Leaves only the reports of the two taps for the check at the end.
    r("$recorded.clear");
    for (int i = 0; i < 2; i++) {
        pad.button(SDL_CONTROLLER_BUTTON_A, true);
        engine->poll();
        pad.button(SDL_CONTROLLER_BUTTON_A, false);
        engine->poll();
    }
    // Two taps queue four changes and each poll takes one, so four ticks are needed for the
    // reports. The other two would show a surplus report.
    for (int i = 0; i < 6; i++) {
        engine->tick();
    }
    EXPECT_EQ(r("$recorded.select { |e| e[1] == 15 }.map(&:first)"),
              "[:key_down_player_one, :key_up_player_one, :key_down_player_one, :key_up_player_one]");
}

// Directions and triggers count as keys too, so an excursion past the threshold that is over
// before the simulation polls has to give a press and a release.
TEST_P(Controllers, AStickFlickBetweenTwoPollsIsSeen)
{
    VirtualPad &pad = attach();
    engine->tick();
    r("$recorded.clear");
    // 30000 is over the limit of 20000 and presses slot 4. Back at 0 the slot is released. The
    // trigger does the same with slot 22.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    engine->poll();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    engine->poll();
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
    engine->poll();
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    engine->poll();
    for (int i = 0; i < 4; i++) {
        engine->tick();
    }
    // Each slot has its own queue, so both downs come from one poll and both ups from the next.
    // The filter on 'key_' leaves out the reports of analog values.
    EXPECT_EQ(r("$recorded.select { |e| e[0].to_s.start_with?('key_') }.map { |e| [e[0], e[1]] }"),
              "[[:key_down_player_one, 4], [:key_down_player_one, 22], [:key_up_player_one, 4], "
              "[:key_up_player_one, 22]]");
}

// Goes from the SDL button to the key names a game uses, which the slot numbers alone would not
// show.
TEST_P(Controllers, ButtonsAndAxesReachTheirKeyNames)
{
    VirtualPad &pad = attach();
    engine->tick();
    struct Case {
        SDL_GameControllerButton button;
        const char *keys;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, "[:a]"}, {SDL_CONTROLLER_BUTTON_B, "[:b]"}, {SDL_CONTROLLER_BUTTON_X, "[:x]"},
        {SDL_CONTROLLER_BUTTON_Y, "[:y]"}, {SDL_CONTROLLER_BUTTON_BACK, "[:select]"},
        {SDL_CONTROLLER_BUTTON_GUIDE, "[:home]"}, {SDL_CONTROLLER_BUTTON_START, "[:start]"},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, "[:l3]"}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "[:r3]"},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "[:l1]"}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "[:r1]"},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, "[:up, :directional_up]"},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "[:left, :directional_left]"},
    };
    for (const Case &c : cases) {
        // The first tick polls the press and the second is the one in which the game sees it down.
        // $seen is cleared between them, so its last row is that second tick.
        pad.button(c.button, true);
        engine->tick();
        r("$seen.clear");
        engine->tick();
        EXPECT_EQ(r("$seen.last[1]"), c.keys) << "button " << c.button;
        // Two ticks let the release be polled and its up be seen. Without them the previous button
        // could still be in a pending state when the next one is pressed.
        pad.button(c.button, false);
        engine->tick();
        engine->tick();
    }
    // Both values are above 20000, so a trigger and a stick direction have to appear together in
    // one list of keys.
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 25000);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20001);
    engine->tick();
    r("$seen.clear");
    engine->tick();
    EXPECT_EQ(r("$seen.last[1]"), "[:right, :r2]");
    engine->tick();  // held from now on, also between ticks
    // These reads happen outside of tick, where a down that lasts one tick would be gone. That is
    // why the extra tick above brings the keys to held first.
    EXPECT_EQ(r("$args.inputs.controller_one.right ? true : false"), "true");
    EXPECT_EQ(r("$args.inputs.controller_one.left_right"), "1");
    EXPECT_EQ(r("$args.inputs.right ? true : false"), "true");
}

// Raw stick values are cut towards zero to steps of 1000, and only a new step is worth a report.
TEST_P(Controllers, SticksAreQuantisedAndReportedOnlyWhenTheyChange)
{
    VirtualPad &pad = attach();
    engine->tick();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 19999);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -1500);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    engine->tick();
    // 19999 becomes 19000 and -1500 becomes -1000. The y axes also change sign: 32767 becomes
    // -32000 and -32768 becomes 32000. A small raw value such as -1000 still gives a perc of 0.0.
    EXPECT_EQ(r("c = $args.inputs.controller_one; [c.left_analog_x_raw, c.left_analog_x_perc, c.left_analog_y_raw, "
                "c.left_analog_y_perc, c.right_analog_x_raw, c.right_analog_x_perc, c.right_analog_y_raw, "
                "c.right_analog_y_perc]"),
              "[19000, 0.5, -32000, -1.0, -1000, 0.0, 32000, 1.0]");
    // Down on the device is negative in the model: up is positive.
    EXPECT_EQ(r("$args.inputs.controller_one.left_analog_y_perc < 0"), "true");
    r("$recorded.clear");
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 19500);  // the same step of 1000
    engine->tick();
    EXPECT_EQ(r("$recorded.select { |e| e[0].to_s.include?('analog') }"), "[]");
    // 21000 is a new step, so exactly one report comes, for this axis alone. The three axes that
    // did not move stay silent.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 21000);
    engine->tick();
    EXPECT_EQ(r("$recorded.select { |e| e[0].to_s.include?('analog') }"), "[[:left_analog_x_player_1, 21000, 0, 1]]");
    // Players without a controller report 0 every tick.
    EXPECT_EQ(r("c = $args.inputs.controller_two; [c.left_analog_x_raw, c.right_analog_y_perc]"), "[0, 0]");
    // Index 1 is player two. The engine's own values are checked as well as those of the Ruby
    // model.
    for (int a = 0; a < ENGINE_ANALOG_VALUES; a++) {
        EXPECT_EQ(g_engine.controller_key_states[1].analog[a], 0);
    }
}

// Slots belong to players: a removal must not move the others along, and a new pad takes the first
// gap.
TEST_P(Controllers, HotPlugFillsTheFirstFreeSlotAndLogsTheFifth)
{
    testsupport::take_log_entries();
    // Five devices arrive before one tick, so their add events are handled together and the last
    // finds the four slots taken.
    for (int i = 0; i < 5; i++) {
        attach();
    }
    engine->tick();
    const std::vector<testsupport::LogEntry> log = testsupport::take_log_entries();
    EXPECT_EQ(bound_players(), 4);
    EXPECT_TRUE(logged(log, "No available controller slots, ignoring."));
    EXPECT_TRUE(logged(log, "  Assigned to: player 4"));
    EXPECT_TRUE(logged(log, "  Device name: Virtual Pad"));
    // The fifth is closed, not kept open somewhere.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pads[4]->id), nullptr);
    EXPECT_EQ(r("$args.inputs.controllers.map(&:connected)"), "[true, true, true, true]");

    // Player two's pad goes; player three's keeps its slot; a new pad
    // takes slot two again.
    SDL_GameController *third = g_engine.controllers[2];
    pads[1]->detach();
    engine->tick();
    EXPECT_EQ(g_engine.controllers[1], nullptr);
    EXPECT_EQ(g_engine.controllers[2], third);
    EXPECT_EQ(r("$args.inputs.controllers.map(&:connected)"), "[true, false, true, true]");
    EXPECT_TRUE(logged(testsupport::take_log_entries(), "This was player two's controller."));
    // A different name tells the new pad apart from a stale handle left in slot two.
    attach("Second Pad");
    engine->tick();
    ASSERT_NE(g_engine.controllers[1], nullptr);
    EXPECT_STREQ(SDL_GameControllerName(g_engine.controllers[1]), "Second Pad");
    EXPECT_EQ(r("$args.inputs.controllers.map(&:connected)"), "[true, true, true, true]");

    pads[2]->detach();
    engine->tick();
    EXPECT_EQ(g_engine.controllers[2], nullptr);
    EXPECT_EQ(bound_players(), 3);
    EXPECT_EQ(r("$args.inputs.controller_three.connected"), "false");
}

// A device that vanishes sends no button release of its own here, so the engine has to end its
// held keys or the game would see them stuck.
TEST_P(Controllers, RemovedPadReleasesItsHeldKeys)
{
    VirtualPad &pad = attach();
    engine->tick();
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    engine->tick();
    engine->tick();
    engine->tick();
    EXPECT_EQ(r("$args.inputs.controller_one.key_held.b.is_a?(Integer)"), "true");
    pad.detach();
    engine->tick();
    engine->tick();
    // Index 3 lists the keys that went up. The first tick after the removal polls the release and
    // still shows nothing, and the second shows b.
    EXPECT_EQ(r("$seen.last(2).map { |s| s[3] }"), "[[], [:b]]");
    EXPECT_EQ(r("$args.inputs.controller_one.key_held.b"), "nil");
}

TEST_P(Controllers, OpeningABoundPadAgainKeepsOneSlotAndClosesTheExtraHandle)
{
    VirtualPad &pad = attach();
    engine->tick();
    ASSERT_EQ(bound_players(), 1);
    // open_game_controller takes a device index, which shifts as devices come and go, while the
    // pad knows its instance id. The index therefore has to be looked up just before use.
    int index = -1;
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == pad.id) {
            index = i;
        }
    }
    ASSERT_GE(index, 0);
    testsupport::take_log_entries();
    // Opening a pad that is already bound counts as success and leaves its player unchanged.
    EXPECT_EQ(open_game_controller(index), 1);
    EXPECT_TRUE(logged(testsupport::take_log_entries(), "  Already assigned to: player 1"));
    EXPECT_EQ(bound_players(), 1);
    EXPECT_EQ(r("$recorded.length; $args.inputs.controller_two.connected"), "false");
    // Once removed and closed by the engine, nothing holds the controller.
    pad.detach();
    engine->tick();
    EXPECT_EQ(bound_players(), 0);
    // SDL counts how often a controller is opened. Had the second open above not been matched by a
    // close, the controller would still be found here after the engine closed its own handle.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.id), nullptr);
}

TEST_P(Controllers, MappingScreenSettingDecidesWhoGetsRawJoysticks)
{
    // These replace the receivers with ones that write down what arrives. For the guid only its
    // length is kept.
    r(R"($raw = []
         cfg = $kex.controller_config
         def cfg.rawjoystick_connected(id, name, guid) $raw << [:connected, id, name, guid.length] end
         def cfg.rawjoystick_disconnected(id) $raw << [:disconnected, id] end
         def cfg.rawjoystick_button(id, button, pressed) $raw << [:button, id, button, pressed] end)");
    // 1: every joystick, controllers included, goes to the mapping screen.
    controller_config_ui = 1;
    VirtualPad &pad = attach("Mapped Pad");
    engine->tick();
    EXPECT_EQ(bound_players(), 0);
    // 32 is the length of a joystick GUID written as text: 16 bytes with two hex digits each. The
    // pad has a game controller's type, yet no player is bound.
    EXPECT_EQ(r("$raw.first"), "[:connected, " + std::to_string(pad.id) + ", \"Mapped Pad\", 32]");
    pad.button(SDL_CONTROLLER_BUTTON_X, true);
    engine->tick();
    EXPECT_EQ(r("$raw.last"), "[:button, " + std::to_string(pad.id) + ", 2, true]");
    pad.detach();
    engine->tick();
    EXPECT_EQ(r("$raw.last"), "[:disconnected, " + std::to_string(pad.id) + "]");
    // The raw handle the event step opened went with the device.
    EXPECT_EQ(raw_joystick_close(pad.id), 0);

    // -1: a joystick that is no controller is only logged.
    controller_config_ui = -1;
    r("$raw.clear");
    testsupport::take_log_entries();
    // The unknown type is what keeps SDL from treating this device as a game controller.
    attach("Stick", SDL_JOYSTICK_TYPE_UNKNOWN);
    engine->tick();
    EXPECT_EQ(r("$raw"), "[]");
    EXPECT_TRUE(logged(testsupport::take_log_entries(),
                       "New non-controller joystick connected, but cvar_controller_config_ui is set to not configure "
                       "them. Ignoring."));

    // 0: a joystick that is no controller is offered; the one device
    // known to misbehave is logged as ignored and never opened.
    controller_config_ui = 0;
    VirtualPad &stick = attach("Stick Two", SDL_JOYSTICK_TYPE_UNKNOWN);
    attach("Receiver", SDL_JOYSTICK_TYPE_UNKNOWN, 0x046D, 0xC626);
    engine->tick();
    // Two devices were attached but only one was offered. Index 2 of a :connected entry is the
    // name.
    EXPECT_EQ(r("$raw.map { |e| e[2] }"), "[\"Stick Two\"]");
    EXPECT_EQ(raw_joystick_close(stick.id), 1);
    bool ignored = false;
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        // The number is printed without padding, so vendor 0x046D appears as 0x46D in the line.
        ignored = ignored || (e.text.find("name='Receiver' vendor=0x46D, product=0xC626, ignore=true") !=
                              std::string::npos);
    }
    EXPECT_TRUE(ignored);
}

TEST_P(Controllers, HostileNamesArePassedAsTheyAre)
{
    // Format directives, a line break, two bytes that are not valid UTF-8, and great length. If
    // the name were ever used as a format string, %s and %n would touch memory that was never
    // passed.
    std::string name = "%s%n%x\nline\xff\xfe";
    name += std::string(4000, 'N');
    testsupport::take_log_entries();
    attach(name.c_str());
    engine->tick();
    ASSERT_EQ(bound_players(), 1);
    // Whatever SDL makes of the name reaches the log unformatted.
    const char *sdl_name = SDL_GameControllerName(g_engine.controllers[0]);
    ASSERT_NE(sdl_name, nullptr);
    // SDL may shorten or alter a name, so only the directives at the start are compared literally.
    // The log line is checked against the name as SDL gives it.
    EXPECT_EQ(std::string(sdl_name).substr(0, 6), "%s%n%x");
    bool found = false;
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        found = found || e.text == std::string("  Device name: ") + sdl_name;
    }
    EXPECT_TRUE(found);
    // From here on new devices go to the mapping screen, so the same name also takes the path into
    // a Ruby string.
    controller_config_ui = 1;
    r("$names = []; def ($kex.controller_config).rawjoystick_connected(id, name, guid) $names << name end");
    VirtualPad &raw = attach(name.c_str());
    std::string raw_name;
    // The name is read back by device index, found through the instance id, to learn how many
    // bytes Ruby should receive.
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == raw.id) {
            raw_name = SDL_JoystickNameForIndex(i);
        }
    }
    engine->tick();
    EXPECT_EQ(r("$names.length"), "1");
    // Counts bytes, not characters, so the invalid UTF-8 does not matter and a name cut short on
    // the way would show.
    EXPECT_EQ(r("$names[0].bytesize"), std::to_string(raw_name.size()));
    EXPECT_EQ(r("$names[0].start_with?('%s%n%x')"), "true");
}

TEST_P(Controllers, RaisingReceiversDoNotStopTheReports)
{
    VirtualPad &pad = attach();
    engine->tick();
    // Defined on the $kex object itself, so it hides the engine's own method for this one engine.
    r("class << $kex; def controller_key_down(*a) raise 'down failed' end end");
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    // The downs are polled and reported first. The further ticks give the held reports time to
    // arrive in spite of the exceptions.
    engine->tick();
    engine->tick();
    engine->tick();
    // Both downs raised; the next reports (held) still came.
    EXPECT_EQ(r("c = $args.inputs.controller_one.key_held; [c.a.is_a?(Integer), c.b.is_a?(Integer)]"),
              "[true, true]");
    // An exception left in the interpreter state could surface in some later, unrelated call, so
    // it has to be cleared after each failed report.
    EXPECT_EQ(g_engine.mrb->exc, nullptr);
}

INSTANTIATE_TEST_SUITE_P(GcStress, Controllers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Gives the two runs readable names in the test output in place of
                             // gtest's numbering.
                             return info.param ? std::string("GcStress") : std::string("Plain");
                         });
