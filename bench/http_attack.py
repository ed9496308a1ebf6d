#!/usr/bin/env python3
"""The development server under attack and under load: how long a
legitimate GET from 127.0.0.1 waits, how many small GETs a second are
answered, and how far apart the game's ticks come, measured from outside
the engine.

    python3 bench/http_attack.py --tarnwick build/tarnwick [--seconds 10]
        [--rates 1000,2000,3000,5000,7000,10000] [--step-seconds 4]
        [--only PHASE[,PHASE...]] [--set NAME=VALUE ...]

The engine runs the game bench/http_attack headless from a temporary
installation directory, with engine.tick_timing on. The game notes the
wall-clock time of every tick it gets; after each phase the bench reads
those times back (GET /ticks) and reports the longest gap between two
ticks of the game inside the phase and the game's ticks a second: that is
what a game sees, whatever the engine's own meters say. Beside them stand
the engine's own figures from its timing lines (its ticks a second and
its longest tick). Phases:

- idle: no attack.
- slowloris: 200 connections from 127.0.0.2 that each send one line of a
  request head and then a byte every 2 s, and a flood of 270 connections a
  second from 127.0.0.3 that send nothing.
- local half heads: 80 connections from 127.0.0.1 that each send half a
  head ("GET / HTTP/1.1\\r\\n") and nothing more (each one closed is opened
  again), and a flood of 270 connections a second from 127.0.0.1.
- throughput: small GETs from 127.0.0.1, each on a connection of its own,
  at each rate of --rates for --step-seconds (a GET unanswered after 5 s
  counts as timed out).
- large bodies: 8 clients on 127.0.0.1 that each POST 500,000 bytes of
  text lines, one after the other.

In every phase but throughput a client on 127.0.0.1 sends one GET after
the other (a quarter of a second apart, each allowed 60 s) and times each.
The load average (of the machine, from /proc/loadavg) is printed beside
each phase: the figures of a busy machine say so.
"""
import argparse
import collections
import multiprocessing
import os
import re
import resource
import selectors
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
import harness  # noqa: E402
import net_support as net  # noqa: E402

ANSWER_TIMEOUT = 5.0
LOAD_PROCESS_RATE = 2000  # GETs a second one load process is asked to send


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def timing_lines(engine, since=0):
    return [l for l in engine.log().splitlines() if "Tick timing:" in l][since:]


def engine_figures(lines):
    """The engine's own view of a phase: its ticks a second, its longest
    tick, and the longest gap between two tick starts."""
    def values(pattern):
        return [float(m.group(1)) for m in (re.search(pattern, l) for l in lines) if m]
    ticks = values(r"ticks (\d+) \(")
    seconds = values(r"ticks \d+ \(([0-9.]+) s\)")
    rate = sum(ticks) / sum(seconds) if seconds and sum(seconds) else float("nan")
    tick_max = max(values(r"tick_max ([0-9.]+) ms"), default=float("nan"))
    gap_max = max(values(r"gap_max ([0-9.]+) ms"), default=float("nan"))
    return rate, tick_max, gap_max


class TickTimes:
    """The game's tick times, read back through its /ticks route."""

    def __init__(self, engine):
        self.engine = engine
        self.times = []

    def fetch(self):
        # Right after an attack the server may still hold (or refuse) the
        # attackers' connections: asked again until it answers.
        def once():
            try:
                response = net.raw_request(self.engine.port,
                                           b"GET /ticks?from=%d HTTP/1.0\r\n\r\n" % len(self.times), timeout=60)
            except OSError:
                return None
            status, _, body = net.split_response(response)
            return body.decode().split("\n") if status.startswith("HTTP/1.0 200 ") else None
        lines = net.wait_for(once, "the game's tick times")
        if int(lines[0]) != len(self.times):
            raise AssertionError("tick times out of step: %r" % lines[:1])
        self.times.extend(float(t) for t in lines[1:] if t)

    def between(self, begin, end):
        """(longest gap ms, 99th percentile gap ms, game ticks a second) of
        the ticks inside [begin, end] (wall-clock seconds)."""
        inside = [t for t in self.times if begin <= t <= end]
        gaps = [(b - a) * 1000 for a, b in zip(inside, inside[1:])]
        if not gaps:
            return float("nan"), float("nan"), float("nan")
        gaps_sorted = sorted(gaps)
        p99 = gaps_sorted[min(len(gaps_sorted) - 1, int(len(gaps_sorted) * 0.99))]
        return max(gaps), p99, len(gaps) / (inside[-1] - inside[0])


