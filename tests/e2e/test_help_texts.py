"""The fixed help texts appended to error and warning messages."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class HelpTexts(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("help_texts")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
