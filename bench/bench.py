#!/usr/bin/env python3
"""Draw-throughput benchmark: the same scenes in Tarnwick and in LÖVE 11.4.

Normally started by bench/run.sh, which installs what is missing, builds the
engine and runs this under Xvfb. It can also be run directly on a display
that is already an Xvfb server:

    python3 bench/bench.py --tarnwick build/tarnwick [--rounds 3] [--n 1000,5000]

Each scene runs in each engine at each N in its own process, in a fresh
temporary directory (the scene, the generated sprite image, the font; for
Tarnwick also a copy of the executable and its assets, as an installation).
The runs are interleaved: a round runs every variant (Tarnwick, LÖVE, and
with --tarnwick-base a second Tarnwick build) once on every scene and N,
alternating which engine goes first, and the tables give medians over the
rounds; the frame-rate ratio is the median of the per-round ratios, so a
machine whose load changes between rounds compares like with like.

Both engines report once a second from inside the process:

- Tarnwick (cvar engine.tick_timing): "Tick timing: ticks T (S s), render fps
  F, tick ... ms, sdl_tick ... ms, walk ... ms, walk_ruby ... ms, walk_native
  ... ms, ..., gc ... ms, presents P, presents of a new tick N"; builds
  before the present counts report only the render fps.
- LÖVE (bench/scenes/love/common/bench_loop.lua): "Bench rate: frames F,
  fresh frames N, updates U, seconds S".

fps is the number of presented frames that showed a new tick (Tarnwick: a
newly arrived draw stream; LÖVE: a frame after at least one update), per
second: a frame that repeats the last picture is not counted. "presents/s"
counts every present. Start-up is the time from starting the process to
its "Bench first frame" line (LÖVE: after its first present; Tarnwick: when
the scene's second tick begins, by which time the first tick's frame was
presented). Peak memory is VmHWM from /proc/<pid>/status, read while the
engine runs (the last reading before the signal).
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import make_sprite  # noqa: E402

SCENES = ["moving_sprites", "attr_sprites", "labels", "static_sprites",
          "tiny_moving_sprites", "tiny_static_sprites", "tiny_labels"]
# Scenes measured by their tick rate, each with its own N.
TICK_SCENES = {"million_objects": [1000000]}
DEFAULT_NS = [1000, 5000, 10000, 20000]
# The tiny scenes (2x2 sprites, small one-word labels) fill almost no
# pixels: they measure each engine's own cost per primitive, at larger N.
TINY_NS = [20000, 50000, 100000]
SPRITE_IMAGES = {"bench.png": 32, "tiny.png": 2}
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SMOOTH_FPS = 59.0

TARNWICK_LINE = re.compile(
    r"Tick timing: ticks (?P<ticks>\d+) \((?P<seconds>[\d.]+) s\), render fps (?P<fps>-?\d+), "
    r"tick (?P<tick>[\d.]+) ms, sdl_tick (?P<sdl_tick>[\d.]+) ms, walk (?P<walk>[\d.]+) ms, "
    r"walk_ruby (?P<walk_ruby>[\d.]+) ms, walk_native (?P<walk_native>-?[\d.]+) ms"
    r"(?:.*?, gc (?P<gc>[\d.]+) ms, presents (?P<presents>\d+), presents of a new tick (?P<new_tick>\d+))?")
LOVE_LINE = re.compile(r"Bench rate: frames (?P<frames>\d+), (?:fresh frames (?P<fresh>\d+), )?"
                       r"updates (?P<updates>\d+), seconds (?P<seconds>[\d.]+)")
FIRST_FRAME = "Bench first frame"
TARNWICK_RENDERER = re.compile(r"Using SDL renderer backend: (\S+)")
LOVE_RENDERER = re.compile(r"Bench renderer: (.*)")


def parse_tarnwick_line(line):
    """The numbers of one Tarnwick timing line, or None."""
    m = TARNWICK_LINE.search(line)
    if not m:
        return None
    d = {k: float(v) for k, v in m.groupdict().items() if v is not None}
    d["ticks"] = int(d["ticks"])
    d["fps"] = int(d["fps"])
    for key in ("presents", "new_tick"):
        if key in d:
            d[key] = int(d[key])
    return d


def parse_love_line(line):
    m = LOVE_LINE.search(line)
    if not m:
        return None
    d = {"frames": int(m["frames"]), "updates": int(m["updates"]), "seconds": float(m["seconds"])}
    if m["fresh"] is not None:
        d["fresh"] = int(m["fresh"])
    return d


def summarize_tarnwick(reports):
    """Means over the kept reports: fps from the present counts (the render
    meter's readings for builds without them), ticks per second from the
    counts, tick times weighted by the ticks of each second."""
    ticks = sum(r["ticks"] for r in reports)
    seconds = sum(r["seconds"] for r in reports)
    out = {"updates_per_s": ticks / seconds if seconds else 0.0}
    if all("new_tick" in r for r in reports) and seconds:
        out["fps"] = sum(r["new_tick"] for r in reports) / seconds
        out["presents_per_s"] = sum(r["presents"] for r in reports) / seconds
    else:
        out["presents_per_s"] = sum(r["fps"] for r in reports) / len(reports)
        out["fps"] = None
    for key in ("tick", "sdl_tick", "walk", "walk_ruby", "walk_native", "gc"):
        if ticks and all(key in r for r in reports):
            out[key + "_ms"] = sum(r[key] * r["ticks"] for r in reports) / ticks
    return out


def summarize_love(reports):
    seconds = sum(r["seconds"] for r in reports)
    out = {
        "presents_per_s": sum(r["frames"] for r in reports) / seconds if seconds else 0.0,
        "updates_per_s": sum(r["updates"] for r in reports) / seconds if seconds else 0.0,
    }
    out["fps"] = (sum(r["fresh"] for r in reports) / seconds
                  if seconds and all("fresh" in r for r in reports) else None)
    return out


def thread_cpu_ns(pid):
    """CPU time of each thread of the process so far: {tid: (name, ns)}.
    From /proc/<pid>/task/<tid>/schedstat (nanoseconds on the CPU), else
    the utime and stime clock ticks of its stat."""
    out = {}
    task = "/proc/%d/task" % pid
    try:
        tids = os.listdir(task)
    except OSError:
        return out
    tick_ns = 1e9 / os.sysconf("SC_CLK_TCK")
    for tid in tids:
        try:
            with open(os.path.join(task, tid, "stat")) as f:
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            try:
                with open(os.path.join(task, tid, "schedstat")) as f:
                    ns = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                fields = stat[stat.rindex(")") + 2:].split()
                ns = (int(fields[11]) + int(fields[12])) * tick_ns
            out[int(tid)] = (name, ns)
        except (OSError, ValueError):
            continue
    return out


# Thread groups of the CPU table: the main thread, Tarnwick's simulation
# thread, Mesa's rasteriser threads (llvmpipe-N) and everything else
# (workers, audio, the driver's other threads).
def thread_group(pid, tid, name):
    if tid == pid:
        return "main"
    if name == "simulation":
        return "sim"
    if name.startswith("llvmpipe"):
        return "raster"
    return "other"


def cpu_by_group(pid, start, end):
    """Nanoseconds each thread group spent on the CPU between two
    thread_cpu_ns readings (threads that started meanwhile count from 0)."""
    groups = {"main": 0.0, "sim": 0.0, "raster": 0.0, "other": 0.0}
    for tid, (name, ns) in end.items():
        before = start.get(tid)
        delta = ns - (before[1] if before and before[0] == name else 0)
        groups[thread_group(pid, tid, name)] += max(delta, 0)
    return groups


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


class Run:
    """One engine process, run until it has printed `want` reports: the
    reports, the peak memory reading, the start-up time, the renderer named
    and the outcome."""

    def __init__(self, argv, cwd, env, parse, want, timeout, renderer_line=None, warmup=0):
        self.reports = []
        self.cpu_start = self.cpu_end = None
        self.peak_kib = None
        self.returncode = None
        self.timed_out = False
        self.startup_ms = None
        self.renderer = None
        self.parse = parse
        self.want = want
        self.renderer_line = renderer_line
        self.warmup = warmup
        self._done = threading.Event()
        self.stderr_path = os.path.join(cwd, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=err, start_new_session=True)
        if warmup == 0:
            self.cpu_start = thread_cpu_ns(self.proc.pid)
        reader = threading.Thread(target=self._read, daemon=True)
        reader.start()
        deadline = time.monotonic() + timeout
        while not self._done.is_set() and self.proc.poll() is None:
            self._read_peak()
            if time.monotonic() > deadline:
                self.timed_out = True
                break
            self._done.wait(0.2)
        self._read_peak()
        self._stop()
        reader.join(timeout=5)

    def _read_peak(self):
        hwm = vm_hwm_kib(self.proc.pid)
        if hwm is not None:
            self.peak_kib = hwm

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            if self.startup_ms is None and FIRST_FRAME in line:
                self.startup_ms = (time.monotonic() - self.started) * 1000.0
            if self.renderer is None and self.renderer_line:
                m = self.renderer_line.search(line)
                if m:
                    self.renderer = m.group(1).strip()
            report = self.parse(line)
            if report is not None:
                self.reports.append(report)
                # The threads' CPU time over the kept reports' window: from
                # the last discarded report to the last kept one.
                if len(self.reports) == self.warmup:
                    self.cpu_start = thread_cpu_ns(self.proc.pid)
                if len(self.reports) == self.want and self.cpu_start is not None:
                    self.cpu_end = thread_cpu_ns(self.proc.pid)
                if len(self.reports) >= self.want:
                    self._done.set()
        self._done.set()

    def _stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.returncode = self.proc.wait(timeout=10)
                return
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
        self.returncode = self.proc.wait()

    def stderr_tail(self, n=15):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return "".join(f.readlines()[-n:])
        except OSError:
            return ""


def base_env(home, opts):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "ALSOFT_", "LIBGL_", "LP_", "GALLIUM_"))}
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "ALSOFT_DRIVERS": "null"})
    if opts.gl_noop:
        # Mesa's no-op driver: the whole OpenGL front end runs, nothing is
        # rasterised. What a frame then costs is each engine's own work and
        # the driver's, as on a machine whose GPU keeps up.
        env["GALLIUM_NOOP"] = "1"
    os.makedirs(env["XDG_DATA_HOME"], exist_ok=True)
    return env


def copy_scene(engine, scene, dest):
    """Copies bench/scenes/<engine>/<scene> to dest with the files the
    engine's scenes share (Tarnwick: app/bench.rb; LÖVE: the main loop, the
    window settings and the font) and writes the sprite image into it."""
    shutil.copytree(os.path.join(BENCH, "scenes", engine, scene), dest)
    common = os.path.join(BENCH, "scenes", engine, "common")
    if engine == "tarnwick":
        shutil.copy2(os.path.join(common, "bench.rb"), os.path.join(dest, "app", "bench.rb"))
    else:
        for name in ("bench_loop.lua", "conf.lua"):
            shutil.copy2(os.path.join(common, name), dest)
        shutil.copy2(FONT, os.path.join(dest, "font.ttf"))
    for name, size in SPRITE_IMAGES.items():
        make_sprite.write(os.path.join(dest, "sprites", name), size)


def install_tarnwick(exe, scene, workdir):
    """A temporary installation of exe (with the assets beside it) under
    workdir, holding a copy of the scene: (the executable, the game)."""
    install = os.path.join(workdir, "install")
    os.makedirs(install)
    build = os.path.dirname(os.path.abspath(exe))
    shutil.copy2(exe, os.path.join(install, "tarnwick"))
    for name in os.listdir(build):
        src = os.path.join(build, name)
        if os.path.isfile(src) and name.endswith((".ttf", ".png")):
            shutil.copy2(src, os.path.join(install, name))
    game = os.path.join(install, "scene")
    copy_scene("tarnwick", scene, game)
    return os.path.join(install, "tarnwick"), game


def run_tarnwick(exe, scene, n, opts, workdir):
    """Tarnwick from a temporary installation directory (its logs land
    there, never in the build directory), with the renderer the engine
    picks (or --tarnwick-render-driver), vsync off."""
    installed, game = install_tarnwick(exe, scene, workdir)
    env = base_env(os.path.join(workdir, "home"), opts)
    if opts.tarnwick_render_driver:
        env["SDL_RENDER_DRIVER"] = opts.tarnwick_render_driver
    argv = [installed, game, "--set", "renderer.vsync", "false",
            "--set", "engine.tick_timing", "true", "--n", str(n)]
    want = opts.warmup + opts.seconds
    run = Run(argv, workdir, env, parse_tarnwick_line, want, opts.timeout + want, TARNWICK_RENDERER, opts.warmup)
    return finish(run, opts, summarize_tarnwick, "presents")


def run_love(love, scene, n, opts, workdir):
    game = os.path.join(workdir, "scene")
    copy_scene("love", scene, game)
    env = base_env(os.path.join(workdir, "home"), opts)
    argv = [love, game, "--n", str(n)]
    want = opts.warmup + opts.seconds
    run = Run(argv, workdir, env, parse_love_line, want, opts.timeout + want, LOVE_RENDERER, opts.warmup)
    return finish(run, opts, summarize_love, "frames")


def finish(run, opts, summarize, frames_key):
    result = {"peak_mib": run.peak_kib / 1024.0 if run.peak_kib else None,
              "startup_ms": run.startup_ms, "renderer": run.renderer}
    kept = run.reports[opts.warmup:opts.warmup + opts.seconds]
    if len(kept) < opts.seconds:
        result["status"] = "failed: %d of %d reports%s (exit %r)\n%s" % (
            len(kept), opts.seconds, ", timed out" if run.timed_out else "", run.returncode, run.stderr_tail())
    else:
        result["status"] = "ok"
        result.update(summarize(kept))
        frames = sum(r.get(frames_key, 0) for r in kept)
        if run.cpu_start is not None and run.cpu_end is not None and frames:
            for group, ns in cpu_by_group(run.proc.pid, run.cpu_start, run.cpu_end).items():
                result["cpu_%s_ms" % group] = ns / 1e6 / frames
    return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, spec="%.0f"):
    return "-" if v is None else spec % v


# ---------------------------------------------------------------- tables

class Results:
    """Every run's result by (scene, n, variant): one per round."""

    def __init__(self):
        self.runs = {}

    def add(self, scene, n, variant, result):
        self.runs.setdefault((scene, n, variant), []).append(result)

    def ok(self, scene, n, variant):
        return [r for r in self.runs.get((scene, n, variant), []) if r.get("status") == "ok"]

    def value(self, scene, n, variant, key):
        return median([r.get(key) for r in self.ok(scene, n, variant)])

    def ratio(self, scene, n, a, b, key="fps"):
        """The median of the per-round ratios of key."""
        ra, rb = self.runs.get((scene, n, a), []), self.runs.get((scene, n, b), [])
        ratios = []
        for x, y in zip(ra, rb):
            if x.get("status") == "ok" and y.get("status") == "ok" and x.get(key) and y.get(key):
                ratios.append(x[key] / y[key])
        return median(ratios)

    def notes(self):
        out = []
        for (scene, n, variant), rs in sorted(self.runs.items()):
            for i, r in enumerate(rs):
                if r.get("status") != "ok":
                    out.append("%s %s N=%d round %d: %s" % (variant, scene, n, i + 1, r["status"]))
        return out

    def renderer(self, variant):
        names = sorted({r.get("renderer") for rs in (v for k, v in self.runs.items() if k[2] == variant)
                        for r in rs if r.get("renderer")})
        return ", ".join(names) if names else "unknown"


