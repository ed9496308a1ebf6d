# ctest: LABELS=asan
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Measuring(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("measure")
        harness.write_png(os.path.join(game, "sprites", "three_by_two.png"), 3, 2, lambda x, y: (255, 0, 0, 255))
        result = self.inst.run([game], timeout=30)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
