# ctest: LABELS=asan
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class ChromaKey(harness.GameTestCase):
    def test_shot_without_colour_keeps_black_opaque(self):
        game = self.inst.add_game("outputs_chroma")
        result = self.inst.run([game], timeout=30)
        self.assertExit(result, 0)
        _, _, plain = harness.read_png(os.path.join(game, "shots", "plain.png"))
        _, _, keyed = harness.read_png(os.path.join(game, "shots", "keyed.png"))
        # The red solid covers x 100..149 and canvas rows 720-150..719-100.
        self.assertEqual(plain[600][120], (255, 0, 0, 255))
        self.assertEqual(keyed[600][120], (255, 0, 0, 255))
        self.assertEqual(plain[300][600], (0, 0, 0, 255))
        self.assertEqual(keyed[300][600][3], 0)


if __name__ == "__main__":
    harness.main()
