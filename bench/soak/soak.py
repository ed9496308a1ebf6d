#!/usr/bin/env python3
"""Memory soaks: run a game for a while and show that the engine's memory
stays flat.

    python3 bench/soak/soak.py --tarnwick build/tarnwick [--seconds 120] [--warmup 20]
    python3 bench/soak/soak.py --tarnwick build/tarnwick --game sample --seconds 3600 [--rate 8]

--game cache (the default) runs bench/soak/game, which keeps asking for new
glyph sizes and new render targets (see game/app/main.rb).

--game sample runs the sample game (mygame/) with its development server
busy as a developer's browser and console keep it: --rate requests a second
(default 8), GETs of the log, code and page routes in turn (--gets), with a
POST of Ruby code to /tarn/eval/ every --eval-every seconds (default 5) in
their place. Every --probe-every seconds (default 60) one more evaluation
reads the engine's own counts: the bytes the VM's allocations hold before
and after a full collection (vm_kib, vm_live_kib), mruby's live objects by
type (ObjectSpace.count_objects) and its heap slots, the console's log,
archive and history, the pending requests. The engine runs in a network
namespace of its own, so port 9001 is this run's alone.

The engine runs headless (SDL's dummy video driver with the software
renderer, openal-soft's null backend) from a temporary installation
directory. Its resident memory (VmRSS of /proc/<pid>/status, and RssAnon,
the part that is no mapped file) is read once a second and printed (every
--print-every seconds). After the warm-up, the largest reading of the
second half of the run may exceed the largest of the first half by at most
--tolerance percent (default 10); the exit status is 1 otherwise. The
sample run also prints the RSS at 1, 5, 10, 20, 30, 45 and 60 minutes
(those the run reaches) and the growth rate of its second half, which may
be at most --max-growth KiB/s (default 0.5).

--wrap "heaptrack -o /tmp/soak" (or "valgrind --tool=massif ...") starts
the engine under a profiler; the readings are then those of the engine
process under it.
"""
import argparse
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "harness"))

MARKS_MINUTES = (1, 5, 10, 20, 30, 45, 60)

# What a developer's browser asks for, in turn: the log page, the code
# pages, the console and control panel pages and the index.
SAMPLE_GETS = ["/tarn/log/", "/tarn/code/", "/tarn/code/edit/?file=app/main.rb", "/tarn/eval/", "/",
               "/tarn/log/", "/tarn/control_panel/", "/tarn/autocomplete/"]

# What the eval page and a terminal post, in turn.
SAMPLE_EVALS = ["$args.state", "$args.state.tick_count", "1 + 1", "$args.inputs.mouse.x",
                "$args.outputs.sprites.length", "[$args.grid.w, $args.grid.h]", "$kex.console.visible?",
                "x = 42\nx * 2", "$args.state.blobs", "raise 'oops'", "def dev_helper; 3; end\ndev_helper",
                "Kernel.tick_count"]

# Read through the eval route: the VM's own view of what it keeps.
PROBE = """
misc = $kex.ffi_misc
heap = misc.respond_to?(:vm_heap_bytes) ? misc.vm_heap_bytes : -1
GC.start
counts = ObjectSpace.count_objects
console = $kex.console
values = {
  vm_kib: heap / 1024, vm_live_kib: (misc.respond_to?(:vm_heap_bytes) ? misc.vm_heap_bytes : -1) / 1024,
  slots: counts[:TOTAL], free: counts[:FREE], live: counts[:TOTAL] - counts[:FREE],
  strings: counts[:T_STRING], arrays: counts[:T_ARRAY], hashes: counts[:T_HASH], objects: counts[:T_OBJECT],
  procs: counts[:T_PROC], envs: counts[:T_ENV], data: counts[:T_DATA], classes: counts[:T_CLASS],
  sclasses: counts[:T_SCLASS],
  console_log: console.log.length, console_archive: console.archived_log.length,
  history: console.instance_variable_get(:@command_history).length,
  requests: $kex.instance_variable_get(:@http_requests).length
}
values.map { |key, value| "#{key}=#{value}" }.join(" ")
"""


def rss_kib(pid):
    """(VmRSS, RssAnon) in KiB: everything resident, and the part that is
    not a mapped file (the executable and libraries), i.e. the heaps."""
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("VmRSS:", "RssAnon:")):
                    values[line.split(":")[0]] = int(line.split()[1])
    except OSError:
        pass
    if "VmRSS" not in values:
        return None
    return values["VmRSS"], values.get("RssAnon", 0)


