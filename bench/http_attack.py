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
- slow bodies: 80 connections from 127.0.0.1 that each send a whole POST
  head (Content-Length 1000) and then a body byte every 2 s (each one
  closed is opened again).
- slow readers: 80 GETs of /tarn/log/ from 127.0.0.1 that each read 16 KB
  of the answer every 0.5 s (each one closed or done is opened again).
- fair readers: the slow readers, and 4 clients on 127.0.0.1 that each
  GET /tarn/log/ one after the other reading it at 100 KB/s (above the
  fair rate), for 45 s (each download takes 20-35 s); a download that ends
  before its last byte is cut.
- network slow bodies + readers: both of the above at once from an address
  of a private network that is not loopback (the bench then runs in a
  network namespace of its own), the readers GETting the game's /big.
- downloads: N clients on 127.0.0.1 that each GET /tarn/log/ (the engine
  log, padded to about 2 MB at boot) one after the other, for each N of
  --downloads.
- header throughput: as throughput, each GET with 10 headers a browser
  sends, at each rate of --header-rates.
- unread answers: 12 GETs of /tarn/log/ from clients that never read (a
  4 KiB receive buffer); the bytes the server's sockets hold unsent (from
  the kernel's table, sockets the server closed included), at most at
  once and 45 s later. Run it alone (--only "unread answers"): the log
  grows in the other phases, and a longer log has a later deadline.

In every phase but the throughput ones a client on 127.0.0.1 sends one GET
after the other (a quarter of a second apart, each allowed 60 s) and times
each until its whole answer is in: a GET of the game's /probe, or in the
slow-body, slow-reader and network phases the developer's GET of
/tarn/log/.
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
import functools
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
LOG_BYTES = 2000000  # the engine log's padding, for the downloads of /tarn/log/
# The "other machine" of the network phase: an address of the bench's own
# private network namespace.
NETWORK_ADDRESS = "10.9.0.2"
LOG_GET = b"GET /tarn/log/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
SMALL_GET = b"GET /small HTTP/1.0\r\n\r\n"
# What a browser sends with a page's GET: 10 headers.
BROWSER_GET = (b"GET /small HTTP/1.1\r\nHost: 127.0.0.1:9001\r\n"
               b"User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
               b"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
               b"Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n"
               b"Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: document\r\n"
               b"Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\n\r\n")
SLOW_BODY_HEAD = b"POST /upload HTTP/1.0\r\nContent-Length: 1000\r\n\r\n"


class Apart:
    """An attack, made by make() (an attack of net_support, BodyPosters,
    Downloaders), run in a process of its own: the developer's GETs of
    this process never wait for its threads. Its counters are read once it
    has stopped."""

    def __init__(self, make):
        self.make = make
        self.counts = {}

    def start(self):
        self._stop = multiprocessing.Event()
        self._queue = multiprocessing.Queue()
        self._process = multiprocessing.Process(target=run_apart, args=(self.make, self._stop, self._queue))
        self._process.start()
        return self

    def stop(self):
        self._stop.set()
        self.counts = self._queue.get(timeout=120)
        self._process.join()

    def __getattr__(self, name):
        counts = self.__dict__.get("counts", {})
        if name in counts:
            return counts[name]
        raise AttributeError(name)


def run_apart(make, stop, queue):
    attack = make().start()
    stop.wait()
    attack.stop()
    queue.put({k: v for k, v in vars(attack).items() if isinstance(v, (int, float)) and not isinstance(v, bool)})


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


def whole_answer(response):
    """Whether response is a 200 with all the bytes its Content-Length says."""
    status, headers, body = net.split_response(response)
    length = headers.get("content-length", [None])[0]
    return status.startswith("HTTP/1.0 200 ") and length is not None and len(body) == int(length)


class Prober:
    """GETs from 127.0.0.1 one after the other, a quarter second apart,
    each timed from its connecting until its whole answer is in (None for
    one not answered whole with 200 within 60 s)."""

    def __init__(self, port, request=b"GET /probe HTTP/1.0\r\n\r\n"):
        self.port = port
        self.request = request
        self.waits = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            began = time.monotonic()
            try:
                ok = whole_answer(net.raw_request(self.port, self.request, timeout=60))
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


class ClientThreads:
    """Client threads that each run _run until stopped, counting what
    was answered and what failed."""

    def __init__(self, port, clients):
        self.port = port
        self.answered = 0
        self.failed = 0
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, daemon=True) for _ in range(clients)]

    def start(self):
        for t in self._threads:
            t.start()
        return self

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join()


