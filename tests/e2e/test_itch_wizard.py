# ctest: LABELS=asan TIMEOUT=300
"""The itch wizard driven from the console's prompt in a fixture game: every
proposed value is read by key from the metadata file, the answers are
written back in place, and the packaging tool (a recording fake beside the
engine) runs once; its failure stops the wizard. Also the in-engine table
of the tool table, metadata reading and the plist writer."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.dirname(__file__))
import harness
import wizard_fakes


class ItchWizard(harness.GameTestCase):
    def run_itch(self, metadata=None, edit=None, statuses=None):
        game = self.inst.add_game("wizards")
        path = os.path.join(game, "metadata", "game_metadata.txt")
        if metadata is None:
            os.unlink(path)
        elif metadata is not True:
            with open(path, "w") as f:
                f.write(metadata)
        fakes = wizard_fakes.Fakes(self.inst, statuses=statuses)
        fakes.write_fake(os.path.join(self.inst.root, "tarnwick-publish"), "tarnwick-publish")
        args = [game, "--scenario", "itch"] + (["--edit", edit] if edit else [])
        result = self.inst.run(args, timeout=60)
        self.assertExit(result, 0)
        prompts, _, values = wizard_fakes.results(result)
        return result, fakes, prompts, values

    def published(self, fakes):
        return [line for line in fakes.lines() if line[0] == "tarnwick-publish"]

    def test_answers_replace_the_keys_in_place(self):
        result, fakes, prompts, _ = self.run_itch(metadata=True, edit="icon=metadata/icon.png")
        self.assertEqual(prompts, [
            '$wizards.itch.set_dev_id "fixturedev"',
            '$wizards.itch.set_dev_title "Fixture Studio"',
            '$wizards.itch.set_game_id "wizardgame"',
            '$wizards.itch.set_game_title "Wizard Game"',
            '$wizards.itch.set_version "0.3"',
            '$wizards.itch.set_icon ""',
        ], result.describe())
        # Comments, unknown keys and the order stay; the missing icon is added.
        self.assertEqual(result.read("metadata/game_metadata.txt"), "\n".join([
            "# The fixture game's identity; the itch wizard rewrites the six keys in place.",
            "devid=fixturedev",
            "devtitle=Fixture Studio",
            "gameid=wizardgame",
            "; a comment of the other kind",
            "gametitle=Wizard Game",
            "orientation=landscape",
            "version=0.3",
            "hd=false",
            "icon=metadata/icon.png",
        ]) + "\n")
        self.assertEqual(self.published(fakes), [["tarnwick-publish", "--only-package"]])
        log = result.log_text()
        # The tool ran in the engine's directory; its output is shown as a block.
        self.assertIn("packaged the game into builds/ from " + self.inst.root, log)
        self.assertIn(os.path.join(self.inst.root, "builds"), log)
        self.assertIn("* INFO: Running Itch Wizard Step: ~$wizards.itch.deploy~", log)
        self.assertIn("#+begin_src", log)
        self.assertNotIn("Step deploy failed", log)
        # Linux opens nothing and removes nothing.
        self.assertFalse([line for line in fakes.lines() if line[0] == "xdg-open"])

    def test_fresh_game_gets_the_blank_file(self):
        result, fakes, prompts, _ = self.run_itch(metadata=None)
        self.assertEqual(prompts[0], '$wizards.itch.set_dev_id "myname"', result.describe())
        self.assertEqual(len(prompts), 6, prompts)
        self.assertIn("  #devid=myname", result.log_text())
        self.assertEqual(result.read("metadata/game_metadata.txt"),
                         "devid=myname\ndevtitle=My Name\ngameid=mygame\ngametitle=My Game\n"
                         "version=0.1\nicon=metadata/icon.png\n")
        self.assertEqual(len(self.published(fakes)), 1)

    def test_file_text_never_runs(self):
        metadata = ('devid=dev\ndevtitle=#{$pwned = 1}"x\\n\ngameid=g\ngametitle=T\nversion=1\n'
                    'icon=i.png\nunknown_key=kept\n')
        result, _, prompts, values = self.run_itch(metadata=metadata, edit="version=2.0")
        self.assertEqual(prompts[1], '$wizards.itch.set_dev_title "\\#{$pwned = 1}\\"x\\\\n"', result.describe())
        self.assertEqual(values["pwned"], "nil")
        self.assertEqual(result.read("metadata/game_metadata.txt"),
                         'devid=dev\ndevtitle=#{$pwned = 1}"x\\n\ngameid=g\ngametitle=T\nversion=2.0\n'
                         'icon=i.png\nunknown_key=kept\n')

    def test_failing_tool_stops_the_wizard(self):
        result, fakes, prompts, _ = self.run_itch(metadata=True, edit="icon=metadata/icon.png",
                                                  statuses={"tarnwick-publish": 3})
        self.assertEqual(len(self.published(fakes)), 1)
        self.assertEqual(prompts[-1], "$wizards.itch.start", result.describe())
        log = result.log_text()
        self.assertIn("* ERROR: Step deploy failed.", log)
        self.assertIn("This command failed (exit status 3)", log)
        self.assertIn("tarnwick-publish failed on purpose", log)


class WizardTable(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("wizards")
        self.inst.extra_env["TARNWICK_TOOL_BREW"] = "/env/brew"
        result = self.inst.run([game, "--scenario", "table"], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