def engine_pid(proc, exe):
    """The engine's own process: proc itself, or (under --wrap) the
    descendant running the engine's executable."""
    real = os.path.realpath(exe)
    pending = [proc.pid]
    while pending:
        pid = pending.pop()
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == real:
                return pid
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                pending.extend(int(child) for child in f.read().split())
        except OSError:
            continue
    return None


def stop_engine(proc, pid, timeout):
    """SIGTERM to the engine itself (a wrapper such as heaptrack ends when
    it does), then waits; kills what is left after the timeout."""
    targets = [p for p in (pid, proc.pid) if p]
    try:
        os.kill(targets[0], signal.SIGTERM)
    except OSError:
        pass
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        for target in targets:
            try:
                os.kill(target, signal.SIGKILL)
            except OSError:
                pass
        proc.wait()


def copy_assets(build, root, folders):
    for name in os.listdir(build):
        if name.endswith((".ttf", ".png")) and os.path.isfile(os.path.join(build, name)):
            shutil.copy2(os.path.join(build, name), os.path.join(root, name))
    for folder in folders:
        source = os.path.join(build, folder)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(root, folder))


def install(tarnwick, root, game, game_source):
    build = os.path.dirname(os.path.abspath(tarnwick))
    shutil.copy2(tarnwick, os.path.join(root, "tarnwick"))
    copy_assets(build, root, ("sprites", "sounds", "docs") if game == "sample" else ())
    shutil.copytree(game_source, os.path.join(root, "game"))
    home = os.path.join(root, "_home")
    os.makedirs(os.path.join(home, ".local", "share"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "ALSOFT_"))}
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_RENDER_DRIVER": "software", "ALSOFT_DRIVERS": "null",
                "HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
    return env


