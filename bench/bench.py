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

SCENES = ["moving_sprites", "attr_sprites", "labels", "static_sprites"]
# Scenes measured by their tick rate, each with its own N.
TICK_SCENES = {"million_objects": [1000000]}
DEFAULT_NS = [1000, 5000, 10000, 20000]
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

    def __init__(self, argv, cwd, env, parse, want, timeout, renderer_line=None):
        self.reports = []
        self.peak_kib = None
        self.returncode = None
        self.timed_out = False
        self.startup_ms = None
        self.renderer = None
        self.parse = parse
        self.want = want
        self.renderer_line = renderer_line
        self._done = threading.Event()
        self.stderr_path = os.path.join(cwd, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=err, start_new_session=True)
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


def base_env(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "ALSOFT_", "LIBGL_", "LP_", "GALLIUM_"))}
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "ALSOFT_DRIVERS": "null"})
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
    make_sprite.write(os.path.join(dest, "sprites", "bench.png"))


def run_tarnwick(exe, scene, n, opts, workdir):
    """Tarnwick from a temporary installation directory (its logs land
    there, never in the build directory), with the renderer the engine
    picks (or --tarnwick-render-driver), vsync off."""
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
    env = base_env(os.path.join(workdir, "home"))
    if opts.tarnwick_render_driver:
        env["SDL_RENDER_DRIVER"] = opts.tarnwick_render_driver
    argv = [os.path.join(install, "tarnwick"), game, "--set", "renderer.vsync", "false",
            "--set", "engine.tick_timing", "true", "--n", str(n)]
    want = opts.warmup + opts.seconds
    run = Run(argv, workdir, env, parse_tarnwick_line, want, opts.timeout + want, TARNWICK_RENDERER)
    return finish(run, opts, summarize_tarnwick)


def run_love(love, scene, n, opts, workdir):
    game = os.path.join(workdir, "scene")
    copy_scene("love", scene, game)
    env = base_env(os.path.join(workdir, "home"))
    argv = [love, game, "--n", str(n)]
    want = opts.warmup + opts.seconds
    run = Run(argv, workdir, env, parse_love_line, want, opts.timeout + want, LOVE_RENDERER)
    return finish(run, opts, summarize_love)


def finish(run, opts, summarize):
    result = {"peak_mib": run.peak_kib / 1024.0 if run.peak_kib else None,
              "startup_ms": run.startup_ms, "renderer": run.renderer}
    kept = run.reports[opts.warmup:opts.warmup + opts.seconds]
    if len(kept) < opts.seconds:
        result["status"] = "failed: %d of %d reports%s (exit %r)\n%s" % (
            len(kept), opts.seconds, ", timed out" if run.timed_out else "", run.returncode, run.stderr_tail())
    else:
        result["status"] = "ok"
        result.update(summarize(kept))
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


def draw_table(res, scenes, ns, variants):
    head = ["scene", "N", "Tarnwick fps", "LÖVE fps", "ratio T/L", "Tarnwick ticks/s", "LÖVE updates/s",
            "Tarnwick presents/s", "LÖVE frames/s", "tick ms", "game tick ms", "walk Ruby ms", "walk native ms",
            "gc ms", "Tarnwick peak MiB", "LÖVE peak MiB"]
    rows = []
    for scene in scenes:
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


def before_after_table(res, scenes, ns):
    head = ["scene", "N", "presents/s before", "presents/s now", "fps now", "ticks/s before", "ticks/s now",
            "tick ms before", "tick ms now", "walk ms before", "walk ms now", "peak MiB before", "peak MiB now"]
    rows = []
    for scene in scenes:
        for n in ns:
            b = lambda key: res.value(scene, n, "tarnwick_base", key)
            t = lambda key: res.value(scene, n, "tarnwick", key)
            rows.append([scene, str(n), fmt(b("presents_per_s")), fmt(t("presents_per_s")), fmt(t("fps")),
                         fmt(b("updates_per_s"), "%.1f"), fmt(t("updates_per_s"), "%.1f"),
                         fmt(b("tick_ms"), "%.2f"), fmt(t("tick_ms"), "%.2f"),
                         fmt(b("walk_ms"), "%.2f"), fmt(t("walk_ms"), "%.2f"),
                         fmt(b("peak_mib")), fmt(t("peak_mib"))])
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


