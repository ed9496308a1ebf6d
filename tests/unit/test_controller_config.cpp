// The controller mapping screen inside the process: a virtual joystick that
// SDL knows no mapping for arrives as a raw joystick, the engine's real
// event step feeds its buttons, axes and hat to the screen, keys go in as
// window events, and the saved mapping makes it a controller bound to a
// player, now and, read back from "user_controller_mappings.txt" as start-up
// reads it, at the next start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "input/controller_mappings.h"
#include "input/controllers.h"
#include "input/window_events.h"
#include "runtime_test_support.h"

using testsupport::Engine;
using testsupport::VirtualPad;

namespace {

const char *const kName = "Test Stick, Mk II\n";
const Uint16 kVendor = 0x1234, kProduct = 0x5678;

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string mappings_path()
{
    return std::string(g_engine.base_dir) + "/" + CONTROLLER_MAPPINGS_USER_FILE;
}

class MappingScreen : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { start(GetParam()); }

    void TearDown() override
    {
        pad.reset();
        engine.reset();
        controller_config_ui = 0;
    }

    void start(bool gc_stress = false)
    {
        pad.reset();
        engine.reset();
        engine.reset(new Engine(gc_stress));
        ASSERT_EQ(engine->error(), "");
        controller_config_ui = 0;
        r(R"($game_ticks = 0
             def tick args
               $game_ticks += 1
             end)");
    }

    // A joystick SDL has no mapping for: a raw joystick to the engine.
    void attach()
    {
        pad.reset(new VirtualPad(kName, SDL_JOYSTICK_TYPE_UNKNOWN, kVendor, kProduct, 1));
        ASSERT_TRUE(pad->ok()) << SDL_GetError();
    }

    std::string r(const std::string &code) { return engine->ruby(code); }
    std::string cfg(const std::string &code) { return r("$kex.controller_config." + code); }

    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            engine->tick();
        }
    }

    // Ticks until the Ruby condition holds; false after a generous bound.
    bool tick_until(const std::string &condition, int bound = 400)
    {
        for (int i = 0; i < bound; i++) {
            if (r(condition) == "true") {
                return true;
            }
            engine->tick();
        }
        return r(condition) == "true";
    }

    void key(SDL_Keycode sym)
    {
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event ev;
            SDL_zero(ev);
            ev.type = type;
            ev.key.keysym.sym = sym;
            ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
            engine->tick();
        }
    }

    void press(int button)
    {
        pad->button((SDL_GameControllerButton)button, true);
        engine->tick();
        pad->button((SDL_GameControllerButton)button, false);
        engine->tick();
    }

    // Pushed all the way and let go.
    void push_axis(int axis, Sint16 value)
    {
        pad->axis((SDL_GameControllerAxis)axis, value);
        engine->tick();
        pad->axis((SDL_GameControllerAxis)axis, 0);
        engine->tick();
    }

    void hat(Uint8 value)
    {
        pad->hat(0, value);
        engine->tick();
        pad->hat(0, SDL_HAT_CENTERED);
        engine->tick();
    }

    // The screen for the pad, faded in.
    void show()
    {
        attach();
        engine->tick();
        ASSERT_EQ(cfg("should_tick?"), "true");
        ASSERT_TRUE(tick_until("$kex.controller_config.fading == 0"));
    }

    std::string guid() const
    {
        char text[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index()), text, sizeof(text));
        return text;
    }

    int device_index() const
    {
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == pad->id) {
                return i;
            }
        }
        return -1;
    }

    // Player one's controller answers the pad's raw button 0 as A, and its
    // inverted axis 3 pushed to the negative end as down.
    void expect_working_controller()
    {
        ASSERT_NE(g_engine.controllers[0], nullptr);
        EXPECT_EQ(r("$args.inputs.controller_one.connected"), "true");
        pad->button((SDL_GameControllerButton)0, true);
        pad->axis((SDL_GameControllerAxis)3, -32768);
        ticks(3);
        EXPECT_EQ(r("c = $args.inputs.controller_one; [c.key_held.a.is_a?(Integer), c.key_held.down.is_a?(Integer)]"),
                  "[true, true]");
        pad->button((SDL_GameControllerButton)0, false);
        pad->axis((SDL_GameControllerAxis)3, 0);
        ticks(2);
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<VirtualPad> pad;
};

}  // namespace

