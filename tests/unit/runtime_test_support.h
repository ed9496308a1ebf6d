// A whole engine inside the test process, as start-up makes it: SDL video
// (dummy driver, software renderer) and game controllers, a PhysicsFS game
// directory, the render context, the Ruby VM with the engine library and
// the runtime object. The main thread's event polling and the simulation
// tick's input steps and runtime pass are run by hand, so tests push SDL
// events (or attach virtual joysticks) and read what reached args.inputs.
// Free of GoogleTest so that the benchmarks can use it too.
#pragma once
#include <SDL.h>
#include <mruby.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/engine_state.h"
#include "bridge/ffi.h"
#include "bridge/interned_names.h"
#include "bridge/vm.h"
#include "engine/ffi_init.h"
#include "host/engine_flags.h"
#include "host/log.h"
#include "input/controllers.h"
#include "input/input_names.h"
#include "input/input_tick.h"
#include "render/encode/draw_bindings.h"
#include "render/execute/frame_executor.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "render/stream/threadstream.h"
#include "test_support.h"
#include "vm_test_support.h"

namespace testsupport {

class Engine {
public:
    // With gc_stress the VM collects fully after every native call into
    // Ruby (TARNWICK_GC_STRESS=1 at VM creation).
    explicit Engine(bool gc_stress = false)
    {
        if (gc_stress) {
            setenv("TARNWICK_GC_STRESS", "1", 1);
        }
        dir_.reset(new PhysfsDir());
        dir_->write("font.ttf", read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        // SDL drops joystick input while no window has keyboard focus, and
        // the dummy driver's window never gets it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
            error_ = std::string("SDL_Init: ") + SDL_GetError();
            return;
        }
        log_init();
        threadstream_init();
        engine_state *state = &g_engine;
        *state = engine_state();
        if (!vm_create(state)) {
            error_ = "vm_create failed";
            return;
        }
        unsetenv("TARNWICK_GC_STRESS");
        state->game_dir = SDL_strdup(dir_->path().c_str());
        state->base_dir = SDL_strdup(dir_->path().c_str());
        ffi_init_random(state->mrb);
        vm_run_library(state);
        game_pre_init(state, 0, NULL);
        intern_names(state->mrb);
        ctx = render_context_new();
        if (!ctx) {
            error_ = std::string("render_context_new: ") + SDL_GetError();
            return;
        }
        state->kex_module = vm_lookup_path(state->mrb, "KEX");
        ffi_init(state, ctx);
        draw_init(ctx, dir_->path().c_str());
        ctx->grid_set = 0;
        ffi_define_draw(state);
        current_draw_stream = threadstream_allocate();
        draw_stream_write_header(current_draw_stream);
        game_init(state, 0, NULL, ctx->logical_width, ctx->logical_height, ctx->landscape);
        threadstream_free(current_draw_stream);
        current_draw_stream = NULL;
        // The game is ready: its tick runs in every runtime pass.
        ruby("def tick args; end; $kex.instance_variable_set(:@load_status, :ready)");
        mrb = state->mrb;
    }

    ~Engine()
    {
        close_game_controllers();
        if (g_engine.mrb) {
            mrb_close(g_engine.mrb);
        }
        input_names_forget();
        SDL_free(g_engine.game_dir);
        SDL_free(g_engine.base_dir);
        g_engine = engine_state();
        render_context_delete(ctx);
        draw_init(NULL, NULL);
        threadstream_quit();
        log_quit();
        SDL_Quit();
        dir_.reset();
    }

    // Empty when the engine came up; else what failed.
    const std::string &error() const { return error_; }

    std::string ruby(const std::string &code) { return vm_run(g_engine.mrb, code); }

    // The main thread's share: poll every pending SDL event into an input
    // event stream (and draw the kept frame).
    void poll() { draw_iteration(ctx); }
    // The simulation tick's input steps (controller reports, events,
    // controller polling, stick reports).
    void input_step() { input_tick(&g_engine, ctx); }
    // One runtime pass: the engine's steps, the game's tick, the steps after.
    void pass() { ruby("$kex.calc_wrapper"); }
    // All three, as one tick of the running engine does them.
    void tick()
    {
        poll();
        input_step();
        pass();
    }

    render_context *ctx = NULL;
    mrb_state *mrb = NULL;

private:
    static std::string read_file(const char *path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::unique_ptr<PhysfsDir> dir_;
    std::string error_;
};

// A virtual joystick (a game controller unless told otherwise) and the
// handle that sets its buttons, axes and hats.
class VirtualPad {
public:
    explicit VirtualPad(const char *name = "Virtual Pad", SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                        Uint16 vendor = 0, Uint16 product = 0, int nhats = 0)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = (Uint16)type;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.nhats = (Uint16)nhats;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0) {
            id = SDL_JoystickGetDeviceInstanceID(index);
            js_ = SDL_JoystickOpen(index);
        }
    }

    ~VirtualPad() { detach(); }

    bool ok() const { return js_ != NULL; }

    // Values take effect at the next poll (SDL applies them when it pumps).
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(js_, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(js_, a, v); }
    // Trigger axes of virtual pads are mapped from the full range: raw
    // (v + 32768) / 2 is what the controller reports.
    void trigger(SDL_GameControllerAxis a, Sint16 reported) { axis(a, (Sint16)(reported * 2 - 32768)); }
    void hat(int h, Uint8 v) { SDL_JoystickSetVirtualHat(js_, h, v); }

    void detach()
    {
        if (!js_) {
            return;
        }
        SDL_JoystickClose(js_);
        js_ = NULL;
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    }

    SDL_JoystickID id = -1;

private:
    SDL_Joystick *js_ = NULL;
};

} // namespace testsupport
