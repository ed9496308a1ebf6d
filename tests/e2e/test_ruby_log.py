# ctest: LABELS=asan
"""The Ruby logger and the method tracer: the table inside the engine, and
what reaches logs/log.txt, logs/trace.txt and their size cap."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class RubyLog(harness.GameTestCase):
    def test_table_and_files(self):
        self.inst.add_game("ruby_log")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.read("logs/log.txt", base=self.inst.root)
        self.assertIn("* INFO: ready\n", log)
        self.assertIn("* INFO: a [\"b\"]\n", log)
        self.assertIn("* INFO: a\n  #+BEGIN:\n  b\n  c\n  #+END:\n", log)
        self.assertIn("\x1b[31mred text\n\x1b[0m", log)
        self.assertIn("last line of the table\n", log)
        # The reload at tick 3 removed the tracing and reset the file.
        trace = result.read("logs/trace.txt", base=self.inst.root)
        self.assertEqual(trace, "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will "
                                "be populated with invocation information.\n")

    def test_trace_file_records_calls(self):
        game = self.inst.add_game("ruby_log")
        # Without the reload, nothing resets the trace file.
        with open(os.path.join(game, "app", "main.rb")) as f:
            text = f.read()
        with open(os.path.join(game, "app", "main.rb"), "w") as f:
            f.write(text.replace('$kex.reload_if_needed "app/extra.rb", true', ''))
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        trace = result.read("logs/trace.txt", base=self.inst.root)
        self.assertIn("Tracing outer on Worker.", trace)
        self.assertIn("\n  outer(5)", trace)
        self.assertIn("\n          inner(5)", trace)
        self.assertIn("ms success: inner", trace)
        self.assertRegex(trace, r"!!! \d+(\.\d+)?ms success: slow")
        self.assertIn("failed: broken", trace)
        self.assertIn("ArgumentError: worker broke", trace)
        self.assertRegex(trace, r"Worker#slow: [\d.]+/1 [\d.]+ms min, [\d.]+ms avg, [\d.]+ms max")

    def test_log_file_is_moved_aside_past_its_cap(self):
        game = self.inst.add_game("idle")
        self.inst.write("mygame/app/main.rb",
                        "def tick args\n"
                        "  log 'x' * 99 if args.tick_count < 100\n"
                        "  $kex.request_quit if args.tick_count == 100\n"
                        "end\n")
        result = self.inst.run(["--set", "log.ruby_file_max_bytes", "1000"], timeout=60)
        self.assertExit(result, 0)
        self.assertTrue(result.exists("logs/log.txt.1", base=self.inst.root), result.describe())
        current = result.read("logs/log.txt", base=self.inst.root)
        older = result.read("logs/log.txt.1", base=self.inst.root)
        # Each line is 100 bytes: a file is moved aside once it holds 1000.
        self.assertEqual(len(older), 1000)
        self.assertLessEqual(len(current), 1000)
        self.assertEqual(len(current) % 100, 0)

    def test_unwritable_log_copies_do_not_stop_the_game(self):
        # A folder where each file should be makes every append fail, as a
        # read-only installation or a full disk does.
        self.inst.add_game("idle")
        for name in ("puts.txt", "log.txt", "trace.txt"):
            os.makedirs(os.path.join(self.inst.root, "logs", name), exist_ok=True)
        self.inst.write("mygame/app/main.rb",
                        "class Worker\n  def work\n    1\n  end\nend\n"
                        "def tick args\n"
                        "  if args.tick_count == 0\n"
                        "    trace! Worker\n"
                        "    Worker.new.work\n"
                        "  end\n"
                        "  puts \"puts line #{args.tick_count}\" if args.tick_count < 3\n"
                        "  log \"log line #{args.tick_count}\" if args.tick_count < 3\n"
                        "  $kex.request_quit if args.tick_count == 5\n"
                        "end\n")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        engine_log = result.log_text()
        for tick in range(3):
            self.assertIn("puts line %d" % tick, engine_log)
        self.assertNotIn("EXCEPTION", engine_log)
        for name in ("puts.txt", "log.txt"):
            self.assertEqual(engine_log.count("logs/%s cannot be written" % name), 1, result.describe())


if __name__ == "__main__":
    harness.main()
