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


class StateWrites(harness.GameTestCase):
    """The saved_state_write game saves a state of about 300 KB over an
    existing game_state.txt; a file-size limit makes that write fail."""

    def run_limited(self, limit=None, ignore_xfsz=False):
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

    def test_failed_write_is_reported_and_keeps_the_old_file(self):
        game, status, out, err = self.run_limited(limit=100000, ignore_xfsz=True)
        self.assertEqual(status, 0, err)
        self.assertIn("save failed: * ERROR:\nThe state could not be written to game_state.txt; "
                      "the file system refused the write.\nThe previous game_state.txt, if any, is unchanged.\n", out)
        self.assertEqual(self.read_state(game), OLD_STATE)
        self.assertEqual([f for f in os.listdir(game) if ".tmp-" in f], [])


if __name__ == "__main__":
    harness.main()
