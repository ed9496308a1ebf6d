"""A full disk under the log files: the engine's logs/ folder is a small
tmpfs, mounted in a mount namespace of the engine's own (unshare; as root,
or through a user namespace otherwise) so that nothing outside sees it, and
filled with a ballast file up to its last 64 KiB. The kernel then refuses
the log writes with ENOSPC, in the middle of a line, as on a real disk.
The game deletes the ballast later on; afterwards every line must be in
the files, whole and in order, and each failure must have been said once
on standard error and in the console."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from test_dev_api import textarea

# Runs inside the new mount namespace; the logs are copied out before it
# (and the tmpfs with it) goes away.
WRAPPER = r"""
set -e
mount -t tmpfs -o size=1m tmpfs "$ROOT/logs"
dd if=/dev/zero of="$ROOT/logs/ballast" bs=4096 2>/dev/null || true
truncate -s -65536 "$ROOT/logs/ballast"
set +e
"$ROOT/tarnwick" "$@"
status=$?
cp -a "$ROOT/logs/." "$ROOT/_logs_after"
exit $status
"""

LINE_WIDTH = 1000


def run_in_mount_namespace(test, wrapper, args=()):
    """Runs the engine of test's installation through the shell script
    wrapper in a mount namespace of its own; its standard output and error,
    after it ended with 0."""
    if not shutil.which("unshare"):
        test.fail("unshare (util-linux) is needed to give the engine a full disk of its own")
    namespace = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    env = dict(test.inst.env(), ROOT=test.inst.root)
    proc = subprocess.Popen(namespace + ["sh", "-c", wrapper, "sh"] + list(args), cwd=test.inst.root, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        test.fail("engine timed out\n" + err.decode("utf-8", "replace")[-4000:])
    out = out.decode("utf-8", "replace")
    err = err.decode("utf-8", "replace")
    test.assertEqual(proc.returncode, 0, out[-4000:] + err[-4000:])
    return out, err


def numbered(text, tag):
    """The numbers of the lines that carry "<tag> <n> ", in file order; a
    line of that tag cut short fails."""
    found = []
    for line in text.split("\n"):
        m = re.search(r"(?:^|\] )(%s (\d+) \.*)$" % tag, line)
        if m:
            if len(m.group(1)) != LINE_WIDTH:
                raise AssertionError("a broken line: %r" % line[:80])
            found.append(int(m.group(2)))
        elif (tag + " ") in line:
            raise AssertionError("a broken line: %r" % line[:80])
    return found


class FullDisk(harness.GameTestCase):
    def run_on_full_disk(self, quiet_after=False, args=()):
        self.inst.add_game("full_disk_logs")
        if quiet_after:
            self.inst.write("mygame/data/quiet_after", "1")
        os.makedirs(os.path.join(self.inst.root, "logs"))
        os.makedirs(os.path.join(self.inst.root, "_logs_after"))
        out, err = run_in_mount_namespace(self, WRAPPER, args)

        def read(name):
            with open(os.path.join(self.inst.root, "_logs_after", name), errors="replace") as f:
                return f.read()
        return out, err, read

    def test_log_files_keep_every_line_whole_through_a_full_disk(self):
        out, err, read = self.run_on_full_disk()
        # Said once each on standard error, and shown in the console.
        self.assertEqual(err.count("Failed to write log file 'logs/full-disk-logs.log'!"), 1, err[-4000:])
        self.assertEqual(err.count("logs/puts.txt cannot be written"), 1, err[-4000:])
        self.assertIn("console showed: engine log true, puts copy true", out)

        puts = read("puts.txt")
        self.assertTrue(puts.endswith("\n"))
        self.assertEqual(numbered(puts, "before"), list(range(150)))
        self.assertEqual(numbered(puts, "after"), list(range(45)))

        log = read("full-disk-logs.log")
        self.assertTrue(log.endswith("\n"))
        self.assertEqual(numbered(log, "before"), list(range(150)))
        self.assertEqual(numbered(log, "after"), list(range(45)))
        # The failure and the recovery are in the file too, in their place.
        self.assertEqual(log.count("Failed to write log file 'logs/full-disk-logs.log'!"), 1)
        self.assertEqual(log.count("Log file 'logs/full-disk-logs.log' is written again; no lines were lost."), 1)
        self.assertIn("logs/puts.txt is written again; the lines held meanwhile are in it.", log)
        self.assertTrue(log.rstrip("\n").endswith("Logging shutting down"), log[-300:])

    def test_lines_held_for_a_log_copy_are_written_at_quit(self):
        # Nothing goes to logs/puts.txt after the ballast is gone: the try
        # at quit writes what was held.
        out, err, read = self.run_on_full_disk(quiet_after=True)
        self.assertIn("console showed: engine log true, puts copy true", out)
        puts = read("puts.txt")
        self.assertTrue(puts.endswith("\n"))
        self.assertEqual(numbered(puts, "before"), list(range(150)))
        self.assertEqual(numbered(puts, "after"), [])
        self.assertNotIn("are lost", err)

    def test_held_lines_stop_at_the_cap_and_the_loss_is_told(self):
        out, err, read = self.run_on_full_disk(args=["--set", "log.ruby_file_max_bytes", "20000"])
        puts = read("puts.txt")
        before = numbered(puts, "before")
        # What the file took before it was full, then the newest lines
        # that fitted in 20000 bytes, whole and in order.
        gap = next(i for i, n in enumerate(before) if n != i)
        early, tail = before[:gap], before[gap:]
        self.assertEqual(tail, list(range(150 - len(tail), 150)))
        self.assertGreaterEqual(len(tail), 10)
        self.assertLessEqual(len(tail), 20)
        self.assertEqual(numbered(puts, "after"), list(range(45)))
        lost = 150 - len(early) - len(tail)
        self.assertIn("logs/puts.txt is written again; %d older lines did not fit in memory "
                      "(log.ruby_file_max_bytes) and are lost." % lost, read("full-disk-logs.log"))


# The game's own folder on a small file system, nearly full: its files are
# copied onto the new mount.
FULL_GAME_FOLDER = r"""
set -e
cp -a "$ROOT/mygame" "$ROOT/_game"
mount -t tmpfs -o size=1m tmpfs "$ROOT/mygame"
cp -a "$ROOT/_game/." "$ROOT/mygame/"
dd if=/dev/zero of="$ROOT/mygame/ballast" bs=4096 2>/dev/null || true
truncate -s -65536 "$ROOT/mygame/ballast"
"""

# The game's own folder on the small file system instead: its files are
# copied back out after the run.
SAVES_WRAPPER = FULL_GAME_FOLDER + r"""
set +e
"$ROOT/tarnwick" "$@"
status=$?
cp -a "$ROOT/mygame/." "$ROOT/_after"
exit $status
"""

OLD_SAVE = "{:round=>0}"


class FullDiskSaves(harness.GameTestCase):
    def test_a_failing_save_is_logged_once_until_one_works(self):
        self.inst.add_game("full_disk_saves")
        self.inst.write("mygame/game_state.txt", OLD_SAVE)
        os.makedirs(os.path.join(self.inst.root, "_after"))
        out, err = run_in_mount_namespace(self, SAVES_WRAPPER)
        rounds = re.findall(r"round (\d) (saved|failed)", out)
        self.assertEqual(rounds, [("1", "failed"), ("2", "failed"), ("3", "saved"), ("4", "failed")], out[-4000:])
        self.assertIn("round 4 failed: The state could not be written to game_state", out)

        with open(os.path.join(self.inst.root, "logs", "full-disk-saves.log"), errors="replace") as f:
            log = f.read()
        said = re.findall(r"Saving the game state to (game_state\S*\.txt) failed: (.*?)\. The previous", log)
        # Once for the first two failures, once more after the save that worked.
        self.assertEqual(len(said), 2, log[-4000:])
        for name, reason in said:
            self.assertIn("mygame/%s" % name, reason)
            self.assertIn("No space left on device", reason)
        self.assertEqual(log.count("Saving the game state works again"), 1)
        self.assertLess(log.index("Saving the game state to"), log.index("Saving the game state works again"))
        self.assertLess(log.index("Saving the game state works again"), log.rindex("Saving the game state to"))
        self.assertEqual(err.count("Saving the game state to"), 2, err[-4000:])
        # The save that worked is whole; the one after it changed nothing.
        with open(os.path.join(self.inst.root, "_after", "game_state.txt")) as f:
            saved = f.read()
        self.assertIn(":round=>3", saved)
        self.assertTrue(saved.endswith("}"), saved[-100:])
        self.assertEqual([f for f in os.listdir(os.path.join(self.inst.root, "_after")) if ".tmp-" in f], [])


# The editor's writes refused by the disk: the game's folder on a full
# tmpfs, or its app/ folder mounted read-only. The engine replaces the
# shell, so the test's SIGTERM reaches it.
FULL_GAME_WRAPPER = FULL_GAME_FOLDER + r"""
exec "$ROOT/tarnwick" "$@"
"""

READ_ONLY_APP_WRAPPER = r"""
set -e
mount --bind "$ROOT/mygame/app" "$ROOT/mygame/app"
mount -o remount,bind,ro "$ROOT/mygame/app"
exec "$ROOT/tarnwick" "$@"
"""


class EditorWriteFailures(harness.GameTestCase):
    """A write the disk refuses is answered with its status and the
    system's reason, never a backtrace, and leaves the old file."""

    def serve_in_mount_namespace(self, wrapper):
        if not shutil.which("unshare"):
            self.fail("unshare (util-linux) is needed to give the engine a disk of its own")
        namespace = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        inst = self.inst

        def start(args=()):
            return subprocess.Popen(namespace + ["sh", "-c", wrapper, "sh"] + list(args), cwd=inst.root,
                                    env=dict(inst.env(), ROOT=inst.root), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        inst.start = start
        engine = net.ServingEngine(inst, "dev_api", log_name="devapi.log")
        self.addCleanup(engine.stop)
        engine.start()
        engine.wait_log("ticking")
        return engine

    def ask(self, engine, method, path, body=b"", headers=""):
        head = "%s %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (method, path, engine.port, headers)
        status, response_headers, reply = net.split_response(net.raw_request(engine.port, head.encode() + body))
        return status, response_headers, reply.decode("utf-8")

    def assert_refused_with(self, engine, reason):
        with open(os.path.join(self.inst.root, "mygame", "app", "main.rb")) as f:
            main = f.read()
        cases = [
            # (name, file, code): a new file, and one that is there
            ("a new file", "app/new.rb", "x = 1\n" * 20000),
            ("the main file", "app/main.rb", "y = 2\n" * 20000),
        ]
        for name, file, code in cases:
            with self.subTest(name):
                body = json.dumps({"code": code}).encode()
                status, headers, reply = self.ask(
                    engine, "POST", "/tarn/code/update/?file=" + file, body,
                    "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body))
                self.assertEqual(status, "HTTP/1.0 500 sad face", reply[-2000:])
                self.assertEqual(headers["content-type"], ["text/html; charset=utf-8"])
                message = re.search(r'<p id="message">([^<]*)</p>', reply)
                self.assertIsNotNone(message, reply[-2000:])
                self.assertTrue(message.group(1).startswith("Nothing was written. Couldn"), message.group(1))
                self.assertTrue(message.group(1).endswith(": " + reason), message.group(1))
                # The file named as the developer named it, not where the game is.
                self.assertIn(" %s: " % file, message.group(1))
                self.assertNotIn(self.inst.root, reply)
                for inside in ("Backtrace", "tarn/api.rb", "*** "):
                    self.assertNotIn(inside, reply)
        # Nothing was written: no new file, the old one whole.
        self.assertEqual(self.ask(engine, "GET", "/tarn/code/edit/?file=app/new.rb")[0], "HTTP/1.0 404 sad face")
        status, _, page = self.ask(engine, "GET", "/tarn/code/edit/?file=app/main.rb")
        self.assertEqual(status, "HTTP/1.0 200 happy face")
        self.assertEqual(textarea(page.encode()), main)

    def test_a_full_disk(self):
        engine = self.serve_in_mount_namespace(FULL_GAME_WRAPPER)
        self.assert_refused_with(engine, "No space left on device")

    def test_a_read_only_folder(self):
        engine = self.serve_in_mount_namespace(READ_ONLY_APP_WRAPPER)
        self.assert_refused_with(engine, "Read-only file system")


if __name__ == "__main__":
    harness.main()
