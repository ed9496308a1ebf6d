// The collision searches of KEX::Geometry, called the way a game calls
// them (a Ruby method call from native code) in a VM running the engine's
// Ruby library:
//   - find_intersect_rect of one rectangle against 10,000 Hashes that it
//     misses, so the whole Array is scanned (reported per candidate);
//   - find_intersect_rect_quad_tree over a tree of the same 10,000 built by
//     create_quad_tree, for queries that hit and that miss (per query);
//   - intersect_rect? of two Hashes (per call);
//   - find_collisions over the 10,000 (per call, for scale).
// Run by hand: cmake --build build --target benchmarks && build/bench_geometry
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/variable.h>
#include <stdio.h>

#include "bridge/engine_state.h"
#include "bridge/vm.h"
#include "geometry/geometry_bindings.h"

namespace {

const char *const kScene = R"RUBY(
srand 1234
# 10,000 rectangles in 0..4000 x 0..4000, sizes 1..40; the queries below
# lie outside or inside that field.
$rects = (0...10_000).map { { x: rand(4000), y: rand(4000), w: 1 + rand(40), h: 1 + rand(40) } }
$miss = { x: 5000, y: 5000, w: 10, h: 10 }
$tree = KEX::Geometry.create_quad_tree($rects)
$queries = (0...256).map { { x: rand(4000), y: rand(4000), w: 1 + rand(20), h: 1 + rand(20) } }
$a = { x: 0, y: 0, w: 10, h: 10 }
$b = { x: 5, y: 5, w: 10, h: 10 }
$geometry_module = KEX::Geometry
)RUBY";

struct Vm {
    mrb_state *mrb = nullptr;
    mrb_value geometry;

    Vm()
    {
        vm_create(&g_engine);
        mrb = g_engine.mrb;
        vm_run_library(&g_engine);
        ffi_init_geometry(&g_engine);
        vm_eval_toplevel(mrb, kScene, "bench_geometry");
        if (mrb->exc) {
            fprintf(stderr, "%s\n", vm_inspect_alloc(mrb, mrb_obj_value(mrb->exc)));
            mrb->exc = NULL;
        }
        geometry = g_engine.geometry_module;
    }
    ~Vm()
    {
        mrb_close(mrb);
        g_engine = engine_state();
    }

    mrb_value global(const char *name) { return mrb_gv_get(mrb, mrb_intern_cstr(mrb, name)); }
};

Vm &vm()
{
    static Vm instance;
    return instance;
}

void BM_FindIntersectRectNoHit(benchmark::State &state)
{
    Vm &v = vm();
    const mrb_int n = state.range(0);
    mrb_value all = v.global("$rects");
    mrb_value rects = mrb_ary_new_from_values(v.mrb, n, RARRAY_PTR(all));
    mrb_gc_register(v.mrb, rects);
    mrb_value args[2] = {v.global("$miss"), rects};
    const mrb_sym name = mrb_intern_lit(v.mrb, "find_intersect_rect");
    for (auto _ : state) {
        const int ai = mrb_gc_arena_save(v.mrb);
        benchmark::DoNotOptimize(mrb_funcall_argv(v.mrb, v.geometry, name, 2, args));
        mrb_gc_arena_restore(v.mrb, ai);
    }
    state.counters["per_candidate"] =
        benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    mrb_gc_unregister(v.mrb, rects);
}
// 10,000 is the goal's case; 1,000 fit the caches, showing what memory costs.
BENCHMARK(BM_FindIntersectRectNoHit)->Arg(10000)->Arg(1000);

void BM_QuadTreeQuery(benchmark::State &state)
{
    Vm &v = vm();
    mrb_value queries = v.global("$queries");
    mrb_value tree = v.global("$tree");
    const mrb_sym name = mrb_intern_lit(v.mrb, "find_intersect_rect_quad_tree");
    mrb_int i = 0;
    int hits = 0;
    for (auto _ : state) {
        const int ai = mrb_gc_arena_save(v.mrb);
        mrb_value args[2] = {mrb_ary_entry(queries, i++ & 255), tree};
        hits += !mrb_nil_p(mrb_funcall_argv(v.mrb, v.geometry, name, 2, args));
        mrb_gc_arena_restore(v.mrb, ai);
    }
    state.counters["hit_ratio"] = benchmark::Counter((double)hits / (double)state.iterations());
}
BENCHMARK(BM_QuadTreeQuery);

void BM_QuadTreeQueryMiss(benchmark::State &state)
{
    Vm &v = vm();
    mrb_value args[2] = {v.global("$miss"), v.global("$tree")};
    const mrb_sym name = mrb_intern_lit(v.mrb, "find_intersect_rect_quad_tree");
    for (auto _ : state) {
        const int ai = mrb_gc_arena_save(v.mrb);
        benchmark::DoNotOptimize(mrb_funcall_argv(v.mrb, v.geometry, name, 2, args));
        mrb_gc_arena_restore(v.mrb, ai);
    }
}
BENCHMARK(BM_QuadTreeQueryMiss);

void BM_IntersectRect(benchmark::State &state)
{
    Vm &v = vm();
    mrb_value args[2] = {v.global("$a"), v.global("$b")};
    const mrb_sym name = mrb_intern_lit(v.mrb, "intersect_rect?");
    for (auto _ : state) {
        benchmark::DoNotOptimize(mrb_funcall_argv(v.mrb, v.geometry, name, 2, args));
    }
}
BENCHMARK(BM_IntersectRect);

void BM_FindCollisions(benchmark::State &state)
{
    Vm &v = vm();
    mrb_value rects = v.global("$rects");
    const mrb_sym name = mrb_intern_lit(v.mrb, "find_collisions");
    for (auto _ : state) {
        const int ai = mrb_gc_arena_save(v.mrb);
        benchmark::DoNotOptimize(mrb_funcall_argv(v.mrb, v.geometry, name, 1, &rects));
        mrb_gc_arena_restore(v.mrb, ai);
    }
}
BENCHMARK(BM_FindCollisions)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
