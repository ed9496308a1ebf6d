# ctest: LABELS=asan
"""The file, code evaluation and random-number bindings inside the real
engine: the fixture game runs its table of cases in its first tick, prints
'N passed, N failed' and quits; this test also checks what the cases left on
disk."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class FfiBindings(harness.GameTestCase):
    def test_binding_cases_pass_in_the_engine(self):
        game = self.inst.add_game("ffi_bindings")
        # The installation directory is on the search path too: list must
        # merge its shared/ with the game's.
        self.inst.write("shared/from_install.txt", "i")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result, marker=os.path.join(self.inst.root, "logs", "puts.txt"))

        # Plain writers land under the game directory, root writers under
        # the installation directory.
        self.assertEqual(result.read("a/b/c.txt"), "x")
        self.assertEqual(result.read("bin.dat", binary=True), b"a\0b\0")
        self.assertEqual(result.read("log.txt"), "onetwo")
        self.assertEqual(result.read("root_written.txt", base=self.inst.root), "R")
        self.assertFalse(os.path.exists(os.path.join(game, "to_delete.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "a")))

        # dump_codegen of broken text reports the parser's error on standard
        # error and lists the empty program's code on standard output.
        self.assertIn("line 1:5: syntax error, unexpected $end", result.stderr)
        self.assertIn("irep ", result.stdout)


if __name__ == "__main__":
    harness.main()
