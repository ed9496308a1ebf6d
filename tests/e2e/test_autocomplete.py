"""Editor completion, did-you-mean lists and the source search."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Autocomplete(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("autocomplete")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
