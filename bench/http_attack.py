#!/usr/bin/env python3
"""The development server under attack: how long a legitimate GET waits,
and what the simulation tick costs, while a slowloris and a connection
flood run against it (the attacks of tests/e2e/test_http_attacks.py).

    python3 bench/http_attack.py --tarnwick build/tarnwick [--seconds 20]

The engine runs the fixture game tests/games/http_server headless from a
temporary installation directory with engine.tick_timing on. Three phases
of --seconds each: no attack; a slowloris (200 connections from 127.0.0.2
that each send one line of a request head and then a byte every 2 s);
the slowloris and a flood of 270 connections a second from 127.0.0.3 that
send nothing. Throughout, a client on 127.0.0.1 sends one GET after the
other (a quarter of a second apart, each allowed 60 s) and times each.
Printed per phase: the GETs answered and timed out, their median and
longest wait, and from the engine's timing lines the longest tick and the
longest time one tick spent in the server and client steps.
"""
import argparse
import os
import re
import resource
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
import harness  # noqa: E402
import net_support as net  # noqa: E402


def timing_lines(engine, since):
    lines = [l for l in engine.log().splitlines() if "Tick timing:" in l]
    return lines[since:]


def phase(engine, seconds):
    """GET waits (seconds; None for a timeout) for the phase's length."""
    waits = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        began = time.monotonic()
        try:
            response = net.raw_request(engine.port, b"GET /echo HTTP/1.0\r\n\r\n", timeout=60)
            ok = response.startswith(b"HTTP/1.0 200 ")
        except OSError:
            ok = False
        waits.append(time.monotonic() - began if ok else None)
        time.sleep(0.25)
    return waits


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    harness.TARNWICK = os.path.abspath(args.tarnwick)
    harness.GAMES = os.path.join(HERE, "..", "tests", "games")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))

    inst = harness.Installation()
    engine = net.ServingEngine(inst, "http_server", ["--set", "engine.tick_timing", "true"],
                               log_name="httpserver.log")
    engine.start()
    # The first timing lines hold the start-up's ticks.
    net.wait_for(lambda: len(timing_lines(engine, 0)) >= 3, "the engine's timing lines")
    attackers = []
    rows = []
    try:
        for name, start in (("no attack", None),
                            ("slowloris", lambda: net.Slowloris(engine.port, "127.0.0.2", connections=200)),
                            ("slowloris + flood", lambda: net.ConnectFlood(engine.port, "127.0.0.3", rate=270))):
            if start:
                attackers.append(start().start())
            since = len(timing_lines(engine, 0))
            waits = phase(engine, args.seconds)
            lines = timing_lines(engine, since)
            answered = [w for w in waits if w is not None]
            tick_max = max((float(re.search(r"tick_max ([0-9.]+) ms", l).group(1)) for l in lines), default=0)
            http_max = max((float(re.search(r"http_cpu_max ([0-9.]+) ms", l).group(1)) for l in lines), default=0)
            rows.append((name, len(answered), len(waits) - len(answered),
                         statistics.median(answered) * 1000 if answered else float("nan"),
                         max(answered) * 1000 if answered else float("nan"), tick_max, http_max))
    finally:
        for a in attackers:
            a.stop()
        engine.stop()

    print("| phase | GETs answered | timed out | median wait ms | longest wait ms | longest tick ms | "
          "longest server+client step ms |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %d | %d | %.1f | %.1f | %.2f | %.3f |" % row)


if __name__ == "__main__":
    main()
