"""A network link with a round trip, between two network namespaces.

This machine's kernel has no netem, so the delay comes from tun_delay.c:
one TUN device in each namespace, and tun_delay (in the root namespace)
copies every packet from one device to the other half the round trip
after it read it.

    from net_link import DelayedLink
    with DelayedLink(rtt_ms=50) as link:
        server = subprocess.Popen(link.server_command(["python3", "server.py"]))
        subprocess.run(link.client_command(["curl", f"http://{link.server_address}:8080/"]))
        print(link.ping_rtt_ms())

Needs root, /dev/net/tun, `ip` (iproute2) and `cc`. Self-check:
`python3 bench/net_link.py --rtt 50`.

Tear-down (leaving the `with`, close(), an exception, exit, SIGTERM while a
link is open) stops tun_delay, ends whatever still runs inside the two
namespaces and deletes them. Should this process be killed outright,
tun_delay still exits (its stdin is a pipe from here) and the next
DelayedLink deletes the namespaces left behind by dead processes.
"""

import argparse
import atexit
import itertools
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tun_delay.c")
_NS_PATTERN = re.compile(r"^twlink-(\d+)-(\d+)-(srv|cli)$")

_lock = threading.RLock()
_binary = None
_live = set()
_counter = itertools.count()
_previous_sigterm = None


def _run(argv, check=True, timeout=30):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def _build():
    """Compiles tun_delay once per process, into a directory removed at exit."""
    global _binary
    with _lock:
        if _binary is None:
            directory = tempfile.mkdtemp(prefix="tun_delay-")
            atexit.register(shutil.rmtree, directory, True)
            path = os.path.join(directory, "tun_delay")
            _run(["cc", "-O2", "-pthread", "-o", path, _SOURCE], timeout=120)
            _binary = path
        return _binary


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _namespaces():
    done = _run(["ip", "netns", "list"], check=False)
    return [line.split()[0] for line in done.stdout.splitlines() if line.strip()]


def _end_processes_in(ns):
    """Ends what still runs in a namespace of ours: it would outlive its link."""

    def pids():
        done = _run(["ip", "netns", "pids", ns], check=False)
        return [int(p) for p in done.stdout.split() if p.isdigit() and int(p) != os.getpid()]

    remaining = pids()
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in remaining:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 2
        while remaining and time.monotonic() < deadline:
            time.sleep(0.05)
            remaining = pids()
        if not remaining:
            return


def _delete_namespace(ns):
    _end_processes_in(ns)
    _run(["ip", "netns", "del", ns], check=False)


def _remove_stale_namespaces():
    """Deletes namespaces left by processes that died without tearing down."""
    for ns in _namespaces():
        m = _NS_PATTERN.match(ns)
        if m and int(m.group(1)) != os.getpid() and not _alive(int(m.group(1))):
            _delete_namespace(ns)


def _on_sigterm(signum, frame):
    # Raising lets `with` blocks and atexit tear the links down.
    raise SystemExit(128 + signum)


def _watch_sigterm():
    """While links are open, SIGTERM unwinds instead of killing outright (main
    thread only, and only if nobody else handles SIGTERM)."""
    global _previous_sigterm
    if threading.current_thread() is not threading.main_thread():
        return
    if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        signal.signal(signal.SIGTERM, _on_sigterm)
        _previous_sigterm = signal.SIG_DFL


def _unwatch_sigterm():
    global _previous_sigterm
    if _live or _previous_sigterm is None:
        return
    if threading.current_thread() is threading.main_thread() and signal.getsignal(signal.SIGTERM) is _on_sigterm:
        signal.signal(signal.SIGTERM, _previous_sigterm)
        _previous_sigterm = None


@atexit.register
def _close_all():
    for link in list(_live):
        link.close()


