# ctest: LABELS=asan TIMEOUT=600
"""Remote hot-load between a device and a development machine on
loopback: the device is the engine in production with both marker files
(tests/games/remote_hotload), polling port 9001. The development side is
a second engine (its own start of the server on 9001), or a small fake of
the three routes that serves exactly the change lists a case needs. The
whole test runs in a network namespace of its own, so port 9001 is its
alone."""
import http.server
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net

TITLE = "Remote Hotload"


# The development machine as the device sees it: an address of this
# private network that is not loopback, so the development server treats
# the device as another machine.
DEV_ADDRESS = "10.9.0.1"


def setUpModule():
    net.private_network()
    net.add_network_address(DEV_ADDRESS)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class RemoteHotload(harness.GameTestCase):
    def device(self, address, extra_args=()):
        """The device: the fixture in production, pointed at address."""
        inst = self.installation()
        game = inst.add_game("remote_hotload")
        with open(os.path.join(game, "metadata", "TARNWICK_PRODUCTION_BUILD"), "w") as f:
            f.write("production\n")
        with open(os.path.join(game, "metadata", "TARNWICK_REMOTE_HOTLOAD"), "w") as f:
            f.write(" %s\n" % address)
        proc = self.started(inst, [game, "--set", "log.level", "spam"] + list(extra_args))
        pref = os.path.join(inst.xdg_data_home, TITLE)
        return inst, game, pref, proc

    def started(self, inst, args):
        """The engine, its output drained all along, stopped (SIGTERM) when
        the test ends."""
        proc = inst.start(args)
        readers = [threading.Thread(target=harness._drain, args=(stream, []), daemon=True)
                   for stream in (proc.stdout, proc.stderr)]
        for reader in readers:
            reader.start()

        def stop():
            if proc.poll() is None:
                proc.terminate()
            proc.wait(timeout=net.DEADLINE)
            for reader in readers:
                reader.join(timeout=net.DEADLINE)
            proc.stdout.close()
            proc.stderr.close()

        self.addCleanup(stop)
        return proc

    def device_log(self, pref):
        path = os.path.join(pref, "logs", "remotehotload.log")
        return read(path) if os.path.exists(path) else ""

    def wait_device(self, pref, text, count=1):
        net.wait_for(lambda: self.device_log(pref).count(text) >= count, "%r in the device's log" % text,
                     deadline=180)


class BetweenEngines(RemoteHotload):
    def test_changed_sources_reach_the_device(self):
        dev_inst = self.inst
        dev_game = dev_inst.add_game("remote_hotload")
        self.started(dev_inst, [dev_game])

        def dev_listens():
            try:
                with socket.create_connection(("127.0.0.1", 9001), timeout=5):
                    return True
            except OSError:
                return False

        # The development engine starts the server on 9001 itself.
        net.wait_for(dev_listens, "the development engine to listen on 9001")

        inst, game, pref, device = self.device(DEV_ADDRESS)
        self.wait_device(pref, "Looking for changes after: ")
        log = self.device_log(pref)
        self.assertIn("* INFO: Remote Hotload Client server_available? true", log)
        self.assertNotIn("Listening for HTTP requests", log)

        # Two files saved within one second on the development machine.
        main_v2 = read(os.path.join(dev_game, "app", "main.rb")).replace("main v1", "main v2")
        helper_v2 = read(os.path.join(dev_game, "app", "helper.rb")).replace("helper v1", "helper v2")
        while True:
            second = int(time.time())
            with open(os.path.join(dev_game, "app", "main.rb"), "w") as f:
                f.write(main_v2)
            with open(os.path.join(dev_game, "app", "helper.rb"), "w") as f:
                f.write(helper_v2)
            if int(time.time()) == second:
                break

        self.wait_device(pref, "loaded main v2")
        self.wait_device(pref, "loaded helper v2")
        log = self.device_log(pref)
        self.assertIn("* REMOTE HOTLOAD INFO: writing file app/main.rb", log)
        self.assertIn("* REMOTE HOTLOAD INFO: writing file app/helper.rb", log)
        self.assertEqual(read(os.path.join(pref, "app", "main.rb")), main_v2)
        self.assertEqual(read(os.path.join(pref, "app", "helper.rb")), helper_v2)
        # The shipped game stays as it was: the device writes into its own folder.
        self.assertIn("main v1", read(os.path.join(game, "app", "main.rb")))
        self.assertIsNone(device.poll())

        # The device got what it follows and nothing more was open to it:
        # the development machine refused none of its requests, and
        # refuses its other routes to that address.
        dev_log = read(os.path.join(dev_inst.root, "logs", "remotehotload.log"))
        self.assertNotIn(": 403.", dev_log)
        for path in ("/tarn/log/", "/", "/tarn/code/edit/?file=app/main.rb", "/src_backup_changes.txt",
                     "/tarn/archived/x.rb"):
            data = ("GET %s HTTP/1.0\r\nHost: %s:9001\r\n\r\n" % (path, DEV_ADDRESS)).encode()
            response = net.raw_request(9001, data, host=DEV_ADDRESS, source=DEV_ADDRESS)
            self.assertTrue(response.startswith(b"HTTP/1.0 403 "), (path, response[:200]))


