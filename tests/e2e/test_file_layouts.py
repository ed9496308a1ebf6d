# ctest: LABELS=asan
"""The runtime's file services (read, write, list, delete) name one
directory for a name in every layout a game can be started in: the game
inside or outside the installation directory, the installation directory
itself being the game, and production's preference directory. Every writer
refuses a path that would leave the game's directories."""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Layouts(harness.GameTestCase):
    def layouts(self):
        """(name, prepare) pairs; prepare(inst) installs the game and returns
        (arguments, the directory its writes must land in)."""
        def inside_default(inst):
            return [], inst.add_game("file_layouts")

        def inside_named(inst):
            inst.add_game("file_layouts")
            return ["mygame"], os.path.join(inst.root, "mygame")

        def outside_absolute(inst):
            game = inst.add_game("file_layouts", dest="../%s-outside/game" % os.path.basename(inst.root))
            self.addCleanup(shutil.rmtree, os.path.dirname(game), True)
            return [game], game

        def outside_relative(inst):
            sibling = "../%s-sibling/game" % os.path.basename(inst.root)
            game = inst.add_game("file_layouts", dest=sibling)
            self.addCleanup(shutil.rmtree, os.path.dirname(game), True)
            return [sibling], game

        def installation_is_the_game(inst):
            game = inst.add_game("file_layouts", dest="staging")
            for name in os.listdir(game):
                shutil.move(os.path.join(game, name), os.path.join(inst.root, name))
            os.rmdir(game)
            return [], inst.root

        def production(inst):
            game = inst.add_game("file_layouts")
            with open(os.path.join(game, "metadata", "TARNWICK_PRODUCTION_BUILD"), "w") as f:
                f.write("1")
            return [], os.path.join(inst.xdg_data_home, "File Layouts")

        def production_outside(inst):
            game = inst.add_game("file_layouts", dest="../%s-prod/game" % os.path.basename(inst.root))
            self.addCleanup(shutil.rmtree, os.path.dirname(game), True)
            return [game, "--production"], os.path.join(inst.xdg_data_home, "File Layouts")

        return [inside_default, inside_named, outside_absolute, outside_relative, installation_is_the_game,
                production, production_outside]

    def test_each_name_means_one_file_in_every_layout(self):
        self.check_layouts(self.layouts())

    def test_under_gc_stress(self):
        # The list and delete bindings build their results natively.
        self.check_layouts(self.layouts()[:1], {"TARNWICK_GC_STRESS": "1"})

    def check_layouts(self, layouts, env={}):
        for prepare in layouts:
            with self.subTest(layout=prepare.__name__):
                inst = self.installation()
                inst.extra_env.update(env)
                # The installation's own files are readable but are not the game's.
                args, written = prepare(inst)
                if written != inst.root:
                    inst.write("data/install_only.txt", "i")
                # A link in the game's write directory to a folder outside it.
                outside = tempfile.mkdtemp(prefix="tarnwick-layout-outside-")
                self.addCleanup(shutil.rmtree, outside, True)
                with open(os.path.join(outside, "victim.txt"), "w") as f:
                    f.write("keep")
                os.makedirs(written, exist_ok=True)
                os.symlink(outside, os.path.join(written, "linked"))
                result = inst.run(args, timeout=60)
                self.assertExit(result, 0)
                results = os.path.join(written, "layout_results.txt")
                self.assertTrue(os.path.exists(results), result.describe())
                with open(results) as f:
                    text = f.read()
                found = re.findall(r"(\d+) passed, (\d+) failed", text)
                self.assertTrue(found, text)
                self.assertEqual(found[-1][1], "0", text)
                with open(os.path.join(written, "where.txt")) as f:
                    self.assertEqual(f.read(), "here")
                # Nothing escaped, wherever "../../../../.." led.
                for base in (written, inst.root):
                    self.assertFalse(os.path.exists(os.path.normpath(os.path.join(base, "../../../../../outside.txt"))))
                self.assertFalse(os.path.exists("/tmp/tarnwick-layout-abs.txt"))
                self.assertFalse(os.path.exists(os.path.join(written, "..", "main.rb")))
                self.assertEqual(sorted(os.listdir(outside)), ["victim.txt"])
                with open(os.path.join(outside, "victim.txt")) as f:
                    self.assertEqual(f.read(), "keep")


if __name__ == "__main__":
    harness.main()
