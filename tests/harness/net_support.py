"""Network helpers of the HTTP tests: free loopback ports, an engine that
serves HTTP on one, raw socket requests, the engine's open descriptors.

Everything waits for the event itself with a generous deadline, never for
a fixed time."""
import collections
import ctypes
import errno
import fcntl
import os
import random
import select
import signal
import socket
import struct
import tempfile
import threading
import time

import harness

DEADLINE = 60


# Ports this process has reserved (their lock files stay open until it ends).
_reserved_ports = []


def _test_port_range():
    """Ports below the kernel's ephemeral range: no outgoing connection of
    any process is given one of them, so a port found free stays free until
    the engine binds it (a port the kernel picks for bind(("", 0)) can be
    taken by another test's client in between)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    if low - 1024 >= 4096:
        return max(1024, low - 12000), low
    return high + 1, 65536


def _port_in_use(port):
    """Whether something holds the port on IPv4 or IPv6 loopback (a machine
    without IPv6 counts as free there)."""
    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as s:
                s.bind((address, port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE or family == socket.AF_INET:
                return True
    return False


def free_port():
    """A TCP port nothing listens on, reserved for this process: chosen
    outside the ephemeral range and held by a lock file that every test of
    this machine (any build, any checkout) honours."""
    lock_dir = os.path.join(tempfile.gettempdir(), "tarnwick-test-ports")
    os.makedirs(lock_dir, exist_ok=True)
    low, high = _test_port_range()
    chooser = random.SystemRandom()
    for _ in range(2000):
        port = chooser.randrange(low, high)
        fd = os.open(os.path.join(lock_dir, "%d.lock" % port), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _port_in_use(port):
            os.close(fd)
            continue
        _reserved_ports.append(fd)
        return port
    raise AssertionError("no free port between %d and %d" % (low, high))


def private_network():
    """Moves this process, and every engine it starts afterwards, into a
    network namespace of its own holding only a loopback interface: its
    ports, the development server's fixed 9001 included, are this test's
    alone. Call it before any thread starts."""
    clone_newuser, clone_newnet = 0x10000000, 0x40000000
    libc = ctypes.CDLL(None, use_errno=True)
    root = os.geteuid() == 0
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(clone_newnet if root else clone_newuser | clone_newnet) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "a network namespace of its own: " + os.strerror(error))
    if not root:
        for name, text in (("setgroups", "deny"), ("uid_map", "0 %d 1" % uid), ("gid_map", "0 %d 1" % gid)):
            with open("/proc/self/" + name, "w") as f:
                f.write(text)
    # The new loopback interface starts down (SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP).
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh22x", b"lo", 0)
        flags = struct.unpack("16sh22x", fcntl.ioctl(s, 0x8913, request))[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sh22x", b"lo", flags | 1))


def add_network_address(address):
    """Gives the loopback interface of a private network (above) a second
    IPv4 address: a connection from it to it is what another machine on
    the network looks like to a server (a peer that is not loopback)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        sockaddr = struct.pack("HH4s8x", socket.AF_INET, 0, socket.inet_aton(address))
        fcntl.ioctl(s, 0x8916, struct.pack("16s16s8x", b"lo:1", sockaddr))  # SIOCSIFADDR


