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


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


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

    def test_long_message_is_cut_to_255(self):
        missing = os.path.join(self.inst.root, "x" * 300)
        result = self.inst.run([missing], timeout=20)
        self.assertExit(result, 1)
        message = result.stderr.split("Startup failure!:\n", 1)[1].split("\n", 1)[0]
        self.assertEqual(len(message), 255)
        self.assertTrue(message.startswith("Couldn't mount '"))

    def test_eval_before_game_directory(self):
        result = self.inst.run(["--eval", "x.rb"], timeout=20)
        self.assertExit(result, 1)
        self.assertIn("The game directory must be provided as the first argument to ./tarnwick if you want to use --eval.",
                      result.stderr)


class GameDirectory(harness.GameTestCase):
    def test_mygame_beside_executable(self):
        self.inst.add_game("idle")
        result = self.inst.run([], term_after=3, timeout=20)
        self.assertExit(result, 0)
        self.assertIn("Game Dir: %s/mygame" % self.inst.root, result.log_text("idle.log"))

    def test_app_in_installation_directory(self):
        self.inst.add_game("idle", dest="app_game")
        shutil.copytree(os.path.join(self.inst.root, "app_game", "app"), os.path.join(self.inst.root, "app"))
        self.inst.add_game("idle")  # a mygame folder too: "app" takes precedence
        result = self.inst.run([], term_after=3, timeout=20)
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
    def test_sigterm_ends_with_status_0_and_log_is_complete(self):
        game = self.inst.add_game("idle")
        proc = self.inst.start([game])
        log = os.path.join(self.inst.root, "logs", "idle.log")
        out = b""
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(log), 15))
            time.sleep(1.0)
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=15)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b"first tick", out)
        with open(log) as f:
            text = f.read()
        self.assertTrue(text.rstrip().endswith("Logging shutting down"), text[-500:])

    def test_sigsegv_prints_backtrace(self):
        game = self.inst.add_game("idle")
        proc = self.inst.start([game])
        try:
            time.sleep(1.5)
            proc.send_signal(signal.SIGSEGV)
            out, err = proc.communicate(timeout=15)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 1)
        text = err.decode("utf-8", "replace")
        self.assertIn("Error: signal 11:\n", text)
        frames = text.split("Error: signal 11:\n", 1)[1].strip().splitlines()
        self.assertGreaterEqual(len(frames), 1)
        self.assertLessEqual(len(frames), 10)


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
