#!/usr/bin/env python3
"""Draw-throughput benchmark: the same scenes in Tarnwick and in LÖVE 11.4.

Normally started by bench/run.sh, which installs what is missing, builds the
engine and runs this under Xvfb. It can also be run directly on a display
that is already an Xvfb server:

    python3 bench/bench.py --tarnwick build/tarnwick [--seconds 8] [--n 1000,5000]

Each scene runs in each engine at each N in its own process, in a fresh
temporary directory (the scene, the generated sprite image, the font; for
Tarnwick also a copy of the executable and its assets, as an installation).
Both engines report once a second from inside the process:

- Tarnwick (cvar engine.tick_timing): "Tick timing: ticks T (S s), render fps
  F, tick ... ms, sdl_tick ... ms, walk ... ms, walk_ruby ... ms, walk_native
  ... ms", F being the main thread's render-rate meter (frames presented).
- LÖVE (bench/scenes/love/common/bench_loop.lua): "Bench rate: frames F,
  updates U, seconds S", F counted at each present.

The first --warmup reports are discarded; the next --seconds reports are
kept, then the engine gets SIGTERM. Peak memory is VmHWM from
/proc/<pid>/status, read while the engine runs (the last reading before the
signal). Frame rates are means over the kept seconds.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import make_sprite  # noqa: E402

SCENES = ["moving_sprites", "attr_sprites", "labels", "static_sprites"]
DEFAULT_NS = [1000, 5000, 10000, 20000]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SMOOTH_FPS = 59.0

TARNWICK_LINE = re.compile(
    r"Tick timing: ticks (?P<ticks>\d+) \((?P<seconds>[\d.]+) s\), render fps (?P<fps>-?\d+), "
    r"tick (?P<tick>[\d.]+) ms, sdl_tick (?P<sdl_tick>[\d.]+) ms, walk (?P<walk>[\d.]+) ms, "
    r"walk_ruby (?P<walk_ruby>[\d.]+) ms, walk_native (?P<walk_native>-?[\d.]+) ms")
LOVE_LINE = re.compile(r"Bench rate: frames (?P<frames>\d+), updates (?P<updates>\d+), seconds (?P<seconds>[\d.]+)")


def parse_tarnwick_line(line):
    """The numbers of one Tarnwick timing line, or None."""
    m = TARNWICK_LINE.search(line)
    if not m:
        return None
    d = {k: float(v) for k, v in m.groupdict().items()}
    d["ticks"] = int(d["ticks"])
    d["fps"] = int(d["fps"])
    return d


def parse_love_line(line):
    m = LOVE_LINE.search(line)
    if not m:
        return None
    return {"frames": int(m["frames"]), "updates": int(m["updates"]), "seconds": float(m["seconds"])}


def summarize_tarnwick(reports):
    """Means over the kept reports: render fps as the mean of the meter's
    readings, ticks per second from the counts, tick times weighted by the
    ticks of each second."""
    ticks = sum(r["ticks"] for r in reports)
    seconds = sum(r["seconds"] for r in reports)
    out = {
        "fps": sum(r["fps"] for r in reports) / len(reports),
        "updates_per_s": ticks / seconds if seconds else 0.0,
    }
    for key in ("tick", "sdl_tick", "walk", "walk_ruby", "walk_native"):
        out[key + "_ms"] = sum(r[key] * r["ticks"] for r in reports) / ticks if ticks else 0.0
    return out


def summarize_love(reports):
    seconds = sum(r["seconds"] for r in reports)
    return {
        "fps": sum(r["frames"] for r in reports) / seconds if seconds else 0.0,
        "updates_per_s": sum(r["updates"] for r in reports) / seconds if seconds else 0.0,
    }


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
    reports, the peak memory reading, and the outcome."""

    def __init__(self, argv, cwd, env, parse, want, timeout):
        self.reports = []
        self.peak_kib = None
        self.returncode = None
        self.timed_out = False
        self.parse = parse
        self.want = want
        self._done = threading.Event()
        self.stderr_path = os.path.join(cwd, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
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
            report = self.parse(raw.decode("utf-8", "replace"))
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
    """Copies bench/scenes/<engine>/<scene> to dest and writes the sprite
    image into it."""
    shutil.copytree(os.path.join(BENCH, "scenes", engine, scene), dest)
    make_sprite.write(os.path.join(dest, "sprites", "bench.png"))


def run_tarnwick(exe, scene, n, opts, workdir):
    """Tarnwick from a temporary installation directory (its logs land
    there, never in the build directory), software renderer, vsync off."""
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
    env["SDL_RENDER_DRIVER"] = opts.tarnwick_render_driver
    argv = [os.path.join(install, "tarnwick"), game, "--set", "renderer.vsync", "false",
            "--set", "engine.tick_timing", "true", "--n", str(n)]
    want = opts.warmup + opts.seconds
    run = Run(argv, workdir, env, parse_tarnwick_line, want, opts.timeout + want)
    return finish(run, opts, summarize_tarnwick)


def run_love(love, scene, n, opts, workdir):
    game = os.path.join(workdir, "scene")
    copy_scene("love", scene, game)
    shutil.copy2(os.path.join(BENCH, "scenes", "love", "common", "bench_loop.lua"), game)
    shutil.copy2(FONT, os.path.join(game, "font.ttf"))
    env = base_env(os.path.join(workdir, "home"))
    argv = [love, game, "--n", str(n)]
    want = opts.warmup + opts.seconds
    run = Run(argv, workdir, env, parse_love_line, want, opts.timeout + want)
    return finish(run, opts, summarize_love)


def finish(run, opts, summarize):
    result = {"peak_mib": run.peak_kib / 1024.0 if run.peak_kib else None}
    kept = run.reports[opts.warmup:opts.warmup + opts.seconds]
    if len(kept) < opts.seconds:
        result["status"] = "failed: %d of %d reports%s (exit %r)\n%s" % (
            len(kept), opts.seconds, ", timed out" if run.timed_out else "", run.returncode, run.stderr_tail())
    else:
        result["status"] = "ok"
        result.update(summarize(kept))
    return result


def smooth(result):
    return (result.get("status") == "ok" and result["fps"] >= SMOOTH_FPS
            and result["updates_per_s"] >= SMOOTH_FPS)


def fmt(v, spec="%.0f"):
    return "-" if v is None else spec % v


def table(results, scenes, ns, engines):
    head = ["scene", "N", "Tarnwick fps", "LÖVE fps", "ratio T/L", "Tarnwick ticks/s", "LÖVE updates/s",
            "tick ms", "game tick ms", "walk Ruby ms", "walk native ms", "Tarnwick peak MiB", "LÖVE peak MiB"]
    rows = []
    notes = []
    for scene in scenes:
        for n in ns:
            t = results.get((scene, n, "tarnwick"), {})
            lv = results.get((scene, n, "love"), {})
            t_ok = t.get("status") == "ok"
            l_ok = lv.get("status") == "ok"
            ratio = t["fps"] / lv["fps"] if t_ok and l_ok and lv["fps"] > 0 else None
            row = [scene, str(n),
                   fmt(t.get("fps")) if t_ok else ("n/a" if "tarnwick" in engines else "-"),
                   fmt(lv.get("fps")) if l_ok else ("n/a" if "love" in engines else "-"),
                   fmt(ratio, "%.2f"),
                   fmt(t.get("updates_per_s"), "%.1f") if t_ok else "-",
                   fmt(lv.get("updates_per_s"), "%.1f") if l_ok else "-",
                   fmt(t.get("tick_ms"), "%.2f") if t_ok else "-",
                   fmt(t.get("sdl_tick_ms"), "%.2f") if t_ok else "-",
                   fmt(t.get("walk_ruby_ms"), "%.2f") if t_ok else "-",
                   fmt(t.get("walk_native_ms"), "%.2f") if t_ok else "-",
                   fmt(t.get("peak_mib")) if t_ok else "-", fmt(lv.get("peak_mib")) if l_ok else "-"]
            rows.append(row)
            for engine, r in (("Tarnwick", t), ("LÖVE", lv)):
                if r and r.get("status") != "ok":
                    notes.append("%s %s N=%d: %s" % (engine, scene, n, r["status"]))
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]

    lines.append("")
    lines.append("Largest N holding %d+ frames and %d+ updates per second:" % (SMOOTH_FPS, SMOOTH_FPS))
    lines.append("")
    lines.append("| scene | Tarnwick | LÖVE |")
    lines.append("|---|---|---|")
    for scene in scenes:
        cells = []
        for engine in ("tarnwick", "love"):
            measured = [results.get((scene, n, engine), {}) for n in ns]
            if engine not in engines or not any(r.get("status") == "ok" for r in measured):
                cells.append("n/a")
                continue
            held = [n for n, r in zip(ns, measured) if smooth(r)]
            cells.append(str(max(held)) if held else "none of %s" % ",".join(map(str, ns)))
        lines.append("| %s | %s | %s |" % (scene, cells[0], cells[1]))
    return "\n".join(lines), notes


