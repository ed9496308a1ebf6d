#!/usr/bin/env python3
"""Downloads from the development server, its quit, and the first second of
a burst, on two builds side by side in one run.

    python3 bench/http_downloads.py --tarnwick build/tarnwick \\
        --before OTHER/build/tarnwick [--runs 3] [--bursts 5] [--only PHASE,...]

Each build runs the game bench/http_attack headless from a temporary
installation directory of its own (its log padded to about 2 MB at boot,
for the downloads of /tarn/log/). The builds take their turns in every
measurement, the one before first. Phases:

- one download: a 20 MB game answer fetched by curl, over loopback, and
  over a link between two network namespaces (two TUN devices with an MTU
  of 1500 and a program between them that forwards each packet after a
  delay: none, and round trips of 10 and 50 ms); MB/s of each run.
- quit: three clients read at 200 KB/s: a 300 KB game answer with an 8
  KiB receive buffer, a 200 KB one with the usual buffer, and the 2 MB
  engine log; once each has 30 KB the engine gets SIGTERM. Bytes each
  received of its answer, and the seconds from the signal to the exit.
- burst onset: the developer's GET of /tarn/log/ from 127.0.0.1, sent 50 ms
  after a burst opens: 80 slow readers of the log from 127.0.0.1 (a 4 KiB
  receive buffer, 512 bytes read every 0.5 s, about 1 KB/s), opened at
  once; the same with 80 slow bodies (a byte every 2 s); and 80 slow
  bodies and 80 slow readers of the game's 2 MB /big from 40 addresses of
  a private network. Seconds from its connect to its whole answer, each
  burst against a server left idle before it. The engine's resident
  memory before and at most during the last kind.
- pool downloads: 64 and 128 threads of one Python process, each
  downloading the log one after the other for 8 s, and 64 curl processes
  doing the same: the downloads answered and those cut (short or empty).

The namespaces of the link need root. The private network of the burst
phase is made with unshare before anything starts, so the whole run is
inside it then (the link's namespaces too).
"""
import argparse
import functools
import multiprocessing
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import net_link  # noqa: E402
import net_support as net  # noqa: E402

LOG_BYTES = 2000000
LOG_GET = b"GET /tarn/log/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
SLOW_BODY_HEAD = b"POST /upload HTTP/1.0\r\nContent-Length: 1000\r\n\r\n"
DOWNLOAD_BYTES = 20000000
PHASES = ["one download", "quit", "burst onset", "pool downloads"]
NETWORK_ADDRESSES = ["10.9.0.%d" % i for i in range(2, 42)]