TEST_P(MappingScreen, MapsARawJoystickThatWorksNowAndAtTheNextStart)
{
    // A mappings file whose last line has no line break yet.
    const std::string old_line = "03000000eeee0000ffff000000000000,Old Pad,a:b0,platform:Linux,";
    {
        std::ofstream(mappings_path(), std::ios::binary) << old_line;
    }
    show();
    const std::string games_before = r("$game_ticks");
    ticks(5);
    EXPECT_EQ(r("$game_ticks"), games_before) << "the game's tick runs while the screen shows";

    for (int b = 0; b < 4; b++) {
        press(b);  // A, B, X, Y
    }
    push_axis(0, -32768);  // left stick left, right, up, down
    push_axis(0, 32767);
    push_axis(1, -32768);
    push_axis(1, 32767);
    press(4);
    push_axis(2, -32768);  // right stick, its y axis inverted
    push_axis(2, 32767);
    push_axis(3, 32767);
    push_axis(3, -32768);
    press(5);
    press(6);  // left shoulder
    press(11);  // a wrong left trigger, taken back
    key(SDLK_BACKSPACE);
    EXPECT_EQ(cfg("current_part"), "15");
    push_axis(4, 32767);
    press(7);
    key(SDLK_SPACE);  // no right trigger
    hat(SDL_HAT_UP);
    hat(SDL_HAT_RIGHT);
    hat(SDL_HAT_DOWN);
    hat(SDL_HAT_LEFT);
    press(8);
    press(1);  // B's button again: refused for guide
    EXPECT_EQ(cfg("current_part"), "23");
    press(9);
    press(10);
    ASSERT_EQ(cfg("playing_around"), "true");
    EXPECT_EQ(r("$game_ticks"), games_before);

    key(SDLK_SPACE);
    const std::string mapping = guid() +
                                ",Test Stick  Mk II ,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b4,"
                                "rightx:a2,righty:a3~,rightstick:b5,leftshoulder:b6,lefttrigger:+a4,rightshoulder:b7,"
                                "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:b10";
    const std::string saved = read_text(mappings_path());
    EXPECT_EQ(saved, old_line + "\n" + mapping + "\n");
    ASSERT_TRUE(tick_until("!$kex.controller_config.should_tick?"));
    ticks(2);
    EXPECT_NE(r("$game_ticks"), games_before) << "the game's tick resumes";
    expect_working_controller();

    // The next start reads the file before game controllers start, and the
    // same joystick is a controller from the moment it arrives.
    start(GetParam());
    std::ofstream(mappings_path(), std::ios::binary) << saved;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    EXPECT_EQ(controller_mappings_add_file(CONTROLLER_MAPPINGS_USER_FILE), 2);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    attach();
    ticks(2);
    EXPECT_EQ(cfg("should_tick?"), "false");
    EXPECT_EQ(cfg("raw_joysticks"), "{}");
    expect_working_controller();
}

TEST_P(MappingScreen, ATargetThatGoesAwayClosesTheScreen)
{
    show();
    press(0);
    const SDL_JoystickID id = pad->id;
    pad->detach();
    ASSERT_TRUE(tick_until("!$kex.controller_config.should_tick?"));
    EXPECT_EQ(raw_joystick_close(id), 0) << "the raw joystick was left open";
    const std::string games = r("$game_ticks");
    engine->tick();
    EXPECT_NE(r("$game_ticks"), games);
}

TEST_P(MappingScreen, EscapeDropsTheJoystickAndOthersWaitTheirTurn)
{
    show();
    const SDL_JoystickID first = pad->id;
    VirtualPad second("Second Stick", SDL_JOYSTICK_TYPE_UNKNOWN, kVendor, 0x9999, 1);
    ASSERT_TRUE(second.ok());
    engine->tick();
    second.button((SDL_GameControllerButton)0, true);
    ticks(2);
    EXPECT_EQ(cfg("bindings"), "[]") << "another joystick's press was taken";
    key(SDLK_ESCAPE);
    ASSERT_TRUE(tick_until("t = $kex.controller_config.target; !t.nil? && t[0] != " + std::to_string(first)));
    EXPECT_EQ(raw_joystick_close(first), 0) << "the dropped joystick was left open";
    EXPECT_EQ(cfg("target[0]"), std::to_string(second.id));
    EXPECT_EQ(cfg("target[1][:name]"), "\"Second Stick\"");
    EXPECT_EQ(g_engine.controllers[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(GcStress, MappingScreen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("GcStress") : std::string("Plain");
                         });
