// The cost of one small game-file write: the atomic replacement (temporary
// file and rename) that write_file uses, with and without the syncs a
// durable save adds, an append, and write_file's binding from Ruby. Run by
// hand in the file system the game lives on: ./bench_file_write
// (TMPDIR picks the directory).
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bridge/engine_state.h"
#include "bridge/ffi_file.h"
#include "host/file_utils.h"

namespace {

struct Dir {
    std::string path;
    Dir()
    {
        const char *tmp = getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/tarnwick-bench-XXXXXX";
        if (!mkdtemp(&path[0])) {
            abort();
        }
    }
    ~Dir()
    {
        const std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "could not remove %s\n", path.c_str());
        }
    }
};

const char kData[] = "{:score=>1200, :level=>3, :name=>\"player one\", :x=>100.5, :y=>200.25}\n";

void BM_ReplaceSmallFile(benchmark::State &state)
{
    Dir dir;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storefile_write_override(dir.path.c_str(), "data/save.txt", kData, sizeof kData - 1));
    }
}
BENCHMARK(BM_ReplaceSmallFile)->Unit(benchmark::kMicrosecond);

void BM_ReplaceSmallFileDurable(benchmark::State &state)
{
    Dir dir;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storefile_write_durable(dir.path.c_str(), "data/save.txt", kData, sizeof kData - 1));
    }
}
BENCHMARK(BM_ReplaceSmallFileDurable)->Unit(benchmark::kMicrosecond);

void BM_AppendSmall(benchmark::State &state)
{
    Dir dir;
    for (auto _ : state) {
        benchmark::DoNotOptimize(appendfile_write_override(dir.path.c_str(), "logs/x.txt", kData, sizeof kData - 1));
    }
}
BENCHMARK(BM_AppendSmall)->Unit(benchmark::kMicrosecond);

void BM_WriteBindingFromRuby(benchmark::State &state)
{
    Dir dir;
    g_engine.game_dir = &dir.path[0];
    mrb_state *mrb = mrb_open();
    ffi_init_file(mrb, mrb_define_module(mrb, "FFI"));
    mrb_load_string(mrb, "$f = FFI::File.new; $text = '" "{:score=>1200, :level=>3, :name=>\"player one\"}" "'");
    struct RProc *call = nullptr;
    {
        mrbc_context *cxt = mrbc_context_new(mrb);
        struct mrb_parser_state *p = mrb_parse_string(mrb, "$f.write('data/save.txt', $text)", cxt);
        call = mrb_generate_code(mrb, p);
        mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(mrb_top_run(mrb, call, mrb_top_self(mrb), 0));
    }
    mrb_close(mrb);
    g_engine.game_dir = nullptr;
}
BENCHMARK(BM_WriteBindingFromRuby)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
