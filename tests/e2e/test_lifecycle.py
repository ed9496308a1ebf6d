# ctest: LABELS=asan
"""Process lifecycle: start-up failures, the game directory rule, ticking,
quitting, signals and the production write directory."""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


def first_tick(result):
    return "first tick" in result.stdout


def message_box_shown(x):
    """Whether the display shows the start-up failure's message box (a
    window of that title; xdotool does not match its UTF-8 name)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=x.display),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    return b'"Startup failure!"' in tree.stdout


class StartupFailures(harness.GameTestCase):
    def test_missing_game_directory(self):
        missing = os.path.join(self.inst.root, "no-such-game")
        result = self.inst.run([missing], timeout=20)
        self.assertExit(result, 1)
        self.assertIn("\n\nStartup failure!:\n", result.stderr)
        self.assertIn("Couldn't mount '%s' directory: " % missing, result.stderr)
        # The reason from the file system follows the path.
        line = [l for l in result.stderr.splitlines() if l.startswith("Couldn't mount")][0]
        self.assertGreater(len(line), len("Couldn't mount '%s' directory: " % missing))
        self.assertNotIn("Error: signal", result.stderr)

    def test_long_message_is_cut_to_255(self):
        missing = os.path.join(self.inst.root, "x" * 300)
        result = self.inst.run([missing], timeout=20)
        self.assertExit(result, 1)
        message = result.stderr.split("Startup failure!:\n", 1)[1].split("\n", 1)[0]
        self.assertEqual(len(message), 255)
        self.assertTrue(message.startswith("Couldn't mount '"))

    def test_failures_before_the_file_system_is_up_end_cleanly(self):
        # These fail before PhysicsFS exists; the message box is skipped
        # (no display), and nothing may crash on the way out.
        cases = [
            (["--eval", "x.rb"], {}, "The game directory must be provided as the first argument to ./tarnwick "
                                     "if you want to use --eval."),
            (["--test", "x.rb"], {}, "The game directory must be provided as the first argument to ./tarnwick "
                                     "if you want to use --test."),
            (["--test"], {}, "if you want to use --test."),
            ([], {"SDL_VIDEODRIVER": "nosuchdriver"}, "SDL_Init(SDL_INIT_VIDEO) failed: "),
            # A display variable with the dummy driver: still no message box.
            (["--eval"], {"DISPLAY": ":4242"}, "if you want to use --eval."),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                inst = self.installation()
                inst.extra_env.update(env)
                result = inst.run(args, timeout=20)
                self.assertExit(result, 1)
                self.assertIn("Startup failure!:\n", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Error: signal", result.stderr)

    def test_sigterm_ends_a_failed_start_up_while_its_message_box_waits(self):
        # On a display the failure is also shown in a message box, which
        # waits for a click; SIGTERM must still end the process (status 1,
        # as any failed start-up). The first failure comes after SDL's
        # video start-up (its signal handlers only queue a quit event), the
        # second before it.
        cases = [(["no-such-game"], "Couldn't mount 'no-such-game' directory: "),
                 (["--eval", "x.rb"], "if you want to use --eval.")]
        for args, message in cases:
            with self.subTest(args=args):
                x = self.x_display()
                self.inst = self.installation()
                self.inst.x_display = x
                engine = harness.DrainedEngine(self, args)
                deadline = time.monotonic() + 60
                while not message_box_shown(x):
                    self.assertIsNone(engine.proc.poll(), "ended before showing its message box: %r" % engine.output)
                    self.assertLess(time.monotonic(), deadline, "no message box: %r" % engine.output)
                    time.sleep(0.05)
                engine.proc.send_signal(signal.SIGTERM)
                try:
                    status = engine.proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    self.fail("SIGTERM did not end the process while its message box waited")
                # The box goes with it (SDL shows it from a child process).
                while message_box_shown(x):
                    self.assertLess(time.monotonic(), deadline + 60, "the message box outlived the process")
                    time.sleep(0.05)
                for reader in engine.readers:
                    reader.join()
                engine.proc.stdout.close()
                engine.proc.stderr.close()
                self.assertEqual(status, 1, engine.output)
                self.assertIn(message, engine.output["stderr"].decode())


class GameDirectory(harness.GameTestCase):
    def test_mygame_beside_executable(self):
        self.inst.add_game("idle")
        result = self.inst.run([], term_when=first_tick, timeout=30)
        self.assertExit(result, 0)
        self.assertIn("Game Dir: %s/mygame" % self.inst.root, result.log_text("idle.log"))

    def test_app_in_installation_directory(self):
        self.inst.add_game("idle", dest="app_game")
        shutil.copytree(os.path.join(self.inst.root, "app_game", "app"), os.path.join(self.inst.root, "app"))
        self.inst.add_game("idle")  # a mygame folder too: "app" takes precedence
        result = self.inst.run([], term_when=first_tick, timeout=30)
        self.assertExit(result, 0)
        logs = os.listdir(os.path.join(self.inst.root, "logs"))
        log = [l for l in logs if l.endswith(".log")][0]
        self.assertIn("Game Dir: (null)", result.log_text(log))


class Ticking(harness.GameTestCase):
    def test_request_quit_after_180_ticks(self):
        game = self.inst.add_game("tick_count")
        result = self.inst.run([game], timeout=40)
        self.assertExit(result, 0)
        self.assertIn("ticks: 180", result.stdout)
        # 180 ticks at 60 a second, plus start-up and shutdown.
        self.assertGreater(result.elapsed, 2.5)
        log = result.log_text("tickcount.log")
        self.assertIn("Logging shutting down", log)

    def test_exception_in_tick_is_reported_and_ticks_go_on(self):
        game = self.inst.add_game("tick_exception")
        result = self.inst.run([game], timeout=30)
        self.assertExit(result, 0)
        self.assertIn("boom at tick five", result.stdout + result.stderr)
        self.assertIn("still ticking at 30", result.stdout)

    def test_reload_queue_source_error_and_bytecode(self):
        game = self.inst.add_game("reload_queue")
        subprocess.check_call(["mrbc", "-o", os.path.join(game, "app", "compiled.RBC"),
                               os.path.join(game, "app", "compiled.rb.src")])
        result = self.inst.run([game], timeout=30)
        self.assertExit(result, 0)
        self.assertIn("* Failed to reload app/broken.rb\nline ", result.stderr)
        self.assertIn("broken loaded: nil", result.stdout)
        self.assertIn("compiled loaded: :yes", result.stdout)


class Signals(harness.GameTestCase):
    def test_sigterm_and_sigint_end_with_status_0_and_log_is_complete(self):
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop.name):
                inst = self.installation()
                game = inst.add_game("idle")
                result = inst.run([game], term_when=first_tick, stop_signal=stop, timeout=30)
                self.assertExit(result, 0)
                text = result.log_text("idle.log")
                self.assertTrue(text.rstrip().endswith("Logging shutting down"), text[-500:])

    def test_signals_during_a_quit_already_under_way_are_ignored(self):
        # SDL_Quit gives SIGTERM its default action back shortly before the
        # process exits; a signal then must not kill a quitting engine.
        game = self.inst.add_game("quit_soon")
        proc = self.inst.start([game])
        sent = 0
        try:
            out = b""
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                if sent or os.path.exists(os.path.join(self.inst.root, "logs", "quitsoon.log")):
                    try:
                        proc.send_signal(signal.SIGTERM if sent % 2 == 0 else signal.SIGINT)
                        sent += 1
                    except ProcessLookupError:
                        break
                time.sleep(0.0005)
            out, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertGreater(sent, 0)
        self.assertEqual(proc.returncode, 0, (sent, err[-2000:]))

    def test_sigsegv_prints_backtrace(self):
        game = self.inst.add_game("idle")
        result = self.inst.run([game], term_when=first_tick, stop_signal=signal.SIGSEGV, timeout=30)
        self.assertExit(result, 1)
        self.assertIn("Error: signal 11:\n", result.stderr)
        frames = result.stderr.split("Error: signal 11:\n", 1)[1].strip().splitlines()
        self.assertGreaterEqual(len(frames), 1)
        self.assertLessEqual(len(frames), 10)


class EndlessTick(harness.GameTestCase):
    def test_quit_request_ends_a_tick_that_never_returns(self):
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop.name):
                inst = self.installation()
                game = inst.add_game("endless_tick")
                looping = os.path.join(game, "looping.txt")
                result = inst.run([game], term_when=lambda r: os.path.exists(looping), stop_signal=stop,
                                  timeout=60)
                self.assertExit(result, 1)
                log = result.log_text("endless.log")
                self.assertIn("The simulation tick did not return within 5 seconds of the quit request", log)
                # What was logged before, still held by the stuck tick, reached the file.
                self.assertIn("entering an endless loop", log)
                self.assertTrue(log.rstrip().endswith("Logging shutting down"), log[-500:])
                self.assertNotIn("Error: signal", result.stderr)


class Production(harness.GameTestCase):
    def run_with_marker(self, content):
        game = self.inst.add_game("tick_count")
        with open(os.path.join(game, "metadata", "TARNWICK_PRODUCTION_BUILD"), "w") as f:
            f.write(content)
        return self.inst.run([game], timeout=40)

    def test_non_empty_marker_moves_log_to_preference_directory(self):
        result = self.run_with_marker("1")
        self.assertExit(result, 0)
        pref_log = os.path.join(self.inst.xdg_data_home, "Tick Count", "logs", "tickcount.log")
        self.assertTrue(os.path.exists(pref_log), os.listdir(self.inst.xdg_data_home))
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "tickcount.log")))
        with open(pref_log) as f:
            self.assertIn("Production Build: yes", f.read())

    def test_empty_marker_keeps_development(self):
        result = self.run_with_marker("")
        self.assertExit(result, 0)
        self.assertIn("Production Build: no", result.log_text("tickcount.log"))


if __name__ == "__main__":
    harness.main()