class Engine:
    """One build serving the bench's game on a port of its own; in a
    network namespace when given one (netns_command: the argv prefix that
    runs a command there)."""

    def __init__(self, label, tarnwick, netns_command=None, extra=()):
        self.label = label
        harness.TARNWICK = tarnwick
        self.inst = harness.Installation()
        self.game = self.inst.add_game(os.path.relpath(os.path.join(HERE, "http_attack"), harness.GAMES))
        self.port = net.free_port()
        self.netns_command = netns_command
        self.args = [self.game, "--set", "test.port", str(self.port), "--set", "test.log_bytes",
                     str(LOG_BYTES)] + list(extra)
        self.proc = None

    def start(self, ready):
        """Starts the engine; ready() tells when it serves (polled)."""
        argv = [self.inst.executable] + self.args
        if self.netns_command:
            argv = self.netns_command(argv)
        self.proc = subprocess.Popen(argv, cwd=self.inst.root, env=self.inst.env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        log = os.path.join(self.inst.root, "logs", "httpattack.log")
        net.wait_for(lambda: os.path.exists(log) and os.path.getsize(log) >= LOG_BYTES, "the log's padding",
                     deadline=120)
        net.wait_for(ready, "the engine to serve")
        return self

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None
        self.inst.cleanup()


def serves_locally(engine):
    def ready():
        try:
            return net.raw_request(engine.port, b"GET /probe HTTP/1.0\r\n\r\n", timeout=5).startswith(
                b"HTTP/1.0 200 ")
        except OSError:
            return False
    return ready


def curl(url, command=lambda argv: argv, timeout=300):
    """(bytes, bytes a second, exit status) of one curl download."""
    argv = command(["curl", "-s", "-o", "/dev/null", "--max-time", str(timeout), "-w",
                    "%{size_download} %{speed_download}", url])
    done = subprocess.run(argv, capture_output=True, text=True)
    fields = done.stdout.split()
    if len(fields) != 2:
        return 0, 0.0, done.returncode
    return int(fields[0]), float(fields[1]), done.returncode


def median_range(values, unit="%.1f"):
    if not values:
        return "-"
    text = (unit % statistics.median(values)) + " (" + (unit % min(values)) + "-" + (unit % max(values)) + ")"
    return text


# --- one download ---

def one_download(builds, runs):
    rows = []
    links = [("loopback", None), ("TUN, no delay added", 0), ("TUN, 10 ms round trip", 10),
             ("TUN, 50 ms round trip", 50)]
    for name, rtt in links:
        link = net_link.DelayedLink(rtt) if rtt is not None else None
        try:
            if link:
                link.__enter__()
                measured = link.ping_rtt_ms()
                name += " (measured %.1f ms)" % measured
            engines = []
            for label, tarnwick in builds:
                if link:
                    e = Engine(label, tarnwick, link.server_command)
                    url = "http://%s:%d/sized/%d" % (link.server_address, e.port, DOWNLOAD_BYTES)
                    e.start(lambda url=url: curl(url.replace("/sized/%d" % DOWNLOAD_BYTES, "/probe"),
                                                  link.client_command, 5)[2] == 0)
                    engines.append((e, url, link.client_command))
                else:
                    e = Engine(label, tarnwick)
                    e.start(serves_locally(e))
                    engines.append((e, "http://127.0.0.1:%d/sized/%d" % (e.port, DOWNLOAD_BYTES), lambda a: a))
            speeds = {e.label: [] for e, _, _ in engines}
            curl(engines[0][1], engines[0][2])  # the game makes its answer once
            curl(engines[1][1], engines[1][2])
            for _ in range(runs):
                for e, url, command in engines:
                    size, speed, status = curl(url, command)
                    speeds[e.label].append(speed / 1e6 if size == DOWNLOAD_BYTES and status == 0 else 0.0)
            for e, _, _ in engines:
                e.stop()
            rows.append((name, [speeds[label] for label, _ in builds]))
            print("one download, %s: %s" % (name, {k: ["%.1f" % v for v in vs] for k, vs in speeds.items()}),
                  file=sys.stderr)
        finally:
            if link:
                link.__exit__(None, None, None)
    return rows


# --- quit ---

def quit_while_reading(builds, runs):
    cases = [("300 KB, 8 KiB receive buffer", b"GET /sized/300000 HTTP/1.0\r\n\r\n", 8192),
             ("200 KB, the usual buffer", b"GET /sized/200000 HTTP/1.0\r\n\r\n", None),
             ("the 2 MB log", LOG_GET, None)]
    results = {(label, case[0]): [] for label, _ in builds for case in cases}
    exits = {label: [] for label, _ in builds}
    for _ in range(runs):
        for label, tarnwick in builds:
            e = Engine(label, tarnwick)
            e.start(serves_locally(e))
            clients = []
            for name, request, buffer in cases:
                reading, outcome = threading.Event(), {}
                t = threading.Thread(target=net.paced_get, args=(e.port, request, 200000, buffer, reading, outcome,
                                                                 30000))
                t.start()
                clients.append((name, reading, outcome, t))
            for _, reading, _, _ in clients:
                reading.wait(60)
            signalled = time.monotonic()
            e.proc.send_signal(signal.SIGTERM)
            e.proc.wait(timeout=120)
            exits[label].append(time.monotonic() - signalled)
            for name, _, outcome, t in clients:
                t.join()
                status, headers, body = net.split_response(outcome["received"])
                whole = int(headers.get("content-length", ["0"])[0])
                results[(label, name)].append((len(body), whole))
            e.stop()
    return cases, results, exits


# --- burst onset ---

class Burst:
    """Attacks (net_support's, made by the factories) started together in
    a process of their own; began is set as they start opening."""

    def __init__(self, factories):
        self.factories = factories

    def start(self):
        self.began = multiprocessing.Event()
        self._stop = multiprocessing.Event()
        self._process = multiprocessing.Process(target=Burst._run, args=(self.factories, self.began, self._stop))
        self._process.start()
        return self

    @staticmethod
    def _run(factories, began, stop):
        attacks = [f() for f in factories]
        began.set()
        for a in attacks:
            a.start()
        stop.wait()
        for a in attacks:
            a.stop()

    def stop(self):
        self._stop.set()
        self._process.join()


def developer_get(port):
    """Seconds from the developer's connect to its whole answer of the log;
    None when it is not answered whole within 60 s."""
    began = time.monotonic()
    try:
        response = net.raw_request(port, LOG_GET, timeout=60)
    except OSError:
        return None
    status, headers, body = net.split_response(response)
    if not status.startswith("HTTP/1.0 200 ") or len(body) != int(headers.get("content-length", ["-1"])[0]):
        return None
    return time.monotonic() - began


def slow_readers(port, source, connections, request):
    return net.SlowReaders(port, source, connections=connections, request=request, chunk=512, interval=0.5,
                           receive_buffer=4096, host="127.0.0.1")


def slow_bodies(port, source, connections):
    return net.Slowloris(port, source, connections=connections, first=SLOW_BODY_HEAD, host="127.0.0.1")


def burst_kinds(port):
    spread = []
    for address in NETWORK_ADDRESSES:
        spread.append(functools.partial(slow_bodies, port, address, 2))
        spread.append(functools.partial(slow_readers, port, address, 2, b"GET /big HTTP/1.0\r\n\r\n"))
    return [
        ("80 slow readers, 127.0.0.1", [functools.partial(slow_readers, port, "127.0.0.1", 80, LOG_GET)]),
        ("80 slow readers + 80 slow bodies, 127.0.0.1",
         [functools.partial(slow_readers, port, "127.0.0.1", 80, LOG_GET),
          functools.partial(slow_bodies, port, "127.0.0.1", 80)]),
        ("80 slow bodies + 80 slow readers of /big, 40 addresses", spread),
    ]


def burst_onset(builds, bursts):
    results = {}
    memory = {}
    for label, tarnwick in builds:
        e = Engine(label, tarnwick)
        e.start(serves_locally(e))
        for kind, factories in burst_kinds(e.port):
            waits = []
            peak = before = e.rss_mb()
            for _ in range(bursts):
                burst = Burst(factories).start()
                burst.began.wait(60)
                time.sleep(0.05)
                waits.append(developer_get(e.port))
                # The burst goes on a while: its readers hold their answers.
                until = time.monotonic() + 5
                while time.monotonic() < until:
                    peak = max(peak, e.rss_mb())
                    time.sleep(0.25)
                burst.stop()
                net.wait_for(lambda: net.server_connections(e.proc.pid, e.port) == 0, "the server to be idle",
                             deadline=120)
            results[(label, kind)] = waits
            memory[(label, kind)] = (before, peak)
            print("burst %s, %s: %s" % (label, kind, waits), file=sys.stderr)
        e.stop()
    return results, memory


# --- pool downloads ---

def count_downloads(workers, seconds, attempt):
    """Runs attempt() (True for a download answered whole) one after the
    other in each of workers threads for seconds; the downloads answered
    and cut."""
    counts = {"answered": 0, "cut": 0}
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def run():
        while time.monotonic() < stop:
            ok = attempt()
            with lock:
                counts["answered" if ok else "cut"] += 1

    threads = [threading.Thread(target=run) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return counts


def whole_log(port):
    try:
        status, headers, body = net.split_response(net.raw_request(port, LOG_GET, timeout=60))
    except OSError:
        return False
    return status.startswith("HTTP/1.0 200 ") and len(body) == int(headers.get("content-length", ["-1"])[0])


def pool_in_process(port, threads, seconds, queue):
    queue.put(count_downloads(threads, seconds, lambda: whole_log(port)))


def curl_processes(port, processes, seconds):
    url = "http://127.0.0.1:%d/tarn/log/" % port

    def attempt():
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "60", "-w",
                               "%{http_code} %{size_download} %header{content-length}", url],
                              capture_output=True, text=True)
        fields = done.stdout.split()
        return done.returncode == 0 and len(fields) == 3 and fields[0] == "200" and fields[1] == fields[2]
    return count_downloads(processes, seconds, attempt)


