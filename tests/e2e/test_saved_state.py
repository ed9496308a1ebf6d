# ctest: LABELS=asan
"""Saved state: the serialization table inside the engine, the files it
writes, and writes that fail or are killed midway."""
import os
import re
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

OLD_STATE = "{:entity_id=>1, :entity_keys_by_ref=>{}, :marker=>\"old\"}"


class SavedState(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("saved_state")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result, "logs/puts.txt")
        state = result.read("game_state.txt")
        # save_state writes the same text to a copy named by the Unix time
        # (the table saves twice, a second apart or not).
        copies = [f for f in os.listdir(game) if re.fullmatch(r"game_state_\d+\.txt", f)]
        self.assertIn(len(copies), (1, 2), os.listdir(game))
        self.assertEqual(result.read(max(copies)), state)
        self.assertTrue(state.startswith("{:entity_id=>"), state)
        self.assertIn(":score=>[1, 2]", state)
        self.assertFalse(state.endswith("\n"))
        # Refused saves leave nothing behind, and the code in refused texts never ran.
        for name in ("cycle.txt", "object.txt", "pwned.txt", "pwned2.txt"):
            self.assertFalse(result.exists(name), name)
        self.assertEqual([f for f in os.listdir(game) if ".tmp-" in f], [])


class StateCopies(harness.GameTestCase):
    """save_state keeps the newest time-stamped copies up to the cvar
    save_state.copies (20 by default) and deletes the oldest."""

    OLD_STAMPS = [1700000000 + 60 * i for i in range(25)]
    # Names that only look like copies, and a copy in a sub-folder: never touched.
    OTHERS = ["game_state_abc.txt", "game_state_.txt", "game_state_12.txt.bak", "my_game_state_5.txt",
              "game_state_1e5.txt", "saves/game_state_1600000000.txt"]

    def run_game(self, args=()):
        game = self.inst.add_game("saved_state_copies")
        for stamp in self.OLD_STAMPS:
            self.inst.write("mygame/game_state_%d.txt" % stamp, "{:old=>%d}" % stamp)
        for name in self.OTHERS:
            self.inst.write("mygame/" + name, "other")
        result = self.inst.run(list(args), timeout=60)
        self.assertExit(result, 0)
        copies = sorted(int(f[len("game_state_"):-len(".txt")]) for f in os.listdir(game)
                        if re.fullmatch(r"game_state_\d+\.txt", f))
        for name in self.OTHERS:
            self.assertTrue(os.path.exists(os.path.join(game, name)), name)
        self.assertIn(":marker=>\"saved\"", result.read("game_state.txt"))
        return result, copies

    def test_the_newest_twenty_are_kept(self):
        result, copies = self.run_game()
        self.assertIn("copies kept: 20", result.stdout)
        new = [c for c in copies if c not in self.OLD_STAMPS]
        # Three saves in one tick: one copy, or two across a second's end.
        self.assertIn(len(new), (1, 2), copies)
        self.assertEqual(copies, self.OLD_STAMPS[-(20 - len(new)):] + new)
        self.assertEqual(result.read("game_state_%d.txt" % new[-1]), result.read("game_state.txt"))

    def test_the_cvar_sets_how_many(self):
        result, copies = self.run_game(["--set", "save_state.copies", "3"])
        self.assertIn("copies kept: 3", result.stdout)
        new = [c for c in copies if c not in self.OLD_STAMPS]
        self.assertIn(len(new), (1, 2), copies)
        self.assertEqual(copies, self.OLD_STAMPS[-(3 - len(new)):] + new)

    def test_zero_writes_no_copy(self):
        result, copies = self.run_game(["--set", "save_state.copies", "0"])
        self.assertIn("copies kept: 0", result.stdout)
        # The copies of earlier runs are left as they are.
        self.assertEqual(copies, self.OLD_STAMPS)