class DelayedLink:
    """Two network namespaces joined by a link with the given round trip.

    The server side is 10.77.0.1 in `server_ns`, the client side 10.77.0.2
    in `client_ns`. Set up on construction; close() (or leaving a `with`)
    tears it down.

    queue_packets is each device's transmit queue (txqueuelen): what a
    sender faster than tun_delay forwards (a few hundred MB/s) fills before
    packets are dropped. The kernel's 500 made TCP lose packets in slow
    start at 10 ms; a deeper queue delays them instead.
    """

    server_address = "10.77.0.1"
    client_address = "10.77.0.2"

    def __init__(self, rtt_ms, mtu=1500, queue_packets=5000):
        if os.geteuid() != 0:
            raise RuntimeError("DelayedLink needs root (network namespaces, TUN devices)")
        if rtt_ms < 0:
            raise ValueError("rtt_ms must be >= 0")
        self.rtt_ms = rtt_ms
        self.mtu = int(mtu)
        self.queue_packets = int(queue_packets)
        self.one_way_delay_us = round(rtt_ms * 1000 / 2)
        pid, n = os.getpid(), next(_counter)
        self.server_ns = f"twlink-{pid}-{n}-srv"
        self.client_ns = f"twlink-{pid}-{n}-cli"
        # IFNAMSIZ allows 15 characters: "tw" + pid (at most 7 digits) + side + n.
        self.server_device = f"tw{pid}s{n}"
        self.client_device = f"tw{pid}c{n}"
        self.tun_delay_log = ""
        self._process = None
        self._log = None
        self._closed = False
        self._made = []
        binary = _build()
        with _lock:
            _remove_stale_namespaces()
            _live.add(self)
            _watch_sigterm()
        try:
            self._set_up(binary)
        except BaseException:
            self.close()
            raise

    def _set_up(self, binary):
        for ns in (self.server_ns, self.client_ns):
            _run(["ip", "netns", "add", ns])
            self._made.append(ns)
            _run(["ip", "-n", ns, "link", "set", "lo", "up"])
        self._log = tempfile.TemporaryFile(mode="w+")
        self._process = subprocess.Popen(
            [binary, self.server_device, self.client_device, str(self.one_way_delay_us)],
            stdin=subprocess.PIPE,  # tun_delay exits when this closes
            stdout=subprocess.PIPE,
            stderr=self._log,
            start_new_session=True,  # a terminal's ^C reaches only us; close() stops it
        )
        ready, _, _ = select.select([self._process.stdout], [], [], 10)
        line = self._process.stdout.readline() if ready else b""
        if line != b"ready\n":
            self._process.poll()
            self._log.seek(0)
            raise RuntimeError(f"tun_delay did not start: {self._log.read().strip() or line!r}")
        for ns, device, address in (
            (self.server_ns, self.server_device, self.server_address),
            (self.client_ns, self.client_device, self.client_address),
        ):
            _run(["ip", "link", "set", device, "netns", ns])
            # No IPv6 link-local address: its chatter is not the bench's traffic.
            _run(["ip", "-n", ns, "link", "set", "dev", device, "addrgenmode", "none"], check=False)
            _run(["ip", "-n", ns, "addr", "add", f"{address}/24", "dev", device])
            _run(["ip", "-n", ns, "link", "set", "dev", device,
                  "mtu", str(self.mtu), "txqueuelen", str(self.queue_packets), "up"])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def server_command(self, argv):
        return ["ip", "netns", "exec", self.server_ns, *argv]

    def client_command(self, argv):
        return ["ip", "netns", "exec", self.client_ns, *argv]

    def ping_rtt_ms(self):
        """Median round trip in ms: 5 pings, or 5 TCP connects without ping."""
        if shutil.which("ping"):
            done = _run(self.client_command(["ping", "-n", "-c", "5", "-i", "0.2", self.server_address]), check=False)
            times = [float(t) for t in re.findall(r"time=([\d.]+) ms", done.stdout)]
            if times:
                return statistics.median(times)
        return statistics.median(self._tcp_connect_times_ms(5, 0.2))

    def _tcp_connect_times_ms(self, count, interval):
        # connect() returns when the SYN-ACK is back: one round trip.
        listener, port = _serve_in(self, _LISTENER, "the TCP listener")
        try:
            done = _run(
                self.client_command(
                    [sys.executable, "-c", _CONNECTOR, self.server_address, port, str(count), str(interval)]
                )
            )
            return json.loads(done.stdout)
        finally:
            listener.kill()
            listener.wait()

    def device_stats(self):
        """The two TUN devices' counters (`ip -s link`), by namespace."""
        stats = {}
        for ns, device in ((self.server_ns, self.server_device), (self.client_ns, self.client_device)):
            done = _run(["ip", "-n", ns, "-j", "-s", "link", "show", "dev", device], check=False)
            try:
                stats[ns] = json.loads(done.stdout)[0]["stats64"]
            except (ValueError, IndexError, KeyError):
                stats[ns] = None
        return stats

    def close(self):
        """Stops tun_delay and deletes both namespaces. Safe to call twice."""
        with _lock:
            if self._closed:
                return
            self._closed = True
        try:
            for ns in self._made:
                _end_processes_in(ns)
            if self._process is not None:
                if self._process.poll() is None:
                    self._process.terminate()
                    try:
                        self._process.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        self._process.kill()
                        self._process.wait()
                for stream in (self._process.stdin, self._process.stdout):
                    stream.close()
            if self._log is not None:
                self._log.seek(0)
                self.tun_delay_log = self._log.read().strip()
                self._log.close()
            for ns in self._made:
                _run(["ip", "netns", "del", ns], check=False)
        finally:
            with _lock:
                _live.discard(self)
                _unwatch_sigterm()