def pool_downloads(builds, seconds=8):
    kinds = [("64 Python threads", lambda port: run_pool(port, 64, seconds)),
             ("128 Python threads", lambda port: run_pool(port, 128, seconds)),
             ("64 curl processes", lambda port: curl_processes(port, 64, seconds))]
    results = {}
    engines = []
    for label, tarnwick in builds:
        e = Engine(label, tarnwick)
        e.start(serves_locally(e))
        engines.append(e)
    for kind, run in kinds:
        for e in engines:
            results[(e.label, kind)] = run(e.port)
            print("pool %s, %s: %s" % (e.label, kind, results[(e.label, kind)]), file=sys.stderr)
            net.wait_for(lambda: net.server_connections(e.proc.pid, e.port) == 0, "the server to be idle",
                         deadline=120)
    for e in engines:
        e.stop()
    return kinds, results


def run_pool(port, threads, seconds):
    # The threads of one process of their own, as a tool's pool would be.
    queue = multiprocessing.Queue()
    p = multiprocessing.Process(target=pool_in_process, args=(port, threads, seconds, queue))
    p.start()
    counts = queue.get(timeout=seconds + 300)
    p.join()
    return counts


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarnwick", required=True, help="the build now")
    parser.add_argument("--before", required=True, help="the build to compare with")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--bursts", type=int, default=5)
    parser.add_argument("--only", default=",".join(PHASES))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("The network namespaces of this bench need root.")
    harness.GAMES = os.path.join(HERE, "..", "tests", "games")
    builds = [("before", os.path.abspath(args.before)), ("now", os.path.abspath(args.tarnwick))]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 20000), hard))
    wanted = [p.strip() for p in args.only.split(",")]
    if "burst onset" in wanted:
        net.private_network()
        for i, address in enumerate(NETWORK_ADDRESSES):
            add_address(address, i + 1)
    print("load average at the start: %s" % load_average())

    if "one download" in wanted:
        rows = one_download(builds, args.runs)
        print("\n| link | before MB/s | now MB/s | now / before (medians) |")
        print("|---|---|---|---|")
        for name, (before, now) in rows:
            ratio = statistics.median(now) / statistics.median(before) if before and statistics.median(before) else 0
            print("| %s | %s | %s | %.2f |" % (name, ", ".join("%.1f" % v for v in before),
                                               ", ".join("%.1f" % v for v in now), ratio))
    if "quit" in wanted:
        cases, results, exits = quit_while_reading(builds, args.runs)
        print("\n| answer read at 200 KB/s | before: bytes received of the answer | now |")
        print("|---|---|---|")
        for name, _, _ in cases:
            cells = []
            for label, _ in builds:
                got = results[(label, name)]
                whole = sum(1 for n, w in got if n == w)
                cells.append("%d of %d whole (%s of %d)" % (whole, len(got), ", ".join(str(n) for n, _ in got),
                                                            got[0][1] if got else 0))
            print("| %s | %s | %s |" % (name, cells[0], cells[1]))
        print("| seconds from SIGTERM to the exit | %s | %s |" % tuple(
            ", ".join("%.2f" % v for v in exits[label]) for label, _ in builds))
    if "burst onset" in wanted:
        results, memory = burst_onset(builds, args.bursts)
        print("\n| burst | before: developer's GET s | now | within 1 s, before / now |")
        print("|---|---|---|---|")
        for kind, _ in burst_kinds(0):
            cells = []
            within = []
            for label, _ in builds:
                waits = results[(label, kind)]
                cells.append(", ".join("-" if w is None else "%.2f" % w for w in waits))
                within.append("%d of %d" % (sum(1 for w in waits if w is not None and w <= 1.0), len(waits)))
            print("| %s | %s | %s | %s |" % (kind, cells[0], cells[1], " / ".join(within)))
        print("\n| burst | before: resident MB, before it and at most | now |")
        print("|---|---|---|")
        for kind, _ in burst_kinds(0):
            print("| %s | %s | %s |" % ((kind,) + tuple("%.0f, %.0f" % memory[(label, kind)] for label, _ in builds)))
    if "pool downloads" in wanted:
        kinds, results = pool_downloads(builds)
        print("\n| downloads of the log for 8 s | before: answered, cut | now |")
        print("|---|---|---|")
        for kind, _ in kinds:
            print("| %s | %s | %s |" % ((kind,) + tuple("%d, %d" % (results[(label, kind)]["answered"],
                                                                     results[(label, kind)]["cut"])
                                                       for label, _ in builds)))
    print("load average at the end: %s" % load_average())


def add_address(address, label):
    """Gives the private network's loopback interface one more address
    (lo:label)."""
    import fcntl
    import struct
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        sockaddr = struct.pack("HH4s8x", socket.AF_INET, 0, socket.inet_aton(address))
        fcntl.ioctl(s, 0x8916, struct.pack("16s16s8x", b"lo:%d" % label, sockaddr))  # SIOCSIFADDR


if __name__ == "__main__":
    main()