class Downloaders(ClientThreads):
    """clients on 127.0.0.1 that each GET the log one after the other,
    reading each answer whole."""

    def __init__(self, port, clients):
        super().__init__(port, clients)
        self.bytes = 0

    def _run(self):
        while not self._stop.is_set():
            try:
                response = net.raw_request(self.port, LOG_GET, timeout=60)
                ok = whole_answer(response)
            except OSError:
                ok = False
            if ok:
                self.answered += 1
                self.bytes += len(response)
            else:
                self.failed += 1


class PacedDownloaders(ClientThreads):
    """clients on 127.0.0.1 that each GET the log one after the other,
    reading each answer at rate bytes a second; cut counts the answers that
    ended before their last byte."""

    def __init__(self, port, clients, rate=100000):
        super().__init__(port, clients)
        self.rate = rate
        self.cut = 0

    def _run(self):
        while not self._stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            except OSError:
                self.failed += 1
                continue
            with s:
                response = b""
                began = time.monotonic()

                def progress(received):
                    nonlocal response
                    response = received
                try:
                    s.sendall(LOG_GET)
                    response = net.read_paced(s, self.rate, 16384, self._stop, progress)
                except OSError as e:
                    self.cut += 1
                    print("a paced download cut after %d bytes in %.1f s: %r" % (
                        len(response), time.monotonic() - began, e), file=sys.stderr)
                    continue
            if self._stop.is_set():
                break
            if whole_answer(response):
                self.answered += 1
            else:
                self.cut += 1
                print("a paced download ended after %d bytes in %.1f s: %r" % (
                    len(response), time.monotonic() - began, response[:60]), file=sys.stderr)


def unsent_by_server(port):
    """Bytes the server's sockets on port (orphans too) hold that their
    peers have not taken, and how many such sockets there are, from the
    kernel's table."""
    total = sockets = 0
    for parts in net.tcp_table():
        if net.table_port(parts[1]) == port:
            unsent = int(parts[4].split(":")[0], 16)
            total += unsent
            sockets += unsent > 0
    return total, sockets


