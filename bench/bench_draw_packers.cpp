// The per-sprite cost of the pass walk's fast paths: one sprite Hash, one
// open entity (its @hash) and one strict entity (its instance variables)
// encoded into a draw stream. Run by hand: ./bench_draw_packers
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/compile.h>

#include "bridge/engine_state.h"
#include "bridge/interned_names.h"
#include "render/encode/draw_bindings.h"
#include "render/encode/draw_packers.h"
#include "render/stream/draw_stream.h"

namespace {

const char *const kPrelude = R"RUBY(
module KEX
  class OpenEntity
    def initialize(h) @hash = h end
  end
  class StrictEntity
    def initialize(h) h.each { |k, v| instance_variable_set("@#{k}", v) } end
  end
end
ATTRS = {x: 10, y: 20, w: 32, h: 32, path: 'sprites/player.png', angle: 45, a: 200, r: 255, g: 128, b: 64,
         source_x: 0, source_y: 0, source_w: 16, source_h: 16, flip_horizontally: true}
$hash = ATTRS
$open = KEX::OpenEntity.new(ATTRS.dup)
$strict = KEX::StrictEntity.new(ATTRS)
)RUBY";

struct Vm {
    mrb_state *mrb;
    threadstream *stream;

    Vm()
    {
        mrb = mrb_open();
        g_engine.mrb = mrb;
        intern_names(mrb);
        ffi_define_draw(&g_engine);
        mrb_load_string(mrb, kPrelude);
        g_engine.open_entity_class = mrb_load_string(mrb, "KEX::OpenEntity");
        g_engine.strict_entity_class = mrb_load_string(mrb, "KEX::StrictEntity");
        stream = threadstream_allocate();
        draw_stream_write_header(stream);
    }
    ~Vm()
    {
        threadstream_free(stream);
        mrb_close(mrb);
        g_engine = engine_state();
    }
};

void encode(benchmark::State &state, const char *global)
{
    Vm vm;
    const mrb_value sprite = mrb_load_string(vm.mrb, global);
    for (auto _ : state) {
        // Keep the stream at a steady size: the cost measured is encoding,
        // not growing the buffer.
        if (vm.stream->length > (1u << 20)) {
            vm.stream->length = 8;
        }
        const int arena = mrb_gc_arena_save(vm.mrb);
        pack_sprite_from_object(vm.mrb, vm.stream, sprite);
        mrb_gc_arena_restore(vm.mrb, arena);
    }
    if (vm.stream->failed) {
        state.SkipWithError("the stream failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HashSprite(benchmark::State &state) { encode(state, "$hash"); }
void BM_OpenEntitySprite(benchmark::State &state) { encode(state, "$open"); }
void BM_StrictEntitySprite(benchmark::State &state) { encode(state, "$strict"); }

} // namespace

BENCHMARK(BM_HashSprite);
BENCHMARK(BM_OpenEntitySprite);
BENCHMARK(BM_StrictEntitySprite);

BENCHMARK_MAIN();
