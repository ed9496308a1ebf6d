# ctest: LABELS=asan
"""The development routes that answer with a file send it from the file on
disk, piece by piece: what arrives is the file's bytes, a missing file is
not found, and a link on the way is never followed (as the virtual file
system refuses links), also for a link inside the base directory
(tests/games/dev_api_log_memory, the backups under tmp/src_backup/)."""
import os
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net


class FileRoutes(harness.GameTestCase):
    def get(self, port, path):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=net.DEADLINE) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_files_from_disk(self):
        engine = net.ServingEngine(self.inst, "dev_api_log_memory", log_name="logmemory.log")
        self.addCleanup(engine.stop)
        backups = os.path.join(self.inst.root, "tmp", "src_backup", "app")
        os.makedirs(backups, exist_ok=True)
        # Every byte value, and more than one piece of the server's.
        content = bytes(range(256)) * 4000 + b"end"
        with open(os.path.join(backups, "copy.rb"), "wb") as f:
            f.write(content)
        secret = self.inst.write("secret.txt", "not for the routes\n")
        os.symlink(secret, os.path.join(backups, "outside.rb"))
        os.symlink(os.path.join(self.inst.root, "logs", "logmemory.log"), os.path.join(backups, "inside.rb"))
        engine.start()
        engine.wait_log("the log is long")
        rows = [
            # (path, status, body or None for "anything but the linked file's text")
            ("/tarn/app/copy.rb", 200, content),
            ("/tarn/app/missing.rb", 404, None),
            ("/tarn/app/outside.rb", 404, None),
            ("/tarn/app/inside.rb", 404, None),
        ]
        for path, status, body in rows:
            with self.subTest(path=path):
                got_status, got = self.get(engine.port, path)
                self.assertEqual(got_status, status, got[:200])
                if body is not None:
                    self.assertTrue(got == body, "%d bytes, not the file's %d" % (len(got), len(body)))
                else:
                    self.assertNotIn(b"not for the routes", got)
                    self.assertNotIn(b"the log is long", got)


if __name__ == "__main__":
    harness.main()