class FakeDevelopmentServer(http.server.ThreadingHTTPServer):
    """The three routes a device asks for, answering from a script: the
    boot time, change lists (one per request, the last one repeated) and
    backup files (each a list of answers, the last one repeated)."""

    daemon_threads = True

    def __init__(self, address, family, boot, lists, files):
        self.address_family = family
        self.boot = list(boot)
        self.lists = list(lists)
        self.files = {name: list(answers) for name, answers in files.items()}
        self.asked = []
        self.lock = threading.Lock()
        super().__init__((address, 9001), FakeHandler)

    def answer(self, path):
        with self.lock:
            self.asked.append(path)
            if path == "/tarn/boot/":
                queue = self.boot
            elif path == "/tarn/changes/":
                queue = self.lists
            else:
                queue = self.files.get(path, [(404, "not found")])
            answer = queue[0]
            if len(queue) > 1:
                queue.pop(0)
            return answer if isinstance(answer, tuple) else (200, answer)

    def count(self, path):
        with self.lock:
            return self.asked.count(path)


class FakeHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        status, text = self.server.answer(self.path)
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class AgainstAFake(RemoteHotload):
    def serve(self, address, family, **script):
        server = FakeDevelopmentServer(address, family, **script)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server

    def test_change_lists(self):
        if not os.path.exists("/proc/net/if_inet6"):
            self.skipTest("no IPv6 on loopback")
        prefix = "tmp/src_backup/"
        first = [
            prefix + "src_backup_app_helper.rb, 1005, app/helper.rb",
            prefix + "src_backup_app_old.rb, 999, app/old.rb",
            prefix + "src_backup_app_a,b.rb, 1004, app/a,b.rb",
            prefix + "evil.rb, 1006, ../evil.rb",
            prefix + "src_backup_metadata_x.rb, 1006, metadata/x.rb",
            prefix + "src_backup_app_missing.rb, 1006, app/missing.rb",
        ]
        # Saved in the same second as helper.rb, after the device took it.
        second = first + [prefix + "src_backup_app_main.rb, 1005, app/main.rb"]
        main_v2 = read(os.path.join(harness.GAMES, "remote_hotload", "app", "main.rb")).replace("main v1", "main v2")
        server = self.serve("::1", socket.AF_INET6,
                            boot=[(500, "not yet"), "1000\n"],
                            lists=["\n".join(first), "\n".join(second)],
                            files={"/tarn/src_backup_app_helper.rb": ["$helper_version = 'helper v2'\n"
                                                                      "puts \"loaded #{$helper_version}\"\n"],
                                   "/tarn/src_backup_app_a,b.rb": ["# a, b\n"],
                                   "/tarn/src_backup_app_missing.rb": [(404, "not found"), "# fixed\n"],
                                   "/tarn/src_backup_app_main.rb": [main_v2],
                                   "/tarn/evil.rb": ["$evil = true\n"],
                                   "/tarn/src_backup_metadata_x.rb": ["$evil = true\n"]})
        inst, game, pref, device = self.device("::1")

        self.wait_device(pref, "loaded main v2")
        self.wait_device(pref, "loaded helper v2")
        net.wait_for(lambda: os.path.exists(os.path.join(pref, "app", "missing.rb")), "the file that failed once")
        self.assertEqual(read(os.path.join(pref, "app", "a,b.rb")), "# a, b\n")
        self.assertEqual(read(os.path.join(pref, "app", "missing.rb")), "# fixed\n")
        self.assertEqual(read(os.path.join(pref, "app", "main.rb")), main_v2)
        # A failed boot request is repeated; a failed download is asked for again.
        self.assertGreaterEqual(server.count("/tarn/boot/"), 2)
        self.assertEqual(server.count("/tarn/src_backup_app_missing.rb"), 2)
        # Nothing older than the boot, outside the game's sources, or outside the game.
        for asked in ("/tarn/src_backup_app_old.rb", "/tarn/evil.rb", "/tarn/src_backup_metadata_x.rb"):
            self.assertEqual(server.count(asked), 0, asked)
        self.assertFalse(os.path.exists(os.path.join(pref, "app", "old.rb")))
        self.assertFalse(os.path.exists(os.path.join(pref, "metadata", "x.rb")))
        for root in (inst.root, inst.xdg_data_home, pref, os.path.dirname(inst.root)):
            self.assertFalse(os.path.exists(os.path.join(root, "evil.rb")), root)
        log = self.device_log(pref)
        self.assertIn("* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying.", log)
        self.assertIn("Attempting http_get of http://[::1]:9001/tarn/boot/", log)
        self.assertIn("which is not a Ruby source path inside the game", log)
        self.assertIsNone(device.poll())

    def test_a_bad_address_keeps_the_client_off(self):
        inst, game, pref, device = self.device("127.0.0.1; touch /tmp/x")
        self.wait_device(pref, "ticking")
        log = self.device_log(pref)
        self.assertIn("is not an IP address or a host name. Remote hot-load stays off.", log)
        self.assertIn("server_available? false", log)
        self.assertNotIn("Attempting http_get", log)


if __name__ == "__main__":
    harness.main()