def markdown(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def draw_table(res, scene_ns, variants):
    head = ["scene", "N", "Tarnwick fps", "LÖVE fps", "ratio T/L", "Tarnwick ticks/s", "LÖVE updates/s",
            "Tarnwick presents/s", "LÖVE frames/s", "tick ms", "game tick ms", "walk Ruby ms", "walk native ms",
            "gc ms", "Tarnwick peak MiB", "LÖVE peak MiB"]
    rows = []
    for scene, ns in scene_ns.items():
        for n in ns:
            t = lambda key: res.value(scene, n, "tarnwick", key)
            lv = lambda key: res.value(scene, n, "love", key)
            rows.append([scene, str(n), fmt(t("fps")), fmt(lv("fps")),
                         fmt(res.ratio(scene, n, "tarnwick", "love"), "%.2f"),
                         fmt(t("updates_per_s"), "%.1f"), fmt(lv("updates_per_s"), "%.1f"),
                         fmt(t("presents_per_s")), fmt(lv("presents_per_s")),
                         fmt(t("tick_ms"), "%.2f"), fmt(t("sdl_tick_ms"), "%.2f"), fmt(t("walk_ruby_ms"), "%.2f"),
                         fmt(t("walk_native_ms"), "%.2f"), fmt(t("gc_ms"), "%.2f"),
                         fmt(t("peak_mib")), fmt(lv("peak_mib"))])
    return markdown(head, rows)


def before_after_table(res, scene_ns):
    head = ["scene", "N", "fps before", "fps now", "ratio now/before", "ticks/s before", "ticks/s now",
            "tick ms before", "tick ms now", "walk ms before", "walk ms now", "main ms/frame before",
            "main ms/frame now", "sim ms/frame before", "sim ms/frame now", "peak MiB before", "peak MiB now"]
    rows = []
    for scene, ns in scene_ns.items():
        for n in ns:
            b = lambda key: res.value(scene, n, "tarnwick_base", key)
            t = lambda key: res.value(scene, n, "tarnwick", key)
            rows.append([scene, str(n), fmt(b("fps") or b("presents_per_s")), fmt(t("fps")),
                         fmt(res.ratio(scene, n, "tarnwick", "tarnwick_base"), "%.2f"),
                         fmt(b("updates_per_s"), "%.1f"), fmt(t("updates_per_s"), "%.1f"),
                         fmt(b("tick_ms"), "%.2f"), fmt(t("tick_ms"), "%.2f"),
                         fmt(b("walk_ms"), "%.2f"), fmt(t("walk_ms"), "%.2f"),
                         fmt(b("cpu_main_ms"), "%.2f"), fmt(t("cpu_main_ms"), "%.2f"),
                         fmt(b("cpu_sim_ms"), "%.2f"), fmt(t("cpu_sim_ms"), "%.2f"),
                         fmt(b("peak_mib")), fmt(t("peak_mib"))])
    return markdown(head, rows)


def cpu_table(res, scene_ns, variants):
    """CPU time per presented frame of each thread group, medians over the
    rounds; the last column compares the main threads."""
    names = {"tarnwick": "Tarnwick", "love": "LÖVE", "tarnwick_base": "Tarnwick before"}
    groups = [("main", "main"), ("sim", "simulation"), ("raster", "rasteriser"), ("other", "other")]
    head = ["scene", "N"]
    for v in variants:
        for key, label in groups:
            if key == "sim" and v == "love":
                continue
            head.append("%s %s" % (names[v], label))
    both = "tarnwick" in variants and "love" in variants
    if both:
        head.append("main T/L")
    rows = []
    for scene, ns in scene_ns.items():
        for n in ns:
            row = [scene, str(n)]
            for v in variants:
                for key, _ in groups:
                    if key == "sim" and v == "love":
                        continue
                    row.append(fmt(res.value(scene, n, v, "cpu_%s_ms" % key), "%.2f"))
            if both:
                row.append(fmt(res.ratio(scene, n, "tarnwick", "love", "cpu_main_ms"), "%.2f"))
            rows.append(row)
    return markdown(head, rows)


def tick_table(res, tick_scenes, variants):
    head = ["scene", "N", "engine", "ticks (updates)/s", "tick ms", "gc ms", "peak MiB"]
    rows = []
    names = {"tarnwick": "Tarnwick", "love": "LÖVE", "tarnwick_base": "Tarnwick before"}
    for scene, ns in tick_scenes.items():
        for n in ns:
            for v in variants:
                rows.append([scene, str(n), names[v], fmt(res.value(scene, n, v, "updates_per_s"), "%.1f"),
                             fmt(res.value(scene, n, v, "tick_ms"), "%.2f"), fmt(res.value(scene, n, v, "gc_ms"), "%.2f"),
                             fmt(res.value(scene, n, v, "peak_mib"))])
    return markdown(head, rows)


def smooth_table(res, scene_ns, variants):
    names = {"tarnwick": "Tarnwick", "love": "LÖVE", "tarnwick_base": "Tarnwick before"}
    head = ["scene"] + [names[v] for v in variants]
    rows = []
    for scene, ns in scene_ns.items():
        cells = [scene]
        for v in variants:
            held = [n for n in ns if (res.value(scene, n, v, "fps") or res.value(scene, n, v, "presents_per_s") or 0)
                    >= SMOOTH_FPS and (res.value(scene, n, v, "updates_per_s") or 0) >= SMOOTH_FPS]
            cells.append(str(max(held)) if held else "none of %s" % ",".join(map(str, ns)))
        rows.append(cells)
    return markdown(head, rows)


def startup_line(res, variants, scene_ns):
    """Start-up medians over the draw scenes' runs at their smallest N: the
    ordinary scenes when any ran (the tiny ones build many more objects in
    their first tick)."""
    names = {"tarnwick": "Tarnwick", "love": "LÖVE", "tarnwick_base": "Tarnwick before"}
    plain = {s: ns for s, ns in scene_ns.items() if not s.startswith("tiny_")}
    chosen = plain or scene_ns
    firsts = {s: min(ns) for s, ns in chosen.items()}
    parts = []
    for v in variants:
        times = [r.get("startup_ms") for k, rs in res.runs.items()
                 if k[2] == v and firsts.get(k[0]) == k[1] for r in rs]
        m = median(times)
        parts.append("%s %s ms (median of %d runs)" % (names[v], fmt(m), len([t for t in times if t is not None])))
    where = ", ".join("%s N=%d" % (s, n) for s, n in firsts.items())
    return "Start-up to the first frame (%s): %s." % (where, ", ".join(parts))


def command_text(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def describe_run(opts, res, variants):
    root = os.path.dirname(BENCH)
    revision = command_text(["git", "-C", root, "rev-parse", "--short=12", "HEAD"]) or "unknown"
    if command_text(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"]):
        revision += "-dirty"
    love = command_text([opts.love, "--version"]) or "LÖVE not found"
    text = ("Draw benchmark %s: Tarnwick %s (renderer %s), %s (renderer %s); %d interleaved rounds, "
            "%d s measured after %d s warm-up per run, vsync off%s." % (
                time.strftime("%Y-%m-%d"), revision, res.renderer("tarnwick"), love, res.renderer("love"),
                opts.rounds, opts.seconds, opts.warmup,
                ", Mesa's no-op driver (GALLIUM_NOOP=1: nothing rasterised)" if opts.gl_noop else ""))
    if "tarnwick_base" in variants:
        text += " Before: %s (renderer %s)." % (opts.tarnwick_base, res.renderer("tarnwick_base"))
    text += " Load average at the start %s, at the end %s (%d cores)." % (opts.load_start, load_average(),
                                                                          os.cpu_count() or 0)
    return text


def load_average():
    try:
        return "%.1f %.1f %.1f" % os.getloadavg()
    except OSError:
        return "unknown"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tarnwick", required=True, help="the built tarnwick executable")
    p.add_argument("--tarnwick-base", help="a second tarnwick (an earlier build) run as the 'before' variant")
    p.add_argument("--love", default=shutil.which("love") or "love", help="the LÖVE executable")
    p.add_argument("--scenes", default=",".join(SCENES + list(TICK_SCENES)), help="comma-separated scene names")
    p.add_argument("--n", default="",
                   help="comma-separated sprite/label counts for every draw scene (default: %s, the tiny "
                        "scenes %s)" % (",".join(map(str, DEFAULT_NS)), ",".join(map(str, TINY_NS))))
    p.add_argument("--engines", default="tarnwick,love", help="tarnwick, love or both")
    p.add_argument("--rounds", type=int, default=3, help="interleaved rounds (each variant once per round)")
    p.add_argument("--seconds", type=int, default=8, help="measured seconds per run (after the warm-up)")
    p.add_argument("--warmup", type=int, default=2, help="seconds discarded at the start of each run")
    p.add_argument("--timeout", type=int, default=60, help="extra seconds allowed for start-up and slow reports")
    p.add_argument("--tarnwick-render-driver", default="",
                   help="SDL_RENDER_DRIVER for Tarnwick (default: the renderer the engine picks)")
    p.add_argument("--gl-noop", action="store_true",
                   help="run both engines on Mesa's no-op driver (GALLIUM_NOOP=1): OpenGL without rasterising")
    p.add_argument("--json", help="also write every run's results to this file")
    opts = p.parse_args()
    opts.load_start = load_average()

    scenes = [s for s in opts.scenes.split(",") if s]
    for s in scenes:
        if s not in SCENES and s not in TICK_SCENES:
            p.error("unknown scene %r (known: %s)" % (s, ", ".join(SCENES + list(TICK_SCENES))))
    draw_scenes = [s for s in scenes if s in SCENES]
    tick_scenes = {s: TICK_SCENES[s] for s in scenes if s in TICK_SCENES}
    try:
        ns = [int(v) for v in opts.n.split(",") if v]
    except ValueError:
        p.error("--n takes comma-separated integers")
    if opts.n and (not ns or any(n <= 0 for n in ns)):
        p.error("--n takes positive integers")
    scene_ns = {s: ns or (TINY_NS if s.startswith("tiny_") else DEFAULT_NS) for s in draw_scenes}
    engines = [e for e in opts.engines.split(",") if e]
    for e in engines:
        if e not in ("tarnwick", "love"):
            p.error("unknown engine %r" % e)
    variants = list(engines)
    if opts.tarnwick_base:
        if not os.access(opts.tarnwick_base, os.X_OK):
            p.error("no tarnwick executable at %s" % opts.tarnwick_base)
        variants.append("tarnwick_base")
    if opts.seconds < 1 or opts.warmup < 0 or opts.rounds < 1:
        p.error("--seconds and --rounds must be at least 1 and --warmup not negative")
    if "tarnwick" in engines and not os.access(opts.tarnwick, os.X_OK):
        p.error("no tarnwick executable at %s (build it first)" % opts.tarnwick)
    if not os.environ.get("DISPLAY"):
        p.error("no DISPLAY: run under Xvfb (bench/run.sh does)")

    jobs = [(s, n) for s, sn in scene_ns.items() for n in sn] + [(s, n) for s, sn in tick_scenes.items() for n in sn]
    res = Results()
    root = tempfile.mkdtemp(prefix="tarnwick-bench-")
    try:
        for rnd in range(opts.rounds):
            for scene, n in jobs:
                # Which engine goes first alternates, so neither always meets
                # the machine right after the other warmed it up.
                order = variants if (rnd + jobs.index((scene, n))) % 2 == 0 else list(reversed(variants))
                for variant in order:
                    workdir = os.path.join(root, "%s-%s-%d-%d" % (variant, scene, n, rnd))
                    os.makedirs(workdir)
                    sys.stderr.write("round %d %-13s %-15s N=%-7d ... " % (rnd + 1, variant, scene, n))
                    sys.stderr.flush()
                    if variant == "love":
                        r = run_love(opts.love, scene, n, opts, workdir)
                    else:
                        exe = opts.tarnwick if variant == "tarnwick" else opts.tarnwick_base
                        r = run_tarnwick(exe, scene, n, opts, workdir)
                    res.add(scene, n, variant, r)
                    if r["status"] == "ok":
                        sys.stderr.write("%s fps, %s presents/s, %.1f ticks/s\n" % (
                            fmt(r.get("fps")), fmt(r.get("presents_per_s")), r["updates_per_s"]))
                    else:
                        sys.stderr.write(r["status"].splitlines()[0] + "\n")
                    shutil.rmtree(workdir, ignore_errors=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(describe_run(opts, res, variants))
    if draw_scenes:
        print()
        print(draw_table(res, scene_ns, variants))
        print()
        print("CPU time per presented frame, ms, by thread (main; Tarnwick's simulation; Mesa's rasteriser "
              "threads; all others):")
        print()
        print(cpu_table(res, scene_ns, variants))
        print()
        print("Largest N holding %d+ frames and %d+ updates per second:" % (SMOOTH_FPS, SMOOTH_FPS))
        print()
        print(smooth_table(res, scene_ns, variants))
        if "tarnwick_base" in variants:
            print()
            print("Before and now (Tarnwick):")
            print()
            print(before_after_table(res, scene_ns))
    if tick_scenes:
        print()
        print(tick_table(res, tick_scenes, variants))
    if draw_scenes:
        print()
        print(startup_line(res, variants, scene_ns))
    for note in res.notes():
        print("\n" + note)
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump([dict(scene=k[0], n=k[1], variant=k[2], round=i + 1, **r)
                       for k, rs in res.runs.items() for i, r in enumerate(rs)], f, indent=1)


if __name__ == "__main__":
    main()
