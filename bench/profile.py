#!/usr/bin/env python3
"""Where the time goes: one benchmark scene in one engine under linux-perf.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/profile.py \\
        --tarnwick build/tarnwick --engine tarnwick --scene labels --n 10000

Runs the scene as bench.py does (Tarnwick with the renderer it picks, vsync
off), waits out the warm-up, samples every thread of the process for
--seconds with `perf record`, and prints the share of the samples each
thread group took (Tarnwick: the main thread, the simulation thread, Mesa's
llvmpipe rasterisers, the rest; LÖVE: its main thread and the rasterisers)
and the hottest symbols of each group. Samples are CPU time, so a thread
that waits shows as a small share. Needs perf (linux-perf) and permission
to sample the process (root, or kernel.perf_event_paranoid <= 1).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import bench  # noqa: E402


def group_of(comm, engine):
    if comm.startswith("llvmpipe"):
        return "llvmpipe"
    if engine == "tarnwick":
        return {"tarnwick": "main", "simulation": "simulation"}.get(comm, "other")
    return "main" if comm in ("love", "lua") else "other"


def start(opts, workdir):
    if opts.engine == "tarnwick":
        installed, game = bench.install_tarnwick(opts.tarnwick, opts.scene, workdir)
        argv = [installed, game, "--set", "renderer.vsync", "false",
                "--set", "engine.tick_timing", "true", "--n", str(opts.n)]
    else:
        game = os.path.join(workdir, "scene")
        bench.copy_scene("love", opts.scene, game)
        argv = [opts.love, game, "--n", str(opts.n)]
    env = bench.base_env(os.path.join(workdir, "home"), opts)
    out = open(os.path.join(workdir, "out.txt"), "wb")
    return subprocess.Popen(argv, cwd=workdir, env=env, stdout=out, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)


def report(data, engine, top):
    out = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "comm,dso,sym", "--stdio",
                          "-F", "sample,comm,dso,sym", "-g", "none"], capture_output=True, text=True).stdout
    groups = {}
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) < 4 or not parts[0].isdigit():
            continue
        samples, comm, dso, sym = int(parts[0]), parts[1], parts[2], parts[3].strip()
        g = groups.setdefault(group_of(comm, engine), {"samples": 0, "syms": {}})
        g["samples"] += samples
        key = "%s %s" % (dso, sym)
        g["syms"][key] = g["syms"].get(key, 0) + samples
    total = sum(g["samples"] for g in groups.values()) or 1
    for name, g in sorted(groups.items(), key=lambda kv: -kv[1]["samples"]):
        print("%-10s %5.1f%% of the samples" % (name, 100.0 * g["samples"] / total))
        for key, n in sorted(g["syms"].items(), key=lambda kv: -kv[1])[:top]:
            print("    %5.1f%%  %s" % (100.0 * n / g["samples"], key))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tarnwick", default="build/tarnwick")
    p.add_argument("--love", default=shutil.which("love") or "love")
    p.add_argument("--engine", choices=("tarnwick", "love"), default="tarnwick")
    p.add_argument("--scene", required=True, choices=bench.SCENES + list(bench.TICK_SCENES))
    p.add_argument("--n", type=int, default=10000)
    p.add_argument("--warmup", type=float, default=4.0, help="seconds before sampling starts")
    p.add_argument("--seconds", type=float, default=6.0, help="seconds sampled")
    p.add_argument("--top", type=int, default=12, help="symbols shown per thread group")
    p.add_argument("--gl-noop", action="store_true", help="Mesa's no-op driver, as bench.py --gl-noop")
    opts = p.parse_args()
    if not os.environ.get("DISPLAY"):
        p.error("no DISPLAY: run under Xvfb")
    workdir = tempfile.mkdtemp(prefix="tarnwick-profile-")
    proc = start(opts, workdir)
    try:
        time.sleep(opts.warmup)
        data = os.path.join(workdir, "perf.data")
        subprocess.run(["perf", "record", "-F", "999", "-o", data, "-p", str(proc.pid), "--", "sleep",
                        str(opts.seconds)], capture_output=True)
        report(data, opts.engine, opts.top)
        with open(os.path.join(workdir, "out.txt"), errors="replace") as f:
            lines = [l.rstrip() for l in f if "Tick timing:" in l or "Bench rate:" in l]
        if lines:
            print("last report: " + lines[-1])
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 15)
            proc.wait(timeout=10)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