def wait_for(predicate, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def bind_source(s, source):
    """Binds a client socket to a source address of its own. With
    SO_REUSEADDR its port (also while it waits out TIME_WAIT) never keeps
    a server of another test from listening on that port."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, 0))


def raw_request(port, data, host="127.0.0.1", family=socket.AF_INET, pieces=1, source=None, timeout=DEADLINE,
                receive_buffer=None):
    """Sends data (in that many pieces, each sent on its own) and reads
    until the server closes. Returns the bytes received; a reset counts as
    the end of what was received. A small receive_buffer keeps most of a
    large answer waiting on the server's side."""
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source:
            bind_source(s, source)
        s.connect((host, port))
        step = max(1, -(-len(data) // pieces))
        try:
            for i in range(0, len(data), step):
                s.sendall(data[i:i + step])
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server stopped reading: see what it answered
        return recv_all(s)
    finally:
        s.close()


def recv_all(s):
    """Reads until the peer closes; a reset ends it too."""
    received = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        received += chunk
    return received


def read_paced(s, rate, piece=8192, stop=None, progress=None):
    """Reads s until the server closes it, at rate bytes a second, piece
    bytes at a time (a client reading at its own pace); stop (an Event)
    ends it early, progress(received) is called after each piece. Returns
    what was received; a reset raises it."""
    received = b""
    began = time.monotonic()
    while stop is None or not stop.is_set():
        ahead = began + len(received) / rate - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
        chunk = s.recv(piece)
        if not chunk:
            break
        received += chunk
        if progress:
            progress(received)
    return received


def paced_get(port, request, rate, receive_buffer, reading, outcome, begun=16384):
    """A client on 127.0.0.1 that sends request and reads the answer at
    rate bytes a second (receive_buffer: its socket's, None for the usual);
    reading is set once it has begun bytes. outcome gets what it received
    ("received") and whether the server cut it ("reset")."""
    got = [b""]
    reset = False
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            if receive_buffer:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            s.settimeout(DEADLINE)
            s.connect(("127.0.0.1", port))
            s.sendall(request)

            def progress(received):
                got[0] = received
                if len(received) > begun:
                    reading.set()
            got[0] = read_paced(s, rate, progress=progress)
    except OSError:
        reset = True
    reading.set()
    outcome["received"], outcome["reset"] = got[0], reset


def split_response(response):
    """(status line, {header lower-cased: [values]}, body) of raw bytes."""
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        key, _, value = line.partition(":")
        headers.setdefault(key.strip().lower(), []).append(value.strip())
    return lines[0], headers, body


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def server_connections(pid, port):
    """Connections the process holds on its listening port (accepted ones,
    whatever their state), from /proc."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    # The kernel's table is not a snapshot: a socket can be listed twice
    # while others come and go, so count each socket once.
    held = set()
    for parts in tcp_table():
        if table_port(parts[1]) == port and parts[3] != "0A" and parts[9] in inodes:  # 0A: listening
            held.add(parts[9])
    return len(held)


def outgoing_address():
    """An address of this machine other than loopback, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.123", 9))
            address = s.getsockname()[0]
    except OSError:
        return None
    return None if address.startswith("127.") else address


class ServingEngine:
    """The engine running a fixture game that serves HTTP on a free port,
    started by start() and ended by stop() (SIGTERM)."""

    def __init__(self, inst, game, extra_args=(), log_name=None):
        self.inst = inst
        self.port = free_port()
        self.game = inst.add_game(game)
        self.args = [self.game, "--set", "test.port", str(self.port)] + list(extra_args)
        self.log_name = log_name
        self.proc = None
        self.out = b""
        self.err = b""

    def start(self):
        self.proc = self.inst.start(self.args)
        # Drained all along: a full pipe would stop the engine's log writes.
        self._chunks = {"out": [], "err": []}
        self._readers = [threading.Thread(target=harness._drain, args=(stream, self._chunks[name]), daemon=True)
                         for name, stream in (("out", self.proc.stdout), ("err", self.proc.stderr))]
        for r in self._readers:
            r.start()
        wait_for(self._listening, "the engine to listen on port %d" % self.port)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def _listening(self):
        if self.proc.poll() is not None:
            raise AssertionError("engine ended early: %r" % self.proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                return True
        except OSError:
            return False

    def log(self):
        path = os.path.join(self.inst.root, "logs", self.log_name)
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def freeze(self):
        """Stops the engine in its next tick until thaw(): nothing is polled
        or answered meanwhile (the route /freeze of the fixture game
        http_server)."""
        status, _, body = split_response(raw_request(self.port, b"GET /freeze HTTP/1.0\r\n\r\n"))
        if (status, body) != ("HTTP/1.0 200 happy face", b"freezing"):
            raise AssertionError("no freeze: %r %r" % (status, body))
        wait_for(lambda: os.path.exists(os.path.join(self.game, "frozen.txt")), "the engine to stand still")

    def thaw(self):
        with open(os.path.join(self.game, "thaw.txt"), "w") as f:
            f.write("thaw")

    def wait_log(self, text, count=1):
        return wait_for(lambda: self.log().count(text) >= count, "%r in the engine log" % text)

    def stop(self):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=DEADLINE)
        except Exception:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for r in self._readers:
            r.join(timeout=DEADLINE)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.out = harness._text(self._chunks["out"])
        self.err = harness._text(self._chunks["err"])
        code = self.proc.returncode
        self.proc = None
        return code


def open_sending(port, source, data, timeout, host="127.0.0.1", receive_buffer=None):
    """A non-blocking connection from source to the server on host and port
    that has sent data, or None when it could not be made. A small
    receive_buffer keeps most of a large answer on the server's side."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        bind_source(s, source)
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(data)
        s.setblocking(False)
    except OSError:
        s.close()
        return None
    return s


class _Attack:
    """An attack run by a thread of its own (_run) until stop()."""

    def __init__(self):
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    @property
    def running(self):
        return self._thread.is_alive()

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=DEADLINE)

    def _top_up(self, held, wanted, open_one):
        """Opens connections with open_one into held while wanted() holds,
        until the attack stops or one cannot be opened."""
        while wanted() and not self._stop.is_set():
            s = open_one()
            if s is None:
                break
            held.append(s)


def server_closed(s):
    """Whether the server has closed (or reset) the non-blocking connection
    s; an answer, or nothing yet, leaves it open."""
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class Slowloris(_Attack):
    """The attack that keeps a naive server's connections busy: connections
    from source (a loopback address of its own) that each send first (by
    default the first line of a request head) and then one more byte every
    interval seconds, never ending the request; each one the server drops
    is opened again. With a POST head declaring a body as first, a slow
    body."""

    def __init__(self, port, source, connections=200, interval=2.0, first=b"GET /slow HTTP/1.1\r\n",
                 host="127.0.0.1"):
        self.port, self.source, self.connections, self.interval = port, source, connections, interval
        self.first, self.host = first, host
        self.opened = 0
        self.dropped = 0
        super().__init__()

    def _open(self):
        s = open_sending(self.port, self.source, self.first, timeout=2, host=self.host)
        self.opened += s is not None
        return s

    def _run(self):
        held = []
        next_byte = 0
        try:
            while not self._stop.is_set():
                # Each round tops the connections up and sends each a byte.
                trickle = time.monotonic() >= next_byte
                if trickle:
                    next_byte = time.monotonic() + self.interval
                    self._top_up(held, lambda: len(held) < self.connections, self._open)
                kept = []
                for s in held:
                    try:
                        if server_closed(s):
                            raise ConnectionResetError
                        if trickle:
                            s.send(b"X")
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        self.dropped += 1
                        continue
                    kept.append(s)
                held = kept
                self._stop.wait(0.05)
        finally:
            for s in held:
                s.close()


class SlowReaders(_Attack):
    """connections from source that each send request and then read chunk
    bytes of the answer every interval seconds (interval None: never read
    at all). Each one the server closes (or resets) is counted in
    closed_by_server, each one that got its whole answer in answered; with
    reopen, either is opened again, else the attack opens its connections
    once."""

    def __init__(self, port, source, connections=80, request=b"GET /big HTTP/1.0\r\n\r\n", chunk=16384,
                 interval=0.5, reopen=True, host="127.0.0.1", receive_buffer=None):
        self.port, self.source, self.connections, self.request = port, source, connections, request
        self.chunk, self.interval, self.reopen, self.host = chunk, interval, reopen, host
        self.receive_buffer = receive_buffer
        self.opened = 0
        self.closed_by_server = 0
        self.answered = 0
        super().__init__()

    def _open(self):
        s = open_sending(self.port, self.source, self.request, timeout=DEADLINE, host=self.host,
                         receive_buffer=self.receive_buffer)
        self.opened += s is not None
        return s

    def _ended(self, s, received):
        """Whether the server is done with s: its answer is all read, or it
        closed or reset s before. received maps a connection to [bytes read,
        the head's first bytes, the answer's whole length once its head is
        in]. A reader that never reads sees only a reset (its buffer full,
        the rest of the answer and any close wait behind it)."""
        if self.interval is None:
            watch = select.poll()
            watch.register(s, select.POLLERR | select.POLLHUP | select.POLLRDHUP)
            if not watch.poll(0):
                return False
            self.closed_by_server += 1
            return True
        entry = received.setdefault(s, [0, b"", None])
        try:
            chunk = s.recv(self.chunk)
        except BlockingIOError:
            return False
        except OSError:
            chunk = None
        if chunk:
            entry[0] += len(chunk)
            if entry[2] is None:
                entry[1] += chunk
                head, found, _ = entry[1].partition(b"\r\n\r\n")
                if found:
                    length = split_response(entry[1])[1].get("content-length", ["0"])[0]
                    entry[2] = len(head) + 4 + int(length)
            return False
        if chunk is not None and entry[2] is not None and entry[0] == entry[2]:
            self.answered += 1
        else:
            self.closed_by_server += 1
        return True

    def _run(self):
        held = []
        received = {}
        next_read = 0
        try:
            while not self._stop.is_set():
                self._top_up(held, lambda: len(held) < self.connections
                             and (self.reopen or self.opened < self.connections), self._open)
                due = self.interval is None or time.monotonic() >= next_read
                if due and self.interval is not None:
                    next_read = time.monotonic() + self.interval
                kept = []
                for s in held:
                    if due and self._ended(s, received):
                        received.pop(s, None)
                        s.close()
                    else:
                        kept.append(s)
                held = kept
                self._stop.wait(0.02)
        finally:
            for s in held:
                s.close()


class ConnectFlood(_Attack):
    """Connections opened from source at rate a second, each held without
    a byte sent for hold seconds and then closed."""

    def __init__(self, port, source, rate=270, hold=1.0):
        self.port, self.source, self.rate, self.hold = port, source, rate, hold
        self.opened = 0
        super().__init__()

    def _run(self):
        held = collections.deque()
        start = time.monotonic()
        try:
            while not self._stop.is_set():
                now = time.monotonic()
                while self.opened < int((now - start) * self.rate):
                    try:
                        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    except OSError:
                        break
                    s.setblocking(False)
                    try:
                        bind_source(s, self.source)
                        s.connect_ex(("127.0.0.1", self.port))
                    except OSError:
                        s.close()
                        break
                    held.append((now, s))
                    self.opened += 1
                while held and now - held[0][0] >= self.hold:
                    held.popleft()[1].close()
                self._stop.wait(0.01)
        finally:
            for _, s in held:
                s.close()


class HalfHeads(_Attack):
    """connections from source that each send half a request head (its
    first line, by default "GET / HTTP/1.1\\r\\n") and nothing more. Each one
    the server closes is counted in closed_by_server and, with reopen,
    opened again; without it the attack opens its connections once."""

    def __init__(self, port, source, connections=80, line=b"GET / HTTP/1.1\r\n", reopen=True):
        self.port, self.source, self.connections, self.line, self.reopen = port, source, connections, line, reopen
        self.opened = 0
        self.closed_by_server = 0
        super().__init__()

    def _open(self):
        s = open_sending(self.port, self.source, self.line, timeout=DEADLINE)
        self.opened += s is not None
        return s

    def _run(self):
        held = []
        try:
            while not self._stop.is_set():
                self._top_up(held, lambda: len(held) < self.connections
                             and (self.reopen or self.opened < self.connections), self._open)
                kept = []
                for s in held:
                    if server_closed(s):
                        s.close()
                        self.closed_by_server += 1
                    else:
                        kept.append(s)
                held = kept
                self._stop.wait(0.02)
        finally:
            for s in held:
                s.close()


def unread_by_server(port, client):
    """Bytes the client at client (its socket's (address, port)) sent to
    the server's port that the server has not read yet (also while its
    connection still waits to be accepted), from the kernel's table; None
    while there is no such connection. Clients from different source
    addresses may have the same port."""
    for parts in tcp_table():
        if table_port(parts[1]) == port and table_endpoint(parts[2]) == tuple(client[:2]) and parts[3] == "01":
            return int(parts[4].split(":")[1], 16)  # established, its receive queue
    return None


def tcp_table():
    """The kernel's TCP sockets (IPv4 and IPv6), each row split in its
    fields: 1 the local address, 2 the remote one, 3 the state, 4 the
    queues, 9 the inode."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            next(f)
            for line in f:
                yield line.split()


def table_port(address):
    """The port of an address of the kernel's TCP table (hex "ADDR:PORT")."""
    return int(address.rsplit(":", 1)[1], 16)


def table_endpoint(address):
    """An IPv4 address of the kernel's TCP table (hex "ADDR:PORT", ADDR in
    the kernel's byte order, an IPv6 one mapping it too) as (dotted
    address, port); None for other IPv6 addresses."""
    host, port = address.rsplit(":", 1)
    if len(host) == 32:
        if host[:24] != "0000000000000000FFFF0000":
            return None
        host = host[24:]
    return (socket.inet_ntoa(bytes.fromhex(host)[::-1]), int(port, 16))
