"""No save is lost: one made right after a reload, while the file may not
be queued again yet, and two saves that leave the same modification time
and size both load; the mailbox runs dropped code once."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
from test_hotload import LiveGame, version


class SavesAfterReload(harness.GameTestCase):
    def test_save_right_after_a_reload_still_loads(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        game.write_source("app/main.rb", version("v2", every=1))
        game.wait_output("v2")
        # The next poll comes within 60 ticks of that reload, when the file
        # may not be queued again yet; the save must wait, not vanish.
        game.write_source("app/main.rb", version("v3-longer", every=1))
        game.wait_output("v3-longer")

    def test_two_saves_with_the_same_time_and_size_both_load(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        # Both saves get one modification time, as two saves within one
        # wall-clock second do, and the same size.
        # (A time ahead of the clock keeps it recent for the whole test.)
        stamp = int(time.time()) + 10
        game.write_source("app/main.rb", version("va", every=1), mtime=stamp)
        game.wait_output("va")
        game.write_source("app/main.rb", version("vb", every=1), mtime=stamp)
        game.wait_output("vb")

    def test_save_with_an_old_time_and_a_new_size_loads(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        # Copies that keep the source's time (cp -p, rsync -t) can leave
        # the time as it was; the size still tells.
        stamp = int(time.time()) - 3600
        game.write_source("app/main.rb", version("vc", every=1), mtime=stamp)
        game.wait_output("vc")
        game.write_source("app/main.rb", version("vd-longer", every=1), mtime=stamp)
        game.wait_output("vd-longer")


class Mailbox(harness.GameTestCase):
    def test_dropped_code_runs_once_and_is_kept(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        code = '$kex.append_file "mailbox_ran.txt", "ran #{Kernel.global_tick_count}\\n"'
        # Dropped the way a shell's echo does: written in place.
        with open(game.path("app/mailbox.rb"), "w") as f:
            f.write(code + "\n")
        game.wait_for("mailbox code to run", lambda: game.read("mailbox_ran.txt"))
        processed = game.path("app/mailbox-processed")
        names = game.wait_for("processed copy", lambda: os.path.isdir(processed) and os.listdir(processed))
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^mailbox-\d+\.rb$")
        self.assertEqual(game.read(os.path.join(processed, names[0])), code)
        game.wait_for("empty mailbox", lambda: game.read("app/mailbox.rb") == "")
        # Several mailbox checks later it still ran only once.
        game.wait_ticks(200)
        self.assertEqual(len(game.read("mailbox_ran.txt").splitlines()), 1, game.read("mailbox_ran.txt"))
        self.assertEqual(len(os.listdir(processed)), 1)
        # The game went on as before.
        self.assertTrue(game.output().startswith("v1 "), game.output())

    def test_mailbox_with_a_syntax_error_is_kept_and_reported(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        with open(game.path("app/mailbox.rb"), "w") as f:
            f.write("x = (\n")
        game.wait_log("** Failed to reload app/mailbox.rb.")
        self.assertEqual(game.read("app/mailbox.rb"), "x = (\n")
        self.assertFalse(os.path.exists(game.path("app/mailbox-processed")))

    def test_failed_copy_keeps_the_dropped_code(self):
        game = LiveGame(self, "hotload_edit")
        game.wait_output("v1")
        # A file where the processed folder should be makes the copy fail.
        with open(game.path("app/mailbox-processed"), "w") as f:
            f.write("not a folder")
        code = '$kex.write_file "mailbox_ran.txt", "ran"\n'
        with open(game.path("app/mailbox.rb"), "w") as f:
            f.write(code)
        game.wait_log("~$kex.write_file~ for app/mailbox-processed/mailbox-")
        self.assertEqual(game.read("app/mailbox.rb"), code)
        self.assertIsNone(game.read("mailbox_ran.txt"))


if __name__ == "__main__":
    harness.main()
