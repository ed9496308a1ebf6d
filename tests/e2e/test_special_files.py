# ctest: LABELS=asan TIMEOUT=600
"""Named pipes and Unix sockets where a game has files: every read and
write of the development routes, of the source backups and of the game's
own file services refuses them with the reason, without waiting for a
pipe's other end (which would stop the whole engine), and the engine goes
on ticking and answering (tests/games/dev_api_paths); a pipe in the engine
log's place does not keep the engine from starting (tests/games/quit_soon)."""
import json
import os
import socket
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from test_dev_api import post_json
from test_dev_api_paths import PathsCase, page_message


def refusal(path, kind):
    return "Refused the path '%s': it is %s, not a regular file" % (path, kind)


class PipesAndSockets(PathsCase):
    def make_entries(self, root, paths):
        """A named pipe or a bound Unix socket (open while the test runs) at
        each (path, kind) under root."""
        for path, kind in paths:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if kind == "a named pipe":
                os.mkfifo(full)
            else:
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.addCleanup(server.close)
                server.bind(full)

    def assertTicking(self, engine):
        """The engine answers, and the game's ticks go on between answers."""
        first = int(self.eval(engine, "Kernel.global_tick_count"))
        self.assertGreater(int(self.eval(engine, "Kernel.global_tick_count")), first)

    def test_every_read_and_write_refuses_them_and_the_engine_goes_on(self):
        engine = self.serve()
        game, root = engine.game, self.inst.root
        game_entries = [("pipe.rb", "a named pipe"), ("data/sock.rb", "a socket")]
        # The source backups, where the engine writes them (under the base
        # directory) and the routes read them.
        backup_entries = [("tmp/src_backup/app/pipe.rb", "a named pipe"), ("tmp/src_backup/app/sock.rb", "a socket")]
        self.make_entries(game, game_entries)
        self.make_entries(root, backup_entries + [("tmp/src_backup/src_backup_app_extra.rb", "a named pipe")])
        with open(os.path.join(game, "app", "extra.rb"), "w") as f:
            f.write("$extra_loaded = true\n")

        def read_file(path, kind):
            self.assertEqual(self.eval(engine, "$kex.read_file(%s).inspect" % json.dumps(path)), "nil")
            engine.wait_log("~$kex.read_file~ gives nil: " + refusal(path, kind))

        def edit_page(path, kind):
            status, _, body = self.curl(engine, "/tarn/code/edit/?file=" + path)
            self.assertEqual((status, page_message(body)), (400, refusal(path, kind)), body[:300])

        def backup(path, kind):
            status, _, body = self.curl(engine, "/tarn/" + path[len("tmp/src_backup/"):])
            self.assertEqual((status, body.decode()), (400, refusal(path, kind) + "\n"))

        def game_write(call):
            def write(path, kind):
                answer = self.eval(engine, "$kex.%s %s, 'x'" % (call, json.dumps(path)))
                self.assertEqual(answer, "* ERROR:\n~$kex.%s~ for %s failed.\n%s\n" % (call, path, refusal(path, kind)))
            return write

        def code_update(path, kind):
            status, _, body = self.curl(engine, "/tarn/code/update/?file=" + path, *post_json({"code": "x = 1\n"}))
            self.assertEqual((status, page_message(body)), (400, "Nothing was written. " + refusal(path, kind)))

        def backup_write(path, kind):
            # Reloading a file writes its backup first: refused, and the
            # file is loaded all the same.
            self.eval(engine, "$kex.reload_ruby_file 'app/extra.rb'")
            engine.wait_log("The source backup of app/extra.rb could not be written; loading the file all the "
                            "same.\n" + refusal(path, kind))
            net.wait_for(lambda: self.eval(engine, "$extra_loaded.inspect") == "true", "app/extra.rb to be loaded")

        rows = [(name, action, path, kind) for path, kind in game_entries
                for name, action in (("read_file", read_file), ("the edit page", edit_page),
                                     ("write_file", game_write("write_file")),
                                     ("append_file", game_write("append_file")),
                                     ("the code update", code_update))]
        rows += [("the backup route", backup, path, kind) for path, kind in backup_entries]
        rows += [("the backup of a reloaded file", backup_write, "tmp/src_backup/src_backup_app_extra.rb",
                  "a named pipe")]
        for name, action, path, kind in rows:
            with self.subTest(name, path=path):
                action(path, kind)
                self.assertTicking(engine)
                full = os.path.join(root if path.startswith("tmp/") else game, path)
                mode = os.lstat(full).st_mode
                self.assertTrue(stat.S_ISFIFO(mode) if kind == "a named pipe" else stat.S_ISSOCK(mode),
                                "%s is left as it was" % path)
        # It may go, as any entry of the game's folder.
        self.assertEqual(self.eval(engine, "$kex.delete_file 'pipe.rb'"), "")
        self.assertFalse(os.path.lexists(os.path.join(game, "pipe.rb")))
        self.assertEqual(engine.stop(), 0, engine.err[-3000:])
        self.assertNotIn("Error: signal", engine.err)

    def test_a_pipe_in_the_logs_place(self):
        self.inst.add_game("quit_soon")
        pipe = os.path.join(self.inst.root, "logs", "quitsoon.log")
        os.makedirs(os.path.dirname(pipe))
        os.mkfifo(pipe)
        result = self.inst.run(timeout=60)
        self.assertExit(result, 0)
        self.assertIn("Failed to open logfile 'logs/quitsoon.log': " + refusal("logs/quitsoon.log", "a named pipe"),
                      result.stdout)
        self.assertIn("quitting", result.stdout)
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))


if __name__ == "__main__":
    harness.main()
