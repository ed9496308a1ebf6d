# ctest: LABELS=asan
"""Runtime services, args and the runtime's shortcuts as a table inside the
engine, started with extra options and an open standard input."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class RuntimeServices(harness.GameTestCase):
    def run_with_open_stdin(self, args, timeout=60):
        """Runs the engine with a standard input that stays open (a pipe
        nobody writes to), so a child that read the engine's input would
        block the game, and with one extra inherited descriptor."""
        out = tempfile.TemporaryFile()
        err = tempfile.TemporaryFile()
        # A descriptor the engine holds without close-on-exec, as its own
        # sockets and files may be: no child of the engine may see it.
        held = tempfile.TemporaryFile()
        high = os.dup2(held.fileno(), 300)
        try:
            proc = subprocess.Popen([self.inst.executable] + args, cwd=self.inst.root, env=self.inst.env(),
                                    stdin=subprocess.PIPE, stdout=out, stderr=err, start_new_session=True,
                                    pass_fds=[high])
        finally:
            os.close(high)
            held.close()
        timed_out = False
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            proc.kill()
            proc.wait()
        finally:
            proc.stdin.close()
        out.seek(0)
        err.seek(0)
        return harness.RunResult(self.inst, os.path.join(self.inst.root, "mygame"), proc.returncode,
                                 out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"),
                                 timed_out, 0)

    def test_table(self):
        game = self.inst.add_game("runtime_services")
        result = self.run_with_open_stdin([game, "--speed", "1", "--tag", "blue", "sky"])
        self.assertExit(result, 0)
        self.assertTableResult(result)
        # The quoted injection ran no command.
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "injected_marker")))
        export = result.read("logs/exceptions/custom.txt", base=self.inst.root)
        self.assertTrue(export.startswith("# line one\n# line two\n\nGame State:\n{:state=>"), export[:200])
        self.assertRegex(result.log_text(), r"\* INFO: Quit requested \(\d+\)\.")
        self.assertEqual(result.read("quit_called.txt", base=self.inst.root), "yes")


if __name__ == "__main__":
    harness.main()