class DeveloperLoad(threading.Thread):
    """A developer's browser and console at `rate` requests a second."""

    def __init__(self, port, rate, eval_every, probe_every, gets, out):
        super().__init__(daemon=True)
        self.base = "http://127.0.0.1:%d" % port
        self.rate = rate
        self.eval_every = eval_every
        self.gets = gets
        self.probe_every = probe_every
        self.out = out
        self.stop = threading.Event()
        self.answered = 0
        self.failed = 0
        self.evals = 0
        self.probes = []
        self.start_time = None

    def request(self, path, code=None, timeout=30):
        data = None if code is None else json.dumps({"code": code}).encode()
        headers = {} if code is None else {"Content-Type": "application/json"}
        req = urllib.request.Request(self.base + path, data=data, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                body = reply.read()
                return reply.status, body
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except (OSError, urllib.error.URLError):
            return None, b""

    def wait_ready(self, deadline=120):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            status, body = self.request("/", timeout=5)
            if status == 200:
                return True
            time.sleep(0.2)
        return False

    def probe(self):
        status, body = self.request("/tarn/eval/", PROBE)
        second = time.monotonic() - self.start_time
        text = body.decode("utf-8", "replace").strip() if status == 200 else "failed (%r)" % status
        self.probes.append((second, text))
        print("probe %6d  %s" % (second, text), file=self.out, flush=True)

    def run(self):
        self.start_time = time.monotonic()
        # Rate 0: only the probes (the game's own growth, for comparison).
        period = 1.0 / self.rate if self.rate > 0 else None
        next_at = self.start_time if period else float("inf")
        next_eval = self.start_time + self.eval_every
        next_probe = self.start_time
        turn = 0
        evals = 0
        while not self.stop.is_set():
            now = time.monotonic()
            if now >= next_probe:
                self.probe()
                next_probe += self.probe_every
            if now < next_at:
                self.stop.wait(min(next_at, next_probe) - now)
                continue
            next_at += period
            if now >= next_eval:
                next_eval += self.eval_every
                status, _ = self.request("/tarn/eval/", SAMPLE_EVALS[evals % len(SAMPLE_EVALS)])
                evals += 1
                self.evals += 1
            else:
                status, _ = self.request(self.gets[turn % len(self.gets)])
                turn += 1
            if status in (200, 404):
                self.answered += 1
            else:
                self.failed += 1
            # A slow answer does not make the requests after it come in a burst.
            next_at = max(next_at, time.monotonic() - period)


def slope_kib_per_s(points):
    """Least-squares slope of (second, KiB) points."""
    n = len(points)
    if n < 2:
        return 0.0
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    var = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / var if var else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--game", choices=("cache", "sample"), default="cache")
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--tolerance", type=float, default=10.0)
    parser.add_argument("--max-growth", type=float, default=0.5,
                        help="sample: most KiB/s the second half may grow by (least-squares slope)")
    parser.add_argument("--rate", type=float, default=8.0, help="sample: requests a second")
    parser.add_argument("--eval-every", type=float, default=5.0, help="sample: seconds between evaluations")
    parser.add_argument("--probe-every", type=float, default=60.0, help="sample: seconds between count probes")
    parser.add_argument("--gets", default=",".join(SAMPLE_GETS),
                        help="sample: the GETs asked in turn, comma-separated (default: %(default)s)")
    parser.add_argument("--print-every", type=int, default=1, help="print every Nth RSS reading")
    parser.add_argument("--wrap", default="", help="command line to start the engine under (a profiler)")
    parser.add_argument("--keep", action="store_true", help="keep the installation directory (its logs)")
    args = parser.parse_args()

    sample = args.game == "sample"
    if sample:
        import net_support
        net_support.private_network()

    # A SIGTERM to this script ends the engine too (through finally).
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(1))
    root = tempfile.mkdtemp(prefix="tarnwick-soak-")
    load = None
    proc = pid = None
    try:
        env = install(args.tarnwick, root, args.game, os.path.join(REPO, "mygame") if sample
                      else os.path.join(HERE, "game"))
        command = shlex.split(args.wrap) + [os.path.join(root, "tarnwick"), "game"]
        proc = subprocess.Popen(command, cwd=root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pid = None
        for _ in range(200):
            pid = engine_pid(proc, os.path.join(root, "tarnwick"))
            if pid or proc.poll() is not None:
                break
            time.sleep(0.05)
        if pid is None:
            print("the engine did not start")
            return 1
        if sample:
            load = DeveloperLoad(9001, args.rate, args.eval_every, args.probe_every,
                                 [g for g in args.gets.split(",") if g], sys.stdout)
            if not load.wait_ready():
                print("the development server never answered")
                return 1
            load.start()
        readings = []
        start = time.monotonic()
        print("second  RSS MiB  anon MiB")
        while time.monotonic() - start < args.seconds and proc.poll() is None:
            time.sleep(max(0.0, start + len(readings) + 1 - time.monotonic()))
            value = rss_kib(pid)
            if value is None:
                break
            readings.append(value[0])
            if len(readings) % args.print_every == 0:
                print("%6d  %7.1f  %8.1f" % (len(readings), value[0] / 1024.0, value[1] / 1024.0), flush=True)
        if load:
            load.stop.set()
            load.join(timeout=60)
        ended_early = proc.poll() is not None
        stop_engine(proc, pid, 120 if args.wrap else 30)
        if ended_early:
            print("the engine ended early (status %r)" % proc.returncode)
            return 1
        if load:
            print("requests answered %d, failed %d, of them evaluations %d" % (load.answered, load.failed,
                                                                                 load.evals))
            marks = ["%d min %.1f MiB" % (m, readings[m * 60 - 1] / 1024.0) for m in MARKS_MINUTES
                     if m * 60 <= len(readings)]
            if marks:
                print("RSS at " + ", ".join(marks))
            half = len(readings) // 2
            points = [(i + 1, v) for i, v in enumerate(readings)][half:]
            rate = slope_kib_per_s(points)
            print("growth over seconds %d-%d: %.2f KiB/s (%s)" % (half + 1, len(readings), rate,
                                                                 "flat" if rate <= args.max_growth else "GROWING"))
        kept = readings[args.warmup:]
        if len(kept) < 4:
            print("too short a run to judge: %d readings after the warm-up" % len(kept))
            return 1
        half = len(kept) // 2
        first, second = max(kept[:half]) / 1024.0, max(kept[half:]) / 1024.0
        growth = (second - first) / first * 100.0
        flat = growth <= args.tolerance
        print("largest RSS, seconds %d-%d: %.1f MiB; seconds %d-%d: %.1f MiB; growth %.1f%% (%s)" % (
            args.warmup + 1, args.warmup + half, first, args.warmup + half + 1, len(readings), second, growth,
            "flat" if flat else "GROWING"))
        if load and rate > args.max_growth:
            flat = False
        return 0 if flat else 1
    finally:
        if load:
            load.stop.set()
        if proc is not None and proc.poll() is None:
            stop_engine(proc, pid, 120 if args.wrap else 30)
        if args.keep:
            print("installation kept in " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
