# ctest: LABELS=asan
"""A game's tests run from the command line: results, the summary outline
and an exit status that scripts can trust."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class TestRunner(harness.GameTestCase):
    def run_tests(self, name):
        self.inst.add_game("test_runner")
        return self.inst.run(["mygame", "--test", name], timeout=60)

    def section(self, out, start, end):
        return out[out.index(start):out.index(end)]

    def test_mixed_results(self):
        result = self.run_tests("tests/all.rb")
        self.assertExit(result, 1)
        out = result.stdout
        self.assertIn("--test switch found. Executing code inside of =tests/all.rb=.", out)
        self.assertIn("* TEST: kex.test.start has been invoked.", out)
        passed = self.section(out, "*** Passed", "*** Inconclusive")
        self.assertIn("6 test(s) passed.", passed)
        for name in ("test_passes", "test_equal_strips_only_the_message", "test_ok_only",
                     "test_zero_is_truthy", "test_fresh_state_and_ids", "test_fresh_state_again"):
            self.assertIn("**** :" + name, passed)
        inconclusive = self.section(out, "*** Inconclusive", "*** Failed")
        self.assertIn("1 test(s) inconclusive.", inconclusive)
        self.assertIn("**** :test_inconclusive", inconclusive)
        self.assertIn("NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.", inconclusive)
        failed = out[out.index("*** Failed"):]
        self.assertIn("3 test(s) failed.", failed)
        self.assertIn("**** Test name: :test_nil_actual_fails", failed)
        self.assertIn("actual:\n(nil)\n\ndid not equal\n\nexpected:\n1\nnil is not one", failed)
        self.assertNotIn("after the failed assertion", out)
        self.assertIn("**** Test name: :test_deep_argument_error", failed)
        self.assertIn("**** Test name: :test_zero_is_not_falsey", failed)
        self.assertIn("0 was not falsey.", failed)
        # A one-parameter test is reported with the signature help, in no list.
        self.assertIn("I found a test method called :test_one_parameter. But it needs to have", out)
        self.assertIn("def test_one_parameter args, assert", out)
        listed = re.findall(r"\*\*\*\* (?:Test name: )?:(\w+)", passed + inconclusive + failed)
        self.assertNotIn("test_one_parameter", listed)
        self.assertIn("test_passes", listed)
        self.assertIn("Quit requested", out)

    def test_focused_tests_only(self):
        result = self.run_tests("tests/focus.rb")
        self.assertExit(result, 0)
        self.assertIn("1 test(s) passed.", result.stdout)
        self.assertIn("**** :focus_test_only_this", result.stdout)
        self.assertNotIn("must not run", result.stdout)
        self.assertIn("0 test(s) failed.", result.stdout)

    def test_the_runtime_reads_its_runner(self):
        result = self.run_tests("tests/reader.rb")
        self.assertExit(result, 0)
        self.assertIn("1 test(s) passed.", result.stdout)
        self.assertIn("0 test(s) failed.", result.stdout)

    def test_no_tests_found(self):
        result = self.run_tests("tests/none.rb")
        self.assertExit(result, 1)
        self.assertIn("No tests were found. To create a test. Define a method\nthat begins with test_.", result.stdout)
        self.assertNotIn("** Summary", result.stdout)

    def test_missing_file_ends_the_run(self):
        result = self.run_tests("tests/nothing_here.rb")
        self.assertExit(result, 1)
        self.assertIn("File does not exist: tests/nothing_here.rb", result.stdout)


if __name__ == "__main__":
    harness.main()
