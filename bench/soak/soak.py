#!/usr/bin/env python3
"""Cache soak: runs bench/soak/game for a while and shows that the engine's
memory stays flat while the game keeps asking for new glyph sizes and new
render targets (see game/app/main.rb).

    python3 bench/soak/soak.py --tarnwick build/tarnwick [--seconds 120] [--warmup 20]

The engine runs headless (SDL's dummy video driver with the software
renderer, openal-soft's null backend) from a temporary installation
directory. Its resident memory (VmRSS of /proc/<pid>/status) is read once a
second and printed. After the warm-up, the largest reading of the second
half of the run may exceed the largest of the first half by at most
--tolerance percent (default 10); the exit status is 1 otherwise.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def install(tarnwick, root):
    build = os.path.dirname(os.path.abspath(tarnwick))
    shutil.copy2(tarnwick, os.path.join(root, "tarnwick"))
    for name in os.listdir(build):
        if name.endswith((".ttf", ".png")) and os.path.isfile(os.path.join(build, name)):
            shutil.copy2(os.path.join(build, name), os.path.join(root, name))
    shutil.copytree(os.path.join(HERE, "game"), os.path.join(root, "game"))
    home = os.path.join(root, "_home")
    os.makedirs(os.path.join(home, ".local", "share"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "ALSOFT_"))}
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_RENDER_DRIVER": "software", "ALSOFT_DRIVERS": "null",
                "HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--tolerance", type=float, default=10.0)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tarnwick-soak-")
    try:
        env = install(args.tarnwick, root)
        proc = subprocess.Popen([os.path.join(root, "tarnwick"), "game"], cwd=root, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        readings = []
        start = time.monotonic()
        print("second  RSS MiB")
        while time.monotonic() - start < args.seconds and proc.poll() is None:
            time.sleep(1.0)
            value = rss_mib(proc.pid)
            if value is None:
                break
            readings.append(value)
            print("%6d  %7.1f" % (len(readings), value), flush=True)
        ended_early = proc.poll() is not None
        if not ended_early:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if ended_early:
            print("the engine ended early (status %r)" % proc.returncode)
            return 1
        kept = readings[args.warmup:]
        if len(kept) < 4:
            print("too short a run to judge: %d readings after the warm-up" % len(kept))
            return 1
        half = len(kept) // 2
        first, second = max(kept[:half]), max(kept[half:])
        growth = (second - first) / first * 100.0
        flat = growth <= args.tolerance
        print("largest RSS, seconds %d-%d: %.1f MiB; seconds %d-%d: %.1f MiB; growth %.1f%% (%s)" % (
            args.warmup + 1, args.warmup + half, first, args.warmup + half + 1, len(readings), second, growth,
            "flat" if flat else "GROWING"))
        return 0 if flat else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