class BodyPosters(ClientThreads):
    """clients on 127.0.0.1 that POST a large body one after the other."""

    def __init__(self, port, clients=8, size=500000):
        super().__init__(port, clients)
        line = b"x" * 79 + b"\n"
        body = (line * (size // len(line) + 1))[:size]
        self.request = b"POST /upload HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body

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


def load_process(port, rate, seconds, results, request=SMALL_GET):
    """Sends GETs from 127.0.0.1 at rate a second for seconds, each on a
    new non-blocking connection, and counts what came of them: answered
    (200), refused (closed without an answer), timed out (nothing within
    ANSWER_TIMEOUT), not sent (the process could not keep up), with the
    waits of those answered."""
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


def throughput_step(port, rate, seconds, request=SMALL_GET):
    processes = max(1, -(-rate // LOAD_PROCESS_RATE))
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=load_process, args=(port, rate / processes, seconds, results, request))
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


PHASES = ["idle", "slowloris", "local half heads", "slow bodies", "slow readers", "fair readers", "network",
          "large bodies", "downloads", "unread answers", "throughput", "header throughput"]
PACED_SECONDS = 45  # the paced downloads' phase: each of them takes 20-35 s (the log grows)
UNREAD_SECONDS = 45  # how long the unread answers are left before their unsent bytes are counted


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rates", default="1000,2000,3000,5000,7000,10000")
    parser.add_argument("--header-rates", default="3000,5000")
    parser.add_argument("--downloads", default="16,32,64", help="parallel downloads of the log, one phase each")
    parser.add_argument("--step-seconds", type=int, default=4)
    parser.add_argument("--only", default=",".join(PHASES))
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="a cvar of the engine (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the installation directory (the engine's log)")
    args = parser.parse_args()
    harness.TARNWICK = os.path.abspath(args.tarnwick)
    harness.GAMES = os.path.join(HERE, "..", "tests", "games")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 20000), hard))
    wanted = [p.strip() for p in args.only.split(",")]
    if "network" in wanted:
        # Before any thread starts: the engine and every client run in a
        # network of their own, which has an address besides loopback.
        net.private_network()
        net.add_network_address(NETWORK_ADDRESS)

    extra = ["--set", "engine.tick_timing", "true", "--set", "test.log_bytes", str(LOG_BYTES)]
    for item in args.set:
        name, _, value = item.partition("=")
        extra += ["--set", name, value]
    inst = harness.Installation()
    game = os.path.relpath(os.path.join(HERE, "http_attack"), harness.GAMES)
    engine = net.ServingEngine(inst, game, extra, log_name="httpattack.log")
    engine.start()
    log_path = os.path.join(inst.root, "logs", "httpattack.log")
    net.wait_for(lambda: os.path.getsize(log_path) >= LOG_BYTES, "the log's padding", deadline=120)
    # The first timing lines hold the start-up's ticks.
    since_start = len(timing_lines(engine))
    net.wait_for(lambda: len(timing_lines(engine)) >= since_start + 3, "the engine's timing lines")
    ticks = TickTimes(engine)
    ticks.fetch()

    attack_rows = []
    throughput_rows = []
    unread_rows = []

    def attack_phase(name, attackers, extra_note=None, probe=b"GET /probe HTTP/1.0\r\n\r\n", seconds=None):
        load_before = load_average()
        log_mb = os.path.getsize(log_path) / 1e6
        since = len(timing_lines(engine))
        running = [a.start() for a in attackers]
        prober = Prober(engine.port, probe).start()
        begin = time.time()
        time.sleep(seconds or args.seconds)
        end = time.time()
        waits = prober.stop()
        for a in running:
            a.stop()
        load_after = load_average()
        ticks.fetch()
        gap_max, gap_p99, game_rate = ticks.between(begin, end)
        rate, tick_max, engine_gap = engine_figures(timing_lines(engine, since))
        answered = [w for w in waits if w is not None]
        notes = [extra_note()] if extra_note else []
        if probe != b"GET /probe HTTP/1.0\r\n\r\n":
            notes.append("probe: the log (%.1f MB)" % log_mb)
        attack_rows.append((name, len(answered), len(waits) - len(answered),
                            statistics.median(answered) * 1000 if answered else float("nan"),
                            max(answered) * 1000 if answered else float("nan"),
                            game_rate, gap_max, gap_p99, rate, tick_max, engine_gap,
                            "%.1f-%.1f" % (load_before, load_after), "; ".join(notes)))

    def throughput_phase(rates, request, label):
        for rate in (int(r) for r in rates.split(",")):
            load_before = load_average()
            since = len(timing_lines(engine))
            begin = time.time()
            counts, waits, answered_rate = throughput_step(engine.port, rate, args.step_seconds, request)
            end = begin + args.step_seconds
            load_after = load_average()
            ticks.fetch()
            gap_max, _, game_rate = ticks.between(begin, end)
            e_rate, tick_max, _ = engine_figures(timing_lines(engine, since))
            throughput_rows.append((label, rate, answered_rate,
                                    counts.get("timed out", 0), counts.get("refused", 0),
                                    counts.get("not sent", 0), percentile(waits, 0.5) * 1000,
                                    percentile(waits, 0.99) * 1000, game_rate, gap_max, e_rate, tick_max,
                                    "%.1f-%.1f" % (load_before, load_after)))

    def readers_note(readers):
        return lambda: "readers: %d opened, %d answered whole, %d closed by the server" % (
            readers.opened, readers.answered, readers.closed_by_server)

    def bodies_note(bodies):
        return lambda: "bodies: %d opened, %d dropped" % (bodies.opened, bodies.dropped)

    try:
        if "idle" in wanted:
            attack_phase("idle", [])
        if "slowloris" in wanted:
            attack_phase("slowloris 127.0.0.2 + flood 127.0.0.3",
                         [Apart(functools.partial(net.Slowloris, engine.port, "127.0.0.2", connections=200)),
                          Apart(functools.partial(net.ConnectFlood, engine.port, "127.0.0.3", rate=270))])
        if "local half heads" in wanted:
            attack_phase("80 half heads + flood, all 127.0.0.1",
                         [Apart(functools.partial(net.HalfHeads, engine.port, "127.0.0.1", connections=80)),
                          Apart(functools.partial(net.ConnectFlood, engine.port, "127.0.0.1", rate=270))])
        if "slow bodies" in wanted:
            bodies = Apart(functools.partial(net.Slowloris, engine.port, "127.0.0.1", connections=80,
                                             first=SLOW_BODY_HEAD))
            attack_phase("80 slow bodies, 127.0.0.1", [bodies], bodies_note(bodies), probe=LOG_GET)
        if "slow readers" in wanted:
            readers = Apart(functools.partial(net.SlowReaders, engine.port, "127.0.0.1", connections=80,
                                              request=LOG_GET))
            attack_phase("80 slow readers of the log, 127.0.0.1", [readers], readers_note(readers), probe=LOG_GET)
        if "fair readers" in wanted:
            readers = Apart(functools.partial(net.SlowReaders, engine.port, "127.0.0.1", connections=80,
                                              request=LOG_GET))
            paced = Apart(functools.partial(PacedDownloaders, engine.port, 4))
            attack_phase("4 downloads at 100 KB/s + 80 slow readers of the log, 127.0.0.1", [readers, paced],
                         lambda: readers_note(readers)() + "; downloads: %d whole, %d cut" % (
                             paced.answered, paced.cut), probe=LOG_GET, seconds=PACED_SECONDS)
        if "network" in wanted:
            bodies = Apart(functools.partial(net.Slowloris, engine.port, NETWORK_ADDRESS, connections=80,
                                             first=SLOW_BODY_HEAD, host=NETWORK_ADDRESS))
            readers = Apart(functools.partial(net.SlowReaders, engine.port, NETWORK_ADDRESS, connections=80,
                                              request=b"GET /big HTTP/1.0\r\n\r\n", host=NETWORK_ADDRESS))
            attack_phase("80 slow bodies + 80 slow readers of /big, %s" % NETWORK_ADDRESS, [bodies, readers],
                         lambda: bodies_note(bodies)() + "; " + readers_note(readers)(), probe=LOG_GET)
        if "large bodies" in wanted:
            posters = Apart(functools.partial(BodyPosters, engine.port))
            attack_phase("large bodies (8 x 500,000 bytes)", [posters],
                         lambda: "%d POSTs answered (%.1f/s), %d failed" % (
                             posters.answered, posters.answered / args.seconds, posters.failed))
        if "downloads" in wanted:
            for clients in (int(n) for n in args.downloads.split(",")):
                downloads = Apart(functools.partial(Downloaders, engine.port, clients))
                attack_phase("%d parallel downloads of the log" % clients, [downloads],
                             lambda: "%d downloads answered (%.1f/s, %.0f MB/s), %d failed; log %.1f MB" % (
                                 downloads.answered, downloads.answered / args.seconds,
                                 downloads.bytes / args.seconds / 1e6, downloads.failed,
                                 os.path.getsize(log_path) / 1e6))
        if "unread answers" in wanted:
            unread = [net.open_sending(engine.port, "127.0.0.1", LOG_GET, timeout=10, receive_buffer=4096)
                      for _ in range(12)]
            peak = (0, 0)
            began = time.monotonic()
            while time.monotonic() < began + UNREAD_SECONDS:
                now_unsent = unsent_by_server(engine.port)
                peak = max(peak, now_unsent)
                time.sleep(0.5)
            after = unsent_by_server(engine.port)
            unread_rows.append((len([s for s in unread if s]), peak[0] / 1e6, after[0] / 1e6, after[1]))
            for s in unread:
                if s:
                    s.close()
        if "throughput" in wanted:
            throughput_phase(args.rates, SMALL_GET, "small GET")
        if "header throughput" in wanted:
            throughput_phase(args.header_rates, BROWSER_GET, "GET with 10 headers")
    finally:
        engine.stop()
        if args.keep:
            print("The engine's log: %s" % log_path)
        else:
            inst.cleanup()

    if attack_rows:
        print("| phase | probe GETs answered | not answered | median wait ms | longest wait ms | game ticks/s "
              "| longest gap between game ticks ms | 99th pct gap ms | engine ticks/s | engine longest tick ms "
              "| engine longest gap ms | load | notes |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for row in attack_rows:
            print("| %s | %d | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %s | %s |" % row)
    if unread_rows:
        print()
        print("| unread answers of the log | most unsent at once MB | unsent %d s later MB | sockets still holding some |"
              % UNREAD_SECONDS)
        print("|---|---|---|---|")
        for row in unread_rows:
            print("| %d | %.2f | %.2f | %d |" % row)
    if throughput_rows:
        print()
        print("| request | GETs/s asked | answered/s | timed out | refused | not sent | median wait ms "
              "| 99th pct wait ms | game ticks/s | longest gap between game ticks ms | engine ticks/s "
              "| engine longest tick ms | load |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for row in throughput_rows:
            print("| %s | %d | %.0f | %d | %d | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %s |" % row)


if __name__ == "__main__":
    main()