class Prober:
    """GETs from 127.0.0.1 one after the other, a quarter second apart,
    each timed (None for one not answered with 200 within 60 s)."""

    def __init__(self, port):
        self.port = port
        self.waits = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            began = time.monotonic()
            try:
                response = net.raw_request(self.port, b"GET /probe HTTP/1.0\r\n\r\n", timeout=60)
                ok = response.startswith(b"HTTP/1.0 200 ")
            except OSError:
                ok = False
            self.waits.append(time.monotonic() - began if ok else None)
            self._stop.wait(0.25)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.waits


class BodyPosters:
    """clients on 127.0.0.1 that POST a large body one after the other."""

    def __init__(self, port, clients=8, size=500000):
        line = b"x" * 79 + b"\n"
        body = (line * (size // len(line) + 1))[:size]
        self.request = b"POST /upload HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        self.port = port
        self.answered = 0
        self.failed = 0
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, daemon=True) for _ in range(clients)]

    def _run(self):
        while not self._stop.is_set():
            try:
                ok = net.raw_request(self.port, self.request, timeout=60).startswith(b"HTTP/1.0 200 ")
            except OSError:
                ok = False
            if ok:
                self.answered += 1
            else:
                self.failed += 1

    def start(self):
        for t in self._threads:
            t.start()
        return self

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join()


def load_process(port, rate, seconds, results):
    """Sends GETs from 127.0.0.1 at rate a second for seconds, each on a
    new non-blocking connection, and counts what came of them: answered
    (200), refused (closed without an answer), timed out (nothing within
    ANSWER_TIMEOUT), not sent (the process could not keep up), with the
    waits of those answered."""
    request = b"GET /small HTTP/1.0\r\n\r\n"
    selector = selectors.DefaultSelector()
    started = collections.deque()  # (time, socket) in the order sent
    live = {}  # socket -> [sent at, received bytes, request sent]
    counts = collections.Counter()
    waits = []
    begin = time.monotonic()
    last = [begin]  # when the last answer came
    sent = 0
    max_live = 3000

    def finish(s, outcome):
        entry = live.pop(s)
        selector.unregister(s)
        s.close()
        counts[outcome] += 1
        if outcome == "answered":
            waits.append(time.monotonic() - entry[0])
            last[0] = time.monotonic()

    while True:
        now = time.monotonic()
        if now < begin + seconds:
            due = int((now - begin) * rate)
            while sent < due:
                sent += 1
                if len(live) >= max_live:
                    counts["not sent"] += 1
                    continue
                try:
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                except OSError:
                    counts["not sent"] += 1
                    continue
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
                live[s] = [now, b"", False]
                selector.register(s, selectors.EVENT_WRITE)
                started.append((now, s))
        elif not live:
            break
        for key, _ in selector.select(timeout=0.002):
            s = key.fileobj
            entry = live.get(s)
            if entry is None:
                continue
            if not entry[2]:
                error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if error:
                    finish(s, "refused")
                    continue
                try:
                    s.send(request)
                except OSError:
                    finish(s, "refused")
                    continue
                entry[2] = True
                selector.modify(s, selectors.EVENT_READ)
                continue
            try:
                chunk = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if chunk:
                entry[1] += chunk
                continue
            finish(s, "answered" if entry[1].startswith(b"HTTP/1.0 200 ") else "refused")
        now = time.monotonic()
        while started and now - started[0][0] > ANSWER_TIMEOUT:
            _, s = started.popleft()
            if s in live:
                finish(s, "timed out")
        while started and started[0][1] not in live:
            started.popleft()
    results.put((dict(counts), waits, begin, last[0]))


