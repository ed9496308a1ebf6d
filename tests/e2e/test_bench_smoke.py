# ctest: LABELS=asan TIMEOUT=90
"""Smoke run of the draw benchmark: Tarnwick scenes from bench/scenes at
N=100 for a few seconds, headless, read by the benchmark runner's own
parser. Catches scenes that no longer run and a tick-timing line the runner
can no longer read; measures nothing."""
import concurrent.futures
import math
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.normpath(os.path.join(HERE, "..", "..", "bench"))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, BENCH)
import harness  # noqa: E402
import bench  # noqa: E402

class BenchSmoke(harness.GameTestCase):
    def scene_run(self, inst, scene, timing):
        game = os.path.join(inst.root, "scene")
        bench.copy_scene("tarnwick", scene, game)
        args = [game, "--n", "100"]
        if timing:
            # Two timing lines (one a second) once the scene runs.
            args += ["--set", "engine.tick_timing", "true"]
            ran = lambda r: r.stdout.count("Tick timing:") >= 2
        else:
            # As long, counted by the seconds the engine reports at spam level.
            args += ["--set", "log.level", "spam"]
            ran = lambda r: "Marked app/main.rb for reload." in r.stdout and r.engine_seconds() >= 3
        return inst.run(args, timeout=60, game_dir=game, term_when=ran)

    def test_scenes_run_and_report_their_timing(self):
        # scene, timing cvar on, whether the walk hands its primitives to Ruby
        cases = [
            ("moving_sprites", True, False),  # sprite Hashes: packed natively
            ("attr_sprites", True, False),    # attr_sprite objects: read by their instance variables
            ("labels", True, False),          # plain label Hashes: read natively
            ("million_objects", True, False), # here 100 objects, the scene's own sprite Hashes
            ("static_sprites", False, None),  # cvar off: no timing line at all
            ("tiny_moving_sprites", True, False),
            ("tiny_static_sprites", True, False),
            ("tiny_labels", True, False),     # label Hashes with a size_enum
        ]
        installs = [self.inst] + [self.installation() for _ in cases[1:]]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(lambda c, inst: self.scene_run(inst, c[0], c[1]), cases, installs))
        for (scene, timing, via_ruby), result in zip(cases, runs):
            with self.subTest(scene=scene):
                self.assertExit(result, 0)
                self.assertFalse(result.exists("logs/exceptions/current.txt", base=result.install.root),
                                 result.describe())
                reports = [r for r in map(bench.parse_tarnwick_line, result.stdout.splitlines()) if r]
                if not timing:
                    self.assertEqual(reports, [], result.describe())
                    self.assertNotIn("Tick timing:", result.stdout)
                    continue
                self.assertTrue(reports, "no timing line the runner can read\n" + result.describe())
                for r in reports:
                    self.assertGreater(r["ticks"], 0)
                    self.assertGreaterEqual(r["seconds"], 1.0)
                    for key in ("tick", "sdl_tick", "walk", "walk_ruby", "walk_native", "gc"):
                        self.assertTrue(math.isfinite(r[key]) and r[key] >= 0, (key, r))
                    # Presents are counted, those of a new tick among them.
                    self.assertLessEqual(r["new_tick"], r["presents"], r)
                    # The parts are measured inside the whole.
                    self.assertLessEqual(r["sdl_tick"] + r["walk"], r["tick"] + 0.002, r)
                    self.assertAlmostEqual(r["walk_ruby"] + r["walk_native"], r["walk"], delta=0.002)
                    if via_ruby:
                        self.assertGreater(r["walk_ruby"], 0.0, r)
                    else:
                        # The sprites themselves never go through Ruby; an
                        # engine notice (a slow-tick warning on a loaded
                        # machine) may add a label or two to the reserved
                        # collection, far below one Ruby call per sprite.
                        self.assertLess(r["walk_ruby"], 0.02, r)
                summary = bench.summarize_tarnwick(reports)
                self.assertGreater(summary["updates_per_s"], 0.0)
                self.assertIsNotNone(summary["fps"])
                # The runner's start-up mark.
                self.assertIn(bench.FIRST_FRAME, result.stdout)

    def test_thread_cpu_times_are_read_and_grouped(self):
        # The runner's CPU table reads /proc/<pid>/task/*: this process's
        # own threads, one of them busy while the readings are taken.
        stop = threading.Event()

        def spin():
            while not stop.is_set():
                pass

        spinner = threading.Thread(target=spin, name="spinner")
        start = bench.thread_cpu_ns(os.getpid())
        spinner.start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            end = bench.thread_cpu_ns(os.getpid())
            groups = bench.cpu_by_group(os.getpid(), start, end)
            if groups["other"] > 0:
                break
            time.sleep(0.05)
        stop.set()
        spinner.join()
        self.assertIn(os.getpid(), start)
        self.assertGreater(groups["other"], 0, groups)
        self.assertGreaterEqual(groups["main"], 0)
        self.assertEqual(groups["sim"], 0)
        self.assertEqual(groups["raster"], 0)
        cases = [(1, 1, "tarnwick", "main"), (1, 2, "simulation", "sim"), (1, 3, "llvmpipe-7", "raster"),
                 (1, 4, "janitor", "other"), (1, 5, "love", "other")]
        for pid, tid, name, group in cases:
            self.assertEqual(bench.thread_group(pid, tid, name), group, (tid, name))


if __name__ == "__main__":
    harness.main()
