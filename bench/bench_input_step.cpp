// The cost of the simulation tick's input work per tick: the native steps
// (controller reports, the window events, controller polling, the stick
// reports, each reaching the runtime's Ruby receivers) and the runtime's
// per-tick input steps (the keyboard's before and after steps, clearing the
// inputs), with 0 or 4 controllers and 0 or 100 events per tick. The main
// thread's polling of the events into a stream is not part of it. Run by
// hand: ./bench_input_step
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "runtime_test_support.h"

namespace {

using testsupport::Engine;
using testsupport::VirtualPad;

// 96 pointer motions, a key going down and one going up, two wheel steps.
void push_events(int tick)
{
    SDL_Event ev;
    for (int i = 0; i < 96; i++) {
        SDL_zero(ev);
        ev.type = SDL_MOUSEMOTION;
        ev.motion.x = (tick * 7 + i) % 1280;
        ev.motion.y = (tick * 3 + i) % 720;
        ev.motion.xrel = 1;
        SDL_PushEvent(&ev);
    }
    for (int k = 0; k < 2; k++) {
        SDL_zero(ev);
        ev.type = k == 0 ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.keysym.sym = k == 0 ? (tick % 2 ? SDLK_a : SDLK_d) : (tick % 2 ? SDLK_d : SDLK_a);
        SDL_PushEvent(&ev);
        SDL_zero(ev);
        ev.type = SDL_MOUSEWHEEL;
        ev.wheel.y = k == 0 ? 1 : -1;
        SDL_PushEvent(&ev);
    }
}

void input_step(benchmark::State &state)
{
    const int controllers = (int)state.range(0);
    const bool events = state.range(1) != 0;
    Engine engine;
    if (!engine.error().empty()) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    std::vector<std::unique_ptr<VirtualPad>> pads;
    for (int i = 0; i < controllers; i++) {
        pads.emplace_back(new VirtualPad());
    }
    engine.tick();
    for (auto &pad : pads) {
        pad->button(SDL_CONTROLLER_BUTTON_A, true);  // held: one report a tick
    }
    mrb_state *mrb = engine.mrb;
    const mrb_sym before = mrb_intern_lit(mrb, "next_keyboard_inputs_before_tick");
    const mrb_sym after = mrb_intern_lit(mrb, "next_keyboard_inputs_after_tick");
    const mrb_sym clear = mrb_intern_lit(mrb, "clear_inputs");
    int tick = 0;
    Uint64 native = 0, keyboard = 0, clearing = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < pads.size(); i++) {
            pads[i]->axis(SDL_CONTROLLER_AXIS_LEFTX, (Sint16)((tick % 2) ? 25000 : -25000));
        }
        if (events) {
            push_events(tick);
        }
        engine.poll();
        const int arena = mrb_gc_arena_save(mrb);
        state.ResumeTiming();
        const Uint64 t0 = SDL_GetPerformanceCounter();
        input_tick(&g_engine, engine.ctx);
        native += SDL_GetPerformanceCounter() - t0;
        const Uint64 t1 = SDL_GetPerformanceCounter();
        vm_call_sym_report(mrb, g_engine.runtime, before, 0, NULL);
        vm_call_sym_report(mrb, g_engine.runtime, after, 0, NULL);
        const Uint64 t2 = SDL_GetPerformanceCounter();
        vm_call_sym_report(mrb, g_engine.runtime, clear, 0, NULL);
        keyboard += t2 - t1;
        clearing += SDL_GetPerformanceCounter() - t2;
        state.PauseTiming();
        mrb_gc_arena_restore(mrb, arena);
        // As the runtime does once every tick.
        mrb_full_gc(mrb);
        tick++;
        state.ResumeTiming();
    }
    state.counters["kb_us"] = (double)keyboard * 1e6 / (double)SDL_GetPerformanceFrequency() / (double)tick;
    state.counters["clear_us"] = (double)clearing * 1e6 / (double)SDL_GetPerformanceFrequency() / (double)tick;
    state.counters["steps_us"] = (double)native * 1e6 / (double)SDL_GetPerformanceFrequency() / (double)tick;
    state.counters["controllers"] = controllers;
    state.counters["events"] = events ? 100 : 0;
}

BENCHMARK(input_step)->ArgsProduct({{0, 4}, {0, 100}})->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
