"""The harness's own clean-up: each test's installations are removed when
it ends, after the test's own cleanups (which stop engines it started), and
kept only when asked: every one with TARNWICK_KEEP_TEMP=1, a failed test's
with TARNWICK_KEEP_FAILED=1."""
import io
import os
import shutil
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Inner(harness.GameTestCase):
    """Run by the cases below, never on its own (load_tests leaves it
    out)."""

    seen = None

    def setUp(self):
        super().setUp()
        self.extra = self.installation()
        Inner.seen = {"roots": [self.inst.root, self.extra.root]}
        # A cleanup the test adds itself, as a test that starts an engine
        # does: it must still find the installation in place.
        self.addCleanup(lambda: Inner.seen.update(present_in_cleanup=os.path.isdir(self.inst.root)))

    def test_passes(self):
        pass

    def test_fails(self):
        self.fail("on purpose")

    def test_raises(self):
        raise RuntimeError("on purpose")

    def test_fails_in_a_subtest(self):
        with self.subTest(case="bad"):
            self.fail("on purpose")


class Cleanup(unittest.TestCase):
    def run_inner(self, name, env):
        keys = ("TARNWICK_KEEP_TEMP", "TARNWICK_KEEP_FAILED")
        clean = {k: v for k, v in os.environ.items() if k not in keys}
        clean.update(env)
        with mock.patch.dict(os.environ, clean, clear=True), mock.patch("sys.stderr", io.StringIO()):
            result = unittest.TextTestRunner(stream=io.StringIO(), verbosity=0).run(Inner(name))
        for root in Inner.seen["roots"]:
            self.addCleanup(shutil.rmtree, root, True)
        return result, Inner.seen

    def test_installations_are_kept_only_when_asked(self):
        failed = {"KEEP_FAILED": "1"}
        # test, environment, whether its installations are kept
        cases = [
            ("test_passes", {}, False),
            ("test_fails", {}, False),
            ("test_raises", {}, False),
            ("test_passes", failed, False),
            ("test_fails", failed, True),
            ("test_raises", failed, True),
            ("test_fails_in_a_subtest", failed, True),
            ("test_passes", {"KEEP_TEMP": "1"}, True),
        ]
        for name, env, kept in cases:
            with self.subTest(test=name, env=env):
                result, seen = self.run_inner(name, {"TARNWICK_" + k: v for k, v in env.items()})
                self.assertEqual(result.wasSuccessful(), name == "test_passes")
                self.assertTrue(seen["present_in_cleanup"])
                self.assertEqual([os.path.isdir(root) for root in seen["roots"]], [kept, kept])


def load_tests(loader, tests, pattern):
    return loader.loadTestsFromTestCase(Cleanup)


if __name__ == "__main__":
    harness.main()