def command_text(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def describe_run(opts):
    root = os.path.dirname(BENCH)
    revision = command_text(["git", "-C", root, "rev-parse", "--short=12", "HEAD"]) or "unknown"
    if command_text(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"]):
        revision += "-dirty"
    love = command_text([opts.love, "--version"]) or "LÖVE not found"
    return "Draw benchmark %s: Tarnwick %s, %s; %d s measured after %d s warm-up per run, vsync off." % (
        time.strftime("%Y-%m-%d"), revision, love, opts.seconds, opts.warmup)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tarnwick", required=True, help="the built tarnwick executable")
    p.add_argument("--love", default=shutil.which("love") or "love", help="the LÖVE executable")
    p.add_argument("--scenes", default=",".join(SCENES), help="comma-separated scene names")
    p.add_argument("--n", default=",".join(map(str, DEFAULT_NS)), help="comma-separated sprite/label counts")
    p.add_argument("--engines", default="tarnwick,love", help="tarnwick, love or both")
    p.add_argument("--seconds", type=int, default=8, help="measured seconds per run (after the warm-up)")
    p.add_argument("--warmup", type=int, default=2, help="seconds discarded at the start of each run")
    p.add_argument("--timeout", type=int, default=30, help="extra seconds allowed for start-up and slow reports")
    p.add_argument("--tarnwick-render-driver", default="software", help="SDL_RENDER_DRIVER for Tarnwick")
    p.add_argument("--json", help="also write the results to this file")
    opts = p.parse_args()

    scenes = [s for s in opts.scenes.split(",") if s]
    for s in scenes:
        if s not in SCENES:
            p.error("unknown scene %r (known: %s)" % (s, ", ".join(SCENES)))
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
    if opts.seconds < 1 or opts.warmup < 0:
        p.error("--seconds must be at least 1 and --warmup not negative")
    if "tarnwick" in engines and not os.access(opts.tarnwick, os.X_OK):
        p.error("no tarnwick executable at %s (build it first)" % opts.tarnwick)
    if not os.environ.get("DISPLAY"):
        p.error("no DISPLAY: run under Xvfb (bench/run.sh does)")

    results = {}
    root = tempfile.mkdtemp(prefix="tarnwick-bench-")
    try:
        for scene in scenes:
            for n in ns:
                for engine in engines:
                    workdir = os.path.join(root, "%s-%s-%d" % (engine, scene, n))
                    os.makedirs(workdir)
                    sys.stderr.write("%-8s %-15s N=%-6d ... " % (engine, scene, n))
                    sys.stderr.flush()
                    if engine == "tarnwick":
                        r = run_tarnwick(opts.tarnwick, scene, n, opts, workdir)
                    else:
                        r = run_love(opts.love, scene, n, opts, workdir)
                    results[(scene, n, engine)] = r
                    sys.stderr.write(("%.0f fps\n" % r["fps"]) if r["status"] == "ok"
                                     else r["status"].splitlines()[0] + "\n")
                    shutil.rmtree(workdir, ignore_errors=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    text, notes = table(results, scenes, ns, engines)
    print(describe_run(opts))
    print()
    print(text)
    for note in notes:
        print("\n" + note)
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump([dict(scene=k[0], n=k[1], engine=k[2], **v) for k, v in results.items()], f, indent=1)


if __name__ == "__main__":
    main()
