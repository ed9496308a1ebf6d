// The audio step's cost per tick: the game's audio table synchronised with
// 0, 16 and 64 live looping sources, none of them new (openal-soft's null
// backend mixes them meanwhile). Run by hand: ./bench_audio_step
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <stdlib.h>

#include "audio/audio.h"
#include "audio/audio_table.h"
#include "bridge/engine_state.h"
#include "bridge/ffi.h"

namespace {

const char *const kPrelude = R"RUBY(
class BenchRuntime
  def audio
    $table
  end
end
$table = {}
BenchRuntime.new
)RUBY";

void BM_AudioStep(benchmark::State &state)
{
    setenv("ALSOFT_DRIVERS", "null", 0);
    mrb_state *mrb = mrb_open();
    g_engine.mrb = mrb;
    ffi_init_cptr(mrb, mrb_define_module(mrb, "FFI"));
    g_engine.runtime = mrb_load_string(mrb, kPrelude);
    mrb_gc_register(mrb, g_engine.runtime);
    if (!audio_init()) {
        state.SkipWithError("no audio device");
        return;
    }
    char fill[200];
    snprintf(fill, sizeof(fill),
             "s = [0.0] * 4410; %d.times { |i| $table[:\"s#{i}\"] = "
             "{ input: [1, 44100, s], looping: true, gain: 0.5, x: i * 0.1, y: 1.0 } }",
             (int)state.range(0));
    mrb_load_string(mrb, fill);
    sync_audio_table();
    for (auto _ : state) {
        sync_audio_table();
    }
    int live = 0;
    for (audio_source *s = audio_playlist; s; s = s->older) {
        live++;
    }
    if (live != state.range(0)) {
        state.SkipWithError("not every source is live");
    }
    audio_quit();
    mrb_close(mrb);
    g_engine = engine_state();
}

} // namespace

BENCHMARK(BM_AudioStep)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
