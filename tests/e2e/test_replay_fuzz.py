# ctest: LABELS=asan TIMEOUT=600
"""Mutated replay files through the replay reader and player inside the
running engine: each must be refused or replay to its end (or until all its
inputs are in), the game ticking all along. The mutations follow a fixed
seed, so a run is repeatable. Longer by hand:
  TARNWICK_REPLAY_FUZZ_MUTANTS=20000 TARNWICK_REPLAY_FUZZ_SEED=7 \
    python3 tests/e2e/test_replay_fuzz.py --tarnwick build/tarnwick --games tests/games"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

MUTANTS = int(os.environ.get("TARNWICK_REPLAY_FUZZ_MUTANTS", "400"))
SEED = int(os.environ.get("TARNWICK_REPLAY_FUZZ_SEED", "1"))


class ReplayFuzz(harness.GameTestCase):
    def test_every_mutant_ends_and_the_game_goes_on(self):
        game = self.inst.add_game("replay_fuzz")
        with open(os.path.join(game, "fuzz_settings.txt"), "w") as f:
            f.write("mutants %d seed %d\n" % (MUTANTS, SEED))
        # Several passes a native tick: the replays run faster than real time.
        result = self.inst.run([game, "--speed", "8"], timeout=120 + MUTANTS)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        self.assertIn("fuzz outcomes: ", result.stdout)
        print(result.stdout[result.stdout.index("fuzz outcomes: "):].splitlines()[0])
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")), result.describe())


if __name__ == "__main__":
    harness.main()
