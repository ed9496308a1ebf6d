# ctest: LABELS=asan
"""Hot reload in the running engine: editing app/main.rb while the game
runs, broken edits, errors raised at a reloaded file's top level, source
backups, and production builds, which watch nothing."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

OUT = "hotload_out.txt"

# A version of the main file that writes its name every `every` game ticks.
VERSION = """def tick args
  if args.tick_count %% %(every)d == 0
    args.kex.write_file "hotload_out.txt", "%(name)s #{Kernel.global_tick_count}"
  end
end
"""


def version(name, every=30, extra=""):
    return VERSION % {"name": name, "every": every} + extra


class LiveGame:
    """A running engine on a copy of a fixture game, with helpers to edit
    its files and wait for what the game writes. Output is drained in the
    background so a chatty game never blocks on a full pipe."""

    def __init__(self, case, fixture, args=(), out_dir=None, before_start=None):
        self.case = case
        self.inst = case.inst
        self.game = self.inst.add_game(fixture)
        if before_start:
            before_start(self.game)
        self.out_dir = out_dir or self.game
        self.proc = self.inst.start([self.game] + list(args))
        self.chunks = {"out": [], "err": []}
        self.readers = [threading.Thread(target=self._drain, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._drain, args=(self.proc.stderr, "err"), daemon=True)]
        for reader in self.readers:
            reader.start()
        case.addCleanup(self.stop)

    def _drain(self, stream, key):
        for chunk in iter(lambda: stream.read1(4096), b""):
            self.chunks[key].append(chunk)

    @property
    def stdout(self):
        return b"".join(self.chunks["out"]).decode("utf-8", "replace")

    @property
    def stderr(self):
        return b"".join(self.chunks["err"]).decode("utf-8", "replace")

    def path(self, rel, base=None):
        return os.path.join(base or self.game, rel)

    def read(self, rel, base=None):
        try:
            with open(self.path(rel, base), errors="replace") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def output(self):
        return self.read(OUT, self.out_dir)

    def write_source(self, rel, text, mtime=None):
        """Saves a file the way an editor's atomic save does (a new file
        renamed into place), optionally with a given modification time."""
        target = self.path(rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        temp = os.path.join(self.game, ".hotload-save.tmp")
        with open(temp, "w") as f:
            f.write(text)
        if mtime is not None:
            os.utime(temp, (mtime, mtime))
        os.replace(temp, target)

    def describe(self):
        return "--- stdout ---\n%s\n--- stderr ---\n%s" % (self.stdout[-6000:], self.stderr[-3000:])

    def wait_for(self, what, predicate, timeout=60):
        """Polls predicate until it gives a true value, which it returns.
        When the engine has ended, its last output is drained first and the
        condition checked once more, so output written just before the end
        still counts."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            if self.proc.poll() is not None:
                for reader in self.readers:
                    reader.join(timeout=10)
                value = predicate()
                if value:
                    return value
                self.case.fail("engine ended (%r) while waiting for %s\n%s" % (self.proc.returncode, what,
                                                                                 self.describe()))
            time.sleep(0.02)
        self.case.fail("timed out waiting for %s\n%s" % (what, self.describe()))

    def heartbeat(self):
        """The engine's global tick count as the fixture's heartbeat last
        wrote it (every 10 ticks, paused or not); -1 before the first."""
        text = self.read("heartbeat.txt", self.out_dir) or ""
        return int(text) if text.strip().lstrip("-").isdigit() else -1

    def wait_ticks(self, count, what="engine ticks"):
        """Waits until the engine has run at least count more ticks: the
        witness for checks that something does not happen."""
        start = self.heartbeat()
        self.wait_for("%d %s" % (count, what), lambda: self.heartbeat() >= start + count + 10)

    def wait_exit(self, timeout=60):
        """Waits for an engine that quits by itself; its exit status."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.case.fail("the engine did not quit by itself\n%s" % self.describe())
        return self.stop()

    def wait_output(self, prefix, timeout=60):
        """Waits until the game's output names the given version; returns
        the engine tick it carries."""
        def seen():
            text = self.output()
            if text and text.startswith(prefix + " "):
                return text
            return None
        text = self.wait_for("output %r" % prefix, seen, timeout)
        return int(text.split(" ", 1)[1])

    def last_tick(self):
        text = self.output() or ""
        parts = text.split(" ")
        return int(parts[1]) if len(parts) == 2 and parts[1].isdigit() else None

    def log_text(self, base=None):
        logs = os.path.join(base or self.inst.root, "logs")
        found = [f for f in os.listdir(logs) if f.endswith(".log")] if os.path.isdir(logs) else []
        if len(found) != 1:
            return ""
        with open(os.path.join(logs, found[0]), errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=60, base=None):
        return self.wait_for("log text %r" % text, lambda: text in self.log_text(base), timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for reader in self.readers:
            reader.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if not stream.closed:
                stream.close()
        return self.proc.returncode


# Ticks run at 60 Hz: the poll comes within 60 ticks of a save, the load at
# the next tick, and the new version writes within 30 more. The last output
# seen before the save can be up to 30 ticks old, and the test needs a few
# ticks to react.
WITHIN_THREE_SECONDS = 180


class EditMainWhileRunning(harness.GameTestCase):
    def test_edit_loads_new_code_and_backs_it_up(self):
        game = LiveGame(self, "hotload_edit")
        # Well after the first load, so the edit is queued at its first poll.
        game.wait_for("a later v1 line", lambda: (game.output() or "").startswith("v1 ") and game.last_tick() >= 90)
        before = game.last_tick()
        game.write_source("app/main.rb", version("v2"))
        after = game.wait_output("v2")
        self.assertLessEqual(after - before, WITHIN_THREE_SECONDS)

        backup = os.path.join(self.inst.root, "tmp", "src_backup")
        changes = game.read("src_backup_changes.txt", backup)
        lines = changes.split("\n")
        # One line for the file, naming its latest copy and the Unix time.
        self.assertEqual(len(lines), 1, changes)
        self.assertRegex(lines[0], r"^tmp/src_backup/src_backup_app_main\.rb, \d{10}, app/main\.rb$")
        self.assertEqual(game.read("src_backup_app_main.rb", backup), version("v2"))
        archived = sorted(os.listdir(os.path.join(backup, "archived")))
        self.assertTrue(all(re.match(r"^src_backup_app_main_\d{10}\.rb$", name) for name in archived), archived)
        # One copy per backup (the first load, the edit, and a retry when the
        # poll came too soon after the first load); within one second the
        # later copy replaces the earlier.
        self.assertIn(len(archived), (1, 2, 3))
        self.assertEqual(game.read(os.path.join("archived", archived[-1]), backup), version("v2"))
        page = game.read("src_backup_changes.html", backup)
        self.assertIn("<ul><li><a href='/src_backup_app_main.rb'>app/main.rb</a></li></ul>", page)
        self.assertIn("<title>Tarnwick Source Code Backup</title>", game.read("src_backup_index.html", backup))
        self.assertTrue(os.path.exists(os.path.join(backup, "src_backup.css")))
        game.stop()
        self.assertEqual(game.proc.returncode, 0, game.describe())

    def test_new_run_starts_an_empty_change_list(self):
        backup = os.path.join(self.inst.root, "tmp", "src_backup")
        os.makedirs(backup)
        with open(os.path.join(backup, "src_backup_changes.txt"), "w") as f:
            f.write("tmp/src_backup/src_backup_app_old.rb, 1600000000, app/old.rb")
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        changes = game.read("src_backup_changes.txt", backup)
        self.assertNotIn("app/old.rb", changes)
        self.assertRegex(changes, r"^tmp/src_backup/src_backup_app_main\.rb, \d{10}, app/main\.rb$")

    def test_broken_edit_is_reported_and_a_fix_resumes(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        game.write_source("app/main.rb", version("broken", every=1, extra="def oops\n  x = (\nend\n"))
        current = os.path.join(self.inst.root, "logs", "exceptions", "current.txt")
        text = game.wait_for("exception report",
                             lambda: "Failed to reload app/main.rb" in (game.read(current, "/") or "") and
                             game.read(current, "/"))
        self.assertIn("# RuntimeError: ** Failed to reload app/main.rb.", text)
        self.assertIn("syntax error", text)
        self.assertIn("\n\nGame State:\n", text)
        # current.txt is written first, the file named by the tick right after.
        game.wait_for("the export named by the tick",
                      lambda: any(re.match(r"^game_state_\d+\.txt$", name)
                                  for name in os.listdir(os.path.dirname(current))))
        game.wait_log("** Failed to reload app/main.rb.")

        # The broken file never ran, and the game is paused: nothing is
        # written while the engine runs on (the game wrote every 30 ticks).
        held = game.output()
        self.assertTrue(held.startswith("v1 "), held)
        game.wait_ticks(90)
        self.assertEqual(game.output(), held)

        game.write_source("app/main.rb", version("v2"))
        game.wait_output("v2")

    def test_error_at_top_level_of_reloaded_file_pauses_and_exports(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        game.write_source("app/main.rb", version("v2", every=1, extra='raise "boom at the top level"\n'))
        current = os.path.join(self.inst.root, "logs", "exceptions", "current.txt")
        text = game.wait_for("exception report",
                             lambda: "boom at the top level" in (game.read(current, "/") or "") and
                             game.read(current, "/"))
        self.assertIn("RuntimeError: boom at the top level", text)
        self.assertIn("app/main.rb:6", text)
        game.wait_log("Game state and exception will be written to")
        log = game.log_text()
        found = re.search(r"written to (logs/exceptions/game_state_\d+\.txt) and logs/exceptions/current\.txt\.",
                          log)
        self.assertTrue(found, log[-3000:])
        self.assertEqual(game.read(found.group(1), self.inst.root), text)

        # The round ended with an exception, so the game stays paused: the
        # new tick (defined before the raise, writing every tick) never runs.
        game.wait_ticks(90)
        self.assertTrue(game.output().startswith("v1 "), game.output())

        game.write_source("app/main.rb", version("v3"))
        game.wait_output("v3")
        game.stop()
        self.assertEqual(game.proc.returncode, 0, game.describe())
        # The native side handed the exception over instead of leaving it pending.
        self.assertNotIn("boom at the top level", game.stderr)

    def test_files_after_a_raising_file_still_load(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        game.write_source("app/raises.rb", 'raise "raised by the first file"\n')
        game.write_source("app/after.rb", '$kex.write_file "after_loaded.txt", "yes"\n')
        # Both are required while the main file loads, so one round loads them in order.
        game.write_source("app/main.rb", 'require "app/raises.rb"\nrequire "app/after.rb"\n' + version("v2"))
        game.wait_for("the second file", lambda: game.read("after_loaded.txt") == "yes")
        game.wait_log("raised by the first file")
        # The export is logged after the report; wait for it rather than
        # reading the output at once.
        game.wait_log("Game state and exception will be written to")


class MainFileAppearsLater(harness.GameTestCase):
    def test_missing_empty_or_directory_main_is_reported_once_then_loaded(self):
        def missing(path):
            pass

        def empty(path):
            open(os.path.join(path, "app", "main.rb"), "w").close()

        def blank(path):
            with open(os.path.join(path, "app", "main.rb"), "w") as f:
                f.write("  \n\n")

        def directory(path):
            os.makedirs(os.path.join(path, "app", "main.rb"))

        cases = [(missing, "app/main.rb is missing"), (empty, "app/main.rb is empty"),
                 (blank, "app/main.rb is empty"), (directory, "app/main.rb is a directory, not a file")]
        for prepare, problem in cases:
            with self.subTest(problem=prepare.__name__):
                self.inst = self.installation()
                game = LiveGame(self, "main_later", before_start=prepare)
                game.wait_log(problem)
                main = game.path("app/main.rb")
                if os.path.isdir(main):
                    os.rmdir(main)
                game.write_source("app/main.rb", version("v1", every=1))
                game.wait_output("v1")
                game.stop()
                self.assertEqual(game.proc.returncode, 0, game.describe())
                log = game.log_text()
                self.assertEqual(log.count(problem), 1, log[-3000:])
                self.assertIn("app/main.rb is there now; loading it.", log)


class BackupFailure(harness.GameTestCase):
    def test_game_loads_when_backups_cannot_be_written(self):
        # "tmp" is a file, so nothing can be written under tmp/src_backup.
        self.inst.write("tmp", "not a folder")
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        game.wait_log("The source backup of app/main.rb could not be written; loading the file all the same.")
        game.write_source("app/main.rb", version("v2"))
        game.wait_output("v2")
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")))


class ErrorAtTopLevelDuringFirstLoad(harness.GameTestCase):
    def test_raised_at_first_tick_then_fixed(self):
        def broken_main(path):
            with open(os.path.join(path, "app", "main.rb"), "w") as f:
                f.write(version("v1", every=1, extra='raise "boom while loading"\n'))
        game = LiveGame(self, "hotload_edit", before_start=broken_main)
        current = os.path.join(self.inst.root, "logs", "exceptions", "current.txt")
        text = game.wait_for("exception report",
                             lambda: "boom while loading" in (game.read(current, "/") or "") and
                             game.read(current, "/"))
        self.assertIn("** Failed to reload app/main.rb.", text)
        # current.txt is written first, the file named by the tick right after.
        named = os.path.join(self.inst.root, "logs", "exceptions", "game_state_0.txt")
        game.wait_for("the export named by the tick", lambda: os.path.exists(named))
        # Paused after its first tick; fixing the file resumes it.
        game.write_source("app/main.rb", version("v2"))
        game.wait_output("v2")


class BootFailure(harness.GameTestCase):
    def test_fixing_the_code_resumes_a_game_paused_by_boot(self):
        def failing_boot(path):
            with open(os.path.join(path, "app", "main.rb"), "w") as f:
                f.write(version("v1", every=1, extra='def boot args\n  raise "boot failed"\nend\n'))
        game = LiveGame(self, "hotload_edit", before_start=failing_boot)
        game.wait_log("boot failed")
        self.assertIsNone(game.output())
        # Paused before its first tick; the fixed file is still picked up.
        game.write_source("app/main.rb", version("v2"))
        game.wait_output("v2")


class EngineSources(harness.GameTestCase):
    def test_engine_sources_are_watched_in_engine_development(self):
        self.inst.write("tarn/top_level.rb", "# the engine's sources are present as files\n")
        game = LiveGame(self, "hotload_engine_dev")
        game.wait_for("watched list", lambda: "watched: " in game.stdout)
        self.assertIn("watched: 70 tarn/docs.rb tarn/runtime/benchmark.rb repl.rb", game.stdout)
        self.inst.write("tarn/runtime/benchmark.rb", "$engine_file_reloaded = true\n")
        game.wait_for("engine file reload", lambda: "engine file reloaded" in game.stdout)
        # The game quits by itself: wait for that rather than stop it.
        self.assertEqual(game.wait_exit(), 0, game.describe())


class Production(harness.GameTestCase):
    def test_no_polling_and_no_mailbox(self):
        def mark(path):
            with open(os.path.join(path, "metadata", "TARNWICK_PRODUCTION_BUILD"), "w") as f:
                f.write("1")
        pref = os.path.join(self.inst.xdg_data_home, "Hotload")
        game = LiveGame(self, "hotload_edit", before_start=mark, out_dir=pref)
        game.wait_output("v1")
        game.write_source("app/main.rb", version("v2", every=1))
        game.write_source("app/mailbox.rb", '$kex.write_file "mailbox_ran.txt", "yes"\n')
        # Three poll periods go by without any reload.
        game.wait_ticks(200)
        self.assertTrue(game.output().startswith("v1 "), game.output())
        self.assertIsNone(game.read("mailbox_ran.txt", pref))
        self.assertIn("$kex.write_file", game.read("app/mailbox.rb"))
        self.assertFalse(os.path.exists(game.path("app/mailbox-processed")))
        # Backups are off too: only the static pages exist.
        backup = os.path.join(pref, "tmp", "src_backup")
        names = sorted(os.listdir(backup)) if os.path.isdir(backup) else []
        self.assertFalse([n for n in names if n.startswith("src_backup_app")], names)


if __name__ == "__main__":
    harness.main()