def throughput_step(port, rate, seconds):
    processes = max(1, -(-rate // LOAD_PROCESS_RATE))
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=load_process, args=(port, rate / processes, seconds, results))
               for _ in range(processes)]
    for w in workers:
        w.start()
    counts = collections.Counter()
    waits = []
    first, last = None, None
    for _ in workers:
        c, w, began, ended = results.get()
        counts.update(c)
        waits.extend(w)
        first = began if first is None else min(first, began)
        last = ended if last is None else max(last, ended)
    for w in workers:
        w.join()
    # Answers a second over the time from the first GET sent to the last
    # answered: GETs the server left waiting stretch it.
    return counts, waits, counts.get("answered", 0) / max(seconds, last - first)


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rates", default="1000,2000,3000,5000,7000,10000")
    parser.add_argument("--step-seconds", type=int, default=4)
    parser.add_argument("--only", default="idle,slowloris,local half heads,throughput,large bodies")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="a cvar of the engine (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the installation directory (the engine's log)")
    args = parser.parse_args()
    harness.TARNWICK = os.path.abspath(args.tarnwick)
    harness.GAMES = os.path.join(HERE, "..", "tests", "games")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 20000), hard))
    wanted = [p.strip() for p in args.only.split(",")]

    extra = ["--set", "engine.tick_timing", "true"]
    for item in args.set:
        name, _, value = item.partition("=")
        extra += ["--set", name, value]
    inst = harness.Installation()
    game = os.path.relpath(os.path.join(HERE, "http_attack"), harness.GAMES)
    engine = net.ServingEngine(inst, game, extra, log_name="httpattack.log")
    engine.start()
    # The first timing lines hold the start-up's ticks.
    net.wait_for(lambda: len(timing_lines(engine)) >= 3, "the engine's timing lines")
    ticks = TickTimes(engine)
    ticks.fetch()

    attack_rows = []
    throughput_rows = []

    def attack_phase(name, attackers, extra_note=None):
        load_before = load_average()
        since = len(timing_lines(engine))
        running = [a.start() for a in attackers]
        prober = Prober(engine.port).start()
        begin = time.time()
        time.sleep(args.seconds)
        end = time.time()
        waits = prober.stop()
        for a in running:
            a.stop()
        load_after = load_average()
        ticks.fetch()
        gap_max, gap_p99, game_rate = ticks.between(begin, end)
        rate, tick_max, engine_gap = engine_figures(timing_lines(engine, since))
        answered = [w for w in waits if w is not None]
        attack_rows.append((name, len(answered), len(waits) - len(answered),
                            statistics.median(answered) * 1000 if answered else float("nan"),
                            max(answered) * 1000 if answered else float("nan"),
                            game_rate, gap_max, gap_p99, rate, tick_max, engine_gap,
                            "%.1f-%.1f" % (load_before, load_after), extra_note() if extra_note else ""))

    try:
        if "idle" in wanted:
            attack_phase("idle", [])
        if "slowloris" in wanted:
            attack_phase("slowloris 127.0.0.2 + flood 127.0.0.3",
                         [net.Slowloris(engine.port, "127.0.0.2", connections=200),
                          net.ConnectFlood(engine.port, "127.0.0.3", rate=270)])
        if "local half heads" in wanted:
            attack_phase("80 half heads + flood, all 127.0.0.1",
                         [net.HalfHeads(engine.port, "127.0.0.1", connections=80),
                          net.ConnectFlood(engine.port, "127.0.0.1", rate=270)])
        if "large bodies" in wanted:
            posters = BodyPosters(engine.port)
            attack_phase("large bodies (8 x 500,000 bytes)", [posters],
                         lambda: "%d POSTs answered (%.1f/s), %d failed" % (
                             posters.answered, posters.answered / args.seconds, posters.failed))
        if "throughput" in wanted:
            for rate in (int(r) for r in args.rates.split(",")):
                load_before = load_average()
                since = len(timing_lines(engine))
                begin = time.time()
                counts, waits, answered_rate = throughput_step(engine.port, rate, args.step_seconds)
                end = begin + args.step_seconds
                load_after = load_average()
                ticks.fetch()
                gap_max, _, game_rate = ticks.between(begin, end)
                e_rate, tick_max, _ = engine_figures(timing_lines(engine, since))
                throughput_rows.append((rate, answered_rate,
                                        counts.get("timed out", 0), counts.get("refused", 0),
                                        counts.get("not sent", 0), percentile(waits, 0.5) * 1000,
                                        percentile(waits, 0.99) * 1000, game_rate, gap_max, e_rate, tick_max,
                                        "%.1f-%.1f" % (load_before, load_after)))
    finally:
        engine.stop()
        if args.keep:
            print("The engine's log: %s" % os.path.join(inst.root, "logs", "httpattack.log"))
        else:
            inst.cleanup()

    if attack_rows:
        print("| phase | probe GETs answered | not answered | median wait ms | longest wait ms | game ticks/s "
              "| longest gap between game ticks ms | 99th pct gap ms | engine ticks/s | engine longest tick ms "
              "| engine longest gap ms | load | notes |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for row in attack_rows:
            print("| %s | %d | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %s | %s |" % row)
    if throughput_rows:
        print()
        print("| GETs/s asked | answered/s | timed out | refused | not sent | median wait ms | 99th pct wait ms "
              "| game ticks/s | longest gap between game ticks ms | engine ticks/s | engine longest tick ms "
              "| load |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for row in throughput_rows:
            print("| %d | %.0f | %d | %d | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %s |" % row)


if __name__ == "__main__":
    main()
