// The per-sprite cost of the pass walk's fast paths: one sprite Hash (with
// many fields, and the common one of x, y, w, h and a path), one open
// entity (its @hash), one strict entity (its instance variables) and one
// label Hash encoded into a draw stream. Run by hand: ./bench_draw_packers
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
$common = {x: 10.5, y: 20.25, w: 32, h: 32, path: 'sprites/player.png'}
$label = {x: 10.5, y: 20.25, text: 'score 100', size_enum: 2, alignment_enum: 1, r: 20, g: 30, b: 40}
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

// Encodes the value of a global of the prelude over and over with pack.
template <typename Pack> void encode_with(benchmark::State &state, const char *global, Pack pack)
{
    Vm vm;
    const mrb_value primitive = mrb_load_string(vm.mrb, global);
    for (auto _ : state) {
        // Keep the stream at a steady size: the cost measured is encoding,
        // not growing the buffer.
        if (vm.stream->length > (1u << 20)) {
            vm.stream->length = 8;
        }
        const int arena = mrb_gc_arena_save(vm.mrb);
        pack(vm.mrb, vm.stream, primitive);
        mrb_gc_arena_restore(vm.mrb, arena);
    }
    if (vm.stream->failed) {
        state.SkipWithError("the stream failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void encode(benchmark::State &state, const char *global) { encode_with(state, global, pack_sprite_from_object); }

void BM_HashSprite(benchmark::State &state) { encode(state, "$hash"); }
// The common sprite: x, y, w, h and a path, nothing else (the compact op).
void BM_CommonHashSprite(benchmark::State &state) { encode(state, "$common"); }

// A label Hash as the labels collection's fast path reads it.
void BM_HashLabel(benchmark::State &state)
{
    encode_with(state, "$label", [](mrb_state *mrb, threadstream *s, mrb_value v) { pack_label_from_hash(mrb, s, v); });
}
void BM_OpenEntitySprite(benchmark::State &state) { encode(state, "$open"); }
void BM_StrictEntitySprite(benchmark::State &state) { encode(state, "$strict"); }

} // namespace

BENCHMARK(BM_HashSprite);
BENCHMARK(BM_CommonHashSprite);
BENCHMARK(BM_HashLabel);
BENCHMARK(BM_OpenEntitySprite);
BENCHMARK(BM_StrictEntitySprite);

BENCHMARK_MAIN();
