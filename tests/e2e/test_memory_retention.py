# ctest: LABELS=asan TIMEOUT=300
"""What a long session leaves behind, counted in the bytes the VM's
allocations hold (FFI::Misc#vm_heap_bytes), never in time or in the
process's resident size:
- a GET of /tarn/log/ answers the whole engine log and leaves nothing of
  it in the VM: N GETs with the collector off leave far less than one copy
  of the log each (tests/games/dev_api_log_memory; that the server never
  holds it whole either is tests/unit/test_httpserver.cpp's);
- garbage that is few objects but many bytes is collected without the game
  asking: 600 MiB of dropped 512 KiB Strings never pile up past a bounded
  amount (tests/games/gc_pacing_bytes);
both also in the stress mode."""
import json
import os
import re
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net

MIB = 1024 * 1024


class LogRoute(harness.GameTestCase):
    GETS = 16

    def request(self, port, path, code=None):
        data = None if code is None else json.dumps({"code": code}).encode()
        headers = {} if code is None else {"Content-Type": "application/json"}
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, headers=headers)
        with urllib.request.urlopen(req, timeout=net.DEADLINE) as reply:
            self.assertEqual(reply.status, 200)
            return reply.read()

    def serve(self, stress=False):
        engine = net.ServingEngine(self.inst, "dev_api_log_memory", log_name="logmemory.log")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        self.addCleanup(engine.stop)
        engine.start()
        engine.wait_log("the log is long")
        return engine

    def get_log(self, engine):
        """One GET of the log: the file as it was when the GET was answered
        (it grows by the lines each request logs)."""
        body = self.request(engine.port, "/tarn/log/")
        with open(os.path.join(self.inst.root, "logs", "logmemory.log"), "rb") as f:
            now = f.read()
        self.assertGreater(len(body), 2 * MIB)
        self.assertTrue(now.startswith(body), "the answer is not the log's first %d bytes" % len(body))
        return len(body)

    def test_answered_log_texts_hold_nothing(self):
        engine = self.serve()
        before = int(self.request(engine.port, "/tarn/eval/", "GC.start\nGC.disable\n$kex.ffi_misc.vm_heap_bytes"))
        try:
            log_size = min(self.get_log(engine) for _ in range(self.GETS))
        finally:
            after = int(self.request(engine.port, "/tarn/eval/", "held = $kex.ffi_misc.vm_heap_bytes\nGC.enable\nheld"))
        # Each GET's own garbage (its request, route matching, log lines)
        # is some kilobytes; a text kept whole would be the log's size.
        per_get = (after - before) / self.GETS
        self.assertLess(per_get, log_size / 8, "%d bytes held per GET of a %d-byte log" % (per_get, log_size))

    def test_log_is_served_whole_under_gc_stress(self):
        engine = self.serve(stress=True)
        for _ in range(3):
            self.get_log(engine)


class BigGarbage(harness.GameTestCase):
    def most_bytes(self, stress):
        self.inst.add_game("gc_pacing_bytes")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=220)
        self.assertExit(result, 0)
        m = re.search(r"most bytes above the start: (\d+)", result.stdout)
        self.assertTrue(m, result.describe())
        return int(m.group(1))

    def test_dropped_big_strings_are_collected(self):
        # A cycle starts once the VM holds half as much again as after the
        # last one, and 8 MiB more (about 10 MiB above the start here); a
        # collector paced by objects alone let the Strings, a few objects a
        # tick, reach 130 MiB.
        self.assertLess(self.most_bytes(False), 40 * MIB)

    def test_dropped_big_strings_are_collected_under_gc_stress(self):
        self.assertLess(self.most_bytes(True), 40 * MIB)


if __name__ == "__main__":
    harness.main()