_LISTENER = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
while True:
    s.accept()[0].close()
"""

_CONNECTOR = r"""
import json, socket, sys, time
host, port, count, interval = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
times = []
for i in range(count):
    if i:
        time.sleep(interval)
    s = socket.socket()
    start = time.perf_counter()
    s.connect((host, port))
    times.append((time.perf_counter() - start) * 1000)
    s.close()
print(json.dumps(times))
"""

_SENDER = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c = s.accept()[0]
left = int(sys.argv[2])
chunk = memoryview(bytes(1 << 20))
while left > 0:
    n = c.send(chunk[:min(left, len(chunk))])
    left -= n
c.shutdown(socket.SHUT_WR)
c.recv(1)
c.close()
"""

_RECEIVER = r"""
import json, socket, sys, time
buf = bytearray(1 << 20)
s = socket.socket()
start = time.perf_counter()
s.connect((sys.argv[1], int(sys.argv[2])))
total = 0
while True:
    n = s.recv_into(buf)
    if not n:
        break
    total += n
seconds = time.perf_counter() - start
s.close()
print(json.dumps({"bytes": total, "seconds": seconds}))
"""


def _snmp_tcp(ns):
    """The namespace's TCP counters (/proc/net/snmp is per namespace)."""
    done = _run(["ip", "netns", "exec", ns, "cat", "/proc/net/snmp"], check=False)
    rows = [line.split()[1:] for line in done.stdout.splitlines() if line.startswith("Tcp:")]
    return dict(zip(rows[0], map(int, rows[1]))) if len(rows) == 2 else {}


def _serve_in(link, script, what, *args):
    """Starts script (Python that prints the port it listens on) in the
    link's server namespace; the process and that port."""
    process = subprocess.Popen(
        link.server_command([sys.executable, "-c", script, link.server_address] + list(args)),
        stdout=subprocess.PIPE,
        text=True,
    )
    port = process.stdout.readline().strip()
    if not port.isdigit():
        process.kill()
        process.wait()
        raise RuntimeError("%s in the server namespace did not start" % what)
    return process, port


def _transfer(link, size):
    sender, port = _serve_in(link, _SENDER, "the sender", str(size))
    try:
        done = _run(link.client_command([sys.executable, "-c", _RECEIVER, link.server_address, port]), timeout=600)
        result = json.loads(done.stdout)
        sender.wait(timeout=30)
        return result
    finally:
        if sender.poll() is None:
            sender.kill()
        sender.wait()


def main():
    parser = argparse.ArgumentParser(description="Self-check of DelayedLink: round trip and TCP throughput.")
    parser.add_argument("--rtt", type=float, default=50, help="round trip in ms (default 50)")
    parser.add_argument("--mtu", type=int, default=1500)
    parser.add_argument("--megabytes", type=float, default=50, help="size of the transfer in MB (10^6 bytes)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, _on_sigterm)
    size = int(args.megabytes * 1e6)
    with DelayedLink(args.rtt, mtu=args.mtu) as link:
        print(f"link: {link.server_ns} {link.server_address} <-> {link.client_ns} {link.client_address}, "
              f"one-way delay {link.one_way_delay_us} us, mtu {link.mtu}")
        how = "ping" if shutil.which("ping") else "TCP connect"
        print(f"round trip ({how}, median of 5): {link.ping_rtt_ms():.3f} ms (asked {args.rtt:g} ms)")
        before = _snmp_tcp(link.server_ns)
        result = _transfer(link, size)
        after = _snmp_tcp(link.server_ns)
        mb_s = result["bytes"] / 1e6 / result["seconds"]
        print(f"transfer: {result['bytes'] / 1e6:g} MB in {result['seconds']:.3f} s = {mb_s:.1f} MB/s "
              f"(server namespace to client namespace, from connect to the last byte)")
        if after and before:
            print(f"sender TCP: {after['OutSegs'] - before['OutSegs']} segments, "
                  f"{after['RetransSegs'] - before['RetransSegs']} retransmitted")
        for ns, s in link.device_stats().items():
            if s:
                print(f"{ns} device: rx {s['rx']['packets']} packets, {s['rx']['dropped']} dropped; "
                      f"tx {s['tx']['packets']} packets, {s['tx']['dropped']} dropped")
    print(link.tun_delay_log)
    return 0 if result["bytes"] == size else 1


if __name__ == "__main__":
    sys.exit(main())