class StateWrites(harness.GameTestCase):
    """The saved_state_write game saves a state of about 300 KB over an
    existing game_state.txt; a file-size limit makes that write fail."""

    def run_limited(self, limit=None, ignore_xfsz=False, again=False):
        """again: run the game already installed, as it was left."""
        if again:
            game = os.path.join(self.inst.root, "mygame")
        else:
            game = self.inst.add_game("saved_state_write")
            self.inst.write("mygame/game_state.txt", OLD_STATE)

        def setup():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore_xfsz else signal.SIG_DFL)
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        proc = subprocess.Popen([self.inst.executable], cwd=self.inst.root, env=self.inst.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=setup, restore_signals=False, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            self.fail("engine timed out\n" + err.decode("utf-8", "replace"))
        return game, proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def read_state(self, game):
        with open(os.path.join(game, "game_state.txt")) as f:
            return f.read()

    def test_write_replaces_the_file(self):
        game, status, out, err = self.run_limited()
        self.assertEqual(status, 0, err)
        self.assertIn("saved 300", out)
        state = self.read_state(game)
        self.assertIn(":marker=>\"new\"", state)
        self.assertGreater(len(state), 300000)

    def test_killed_write_keeps_the_old_file(self):
        # The default action of SIGXFSZ ends the process in the middle of
        # writing the new text.
        game, status, out, err = self.run_limited(limit=100000)
        self.assertEqual(status, -signal.SIGXFSZ, out + err)
        self.assertNotIn("saved 300", out)
        self.assertEqual(self.read_state(game), OLD_STATE)
        # The new text was going to a temporary file beside it when the
        # process died.
        partial = [f for f in os.listdir(game) if f.startswith("game_state.txt.tmp-")]
        self.assertEqual(len(partial), 1, os.listdir(game))

    def test_the_next_run_deletes_what_a_killed_write_left(self):
        game, status, out, err = self.run_limited(limit=100000)
        self.assertEqual(status, -signal.SIGXFSZ, out + err)
        partial = [f for f in os.listdir(game) if f.startswith("game_state.txt.tmp-")]
        self.assertEqual(len(partial), 1, os.listdir(game))
        # One more, of a file this game never writes, in a sub-folder: only
        # the start-up sweep finds it. And one of a process that still runs.
        dead = re.fullmatch(r"game_state\.txt\.tmp-(\d+)-\d+", partial[0]).group(1)
        self.inst.write("mygame/data/level.txt.tmp-%s-4" % dead, "partial")
        self.inst.write("mygame/data/level.txt.tmp-1-4", "partial")

        game, status, out, err = self.run_limited(again=True)
        self.assertEqual(status, 0, err)
        self.assertIn("saved 300", out)
        self.assertIn("Removed 2 temporary files that interrupted writes left in ", out)
        self.assertEqual([f for f in os.listdir(game) if ".tmp-" in f], [])
        self.assertEqual(os.listdir(os.path.join(game, "data")), ["level.txt.tmp-1-4"])
        self.assertIn(":marker=>\"new\"", self.read_state(game))

    def test_failed_write_is_reported_and_keeps_the_old_file(self):
        game, status, out, err = self.run_limited(limit=100000, ignore_xfsz=True)
        self.assertEqual(status, 0, err)
        self.assertIn("save failed: * ERROR:\nThe state could not be written to game_state.txt; "
                      "the file system refused the write.\nThe previous game_state.txt, if any, is unchanged.\n", out)
        self.assertEqual(self.read_state(game), OLD_STATE)
        self.assertEqual([f for f in os.listdir(game) if ".tmp-" in f], [])
        # The reason, as the file system gave it.
        self.assertIn("** REASON:\nCouldn't write ", out)
        self.assertIn("game_state.txt: File too large\n", out)


class StartUpSweep(harness.GameTestCase):
    def test_every_folder_the_engine_writes_is_swept(self):
        self.inst.add_game("quit_soon")
        ended = subprocess.Popen(["true"])
        ended.wait()
        dead, alive = ended.pid, os.getpid()
        # (file, kept): temporaries of interrupted writes in every folder
        # the engine writes whole files into, under the game and beside the
        # engine; a running process's own; and folders the engine never
        # writes into.
        files = [
            ("mygame/game_state.txt.tmp-%d-1" % dead, False),
            ("logs/exceptions/current.txt.tmp-%d-2" % dead, False),
            ("logs/console_history.txt.tmp-%d-3" % dead, False),
            ("tmp/src_backup/src_backup_changes.txt.tmp-%d-4" % dead, False),
            ("tmp/src_backup/archived/src_backup_app_main_1.rb.tmp-%d-5" % dead, False),
            ("tmp/ios/Info.txt.tmp-%d-6" % dead, False),
            ("docs/docs.html.tmp-%d-7" % dead, False),
            ("notes.txt.tmp-%d-8" % dead, False),
            ("logs/trace.txt.tmp-%d-9" % alive, True),
            ("tmp/src_backup/src_backup.css.tmp-%d-10" % alive, True),
            ("sprites/sample/blob.png.tmp-%d-11" % dead, True),
            ("other_game/data.txt.tmp-%d-12" % dead, True),
        ]
        for rel, _ in files:
            self.inst.write(rel, "partial")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        for rel, kept in files:
            self.assertEqual(os.path.exists(os.path.join(self.inst.root, rel)), kept, rel)
        root = self.inst.root
        for count, folder in ((1, "mygame"), (1, ""), (2, "/logs"), (3, "/tmp"), (1, "/docs")):
            where = os.path.join(root, folder) if folder == "mygame" else root + folder
            self.assertIn("Removed %d temporary file%s that interrupted writes left in %s." %
                          (count, "" if count == 1 else "s", where), result.stdout)


if __name__ == "__main__":
    harness.main()