def smooth_table(res, scenes, ns, variants):
    names = {"tarnwick": "Tarnwick", "love": "LÖVE", "tarnwick_base": "Tarnwick before"}
    head = ["scene"] + [names[v] for v in variants]
    rows = []
    for scene in scenes:
        cells = [scene]
        for v in variants:
            held = [n for n in ns if (res.value(scene, n, v, "fps") or res.value(scene, n, v, "presents_per_s") or 0)
                    >= SMOOTH_FPS and (res.value(scene, n, v, "updates_per_s") or 0) >= SMOOTH_FPS]
            cells.append(str(max(held)) if held else "none of %s" % ",".join(map(str, ns)))
        rows.append(cells)
    return markdown(head, rows)


def startup_line(res, variants, scenes, n):
    """Start-up medians over the draw scenes' runs at their smallest N."""
    names = {"tarnwick": "Tarnwick", "love": "LÖVE", "tarnwick_base": "Tarnwick before"}
    parts = []
    for v in variants:
        times = [r.get("startup_ms") for k, rs in res.runs.items()
                 if k[2] == v and k[0] in scenes and k[1] == n for r in rs]
        m = median(times)
        parts.append("%s %s ms (median of %d runs)" % (names[v], fmt(m), len([t for t in times if t is not None])))
    return "Start-up to the first frame (the scenes at N=%d): %s." % (n, ", ".join(parts))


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
            "%d s measured after %d s warm-up per run, vsync off." % (
                time.strftime("%Y-%m-%d"), revision, res.renderer("tarnwick"), love, res.renderer("love"),
                opts.rounds, opts.seconds, opts.warmup))
    if "tarnwick_base" in variants:
        text += " Before: %s (renderer %s)." % (opts.tarnwick_base, res.renderer("tarnwick_base"))
    return text


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tarnwick", required=True, help="the built tarnwick executable")
    p.add_argument("--tarnwick-base", help="a second tarnwick (an earlier build) run as the 'before' variant")
    p.add_argument("--love", default=shutil.which("love") or "love", help="the LÖVE executable")
    p.add_argument("--scenes", default=",".join(SCENES + list(TICK_SCENES)), help="comma-separated scene names")
    p.add_argument("--n", default=",".join(map(str, DEFAULT_NS)), help="comma-separated sprite/label counts")
    p.add_argument("--engines", default="tarnwick,love", help="tarnwick, love or both")
    p.add_argument("--rounds", type=int, default=3, help="interleaved rounds (each variant once per round)")
    p.add_argument("--seconds", type=int, default=8, help="measured seconds per run (after the warm-up)")
    p.add_argument("--warmup", type=int, default=2, help="seconds discarded at the start of each run")
    p.add_argument("--timeout", type=int, default=60, help="extra seconds allowed for start-up and slow reports")
    p.add_argument("--tarnwick-render-driver", default="",
                   help="SDL_RENDER_DRIVER for Tarnwick (default: the renderer the engine picks)")
    p.add_argument("--json", help="also write every run's results to this file")
    opts = p.parse_args()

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
    if not ns or any(n <= 0 for n in ns):
        p.error("--n takes positive integers")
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

    jobs = [(s, n) for s in draw_scenes for n in ns] + [(s, n) for s, sn in tick_scenes.items() for n in sn]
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
        print(draw_table(res, draw_scenes, ns, variants))
        print()
        print("Largest N holding %d+ frames and %d+ updates per second:" % (SMOOTH_FPS, SMOOTH_FPS))
        print()
        print(smooth_table(res, draw_scenes, ns, variants))
        if "tarnwick_base" in variants:
            print()
            print("Before and now (Tarnwick):")
            print()
            print(before_after_table(res, draw_scenes, ns))
    if tick_scenes:
        print()
        print(tick_table(res, tick_scenes, variants))
    if draw_scenes:
        print()
        print(startup_line(res, variants, draw_scenes, min(ns)))
    for note in res.notes():
        print("\n" + note)
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump([dict(scene=k[0], n=k[1], variant=k[2], round=i + 1, **r)
                       for k, rs in res.runs.items() for i, r in enumerate(rs)], f, indent=1)


if __name__ == "__main__":
    main()
