#!/usr/bin/env python3
"""The simulation thread's cost per sprite or label, in instructions.

    python3 bench/sim_instructions.py --tarnwick build/tarnwick \\
        --scene tiny_moving_sprites --n 50000

Runs one benchmark scene headless (SDL's dummy video driver: nothing is
drawn on a screen) under valgrind's callgrind, with instrumentation off
until the warm-up is over, counting only what runs inside the simulation
thread's tick (`simulation_tick`), then prints the tick's instructions per
primitive walked, and the inclusive share of the functions that split it:
the game's tick (`game_tick`: the game's Ruby, with the engine's `<<` and
the Hash methods it calls inside), the pass walk that encodes the outputs
(`draw_encode_outputs`), and the natives the game's Ruby calls per
primitive. Instruction counts hardly change with the machine's load, so
two builds compare on a busy machine where frame rates do not. Needs
valgrind (apt package valgrind). Valgrind runs the engine about fifty times
slower: at N = 50,000 a measured second holds about one tick.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import bench  # noqa: E402

# Functions shown, by the name callgrind gives them (without arguments).
SHOWN = ["game_tick", "draw_encode_outputs", "outputs_push", "hash_store", "mrb_hash_aset",
         "__wrap_mrb_hash_get", "mrb_hash_get", "mrb_vm_const_get", "pack_sprite_from_hash",
         "pack_sprite_from_object", "pack_label_from_hash", "threadstream_pack_label"]
# What is counted as one primitive: each call of the packer of its kind.
UNIT = {"sprite": "pack_sprite_from_hash", "label": "pack_label_from_hash", "object": "pack_sprite_from_object"}


def run(opts, workdir, out_file):
    installed, game = bench.install_tarnwick(opts.tarnwick, opts.scene, workdir)
    env = bench.base_env(os.path.join(workdir, "home"), argparse.Namespace(gl_noop=False))
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_RENDER_DRIVER": "software"})
    env.pop("DISPLAY", None)
    argv = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--toggle-collect=simulation_tick*",
            "--callgrind-out-file=" + out_file, installed, game,
            "--set", "renderer.vsync", "false", "--n", str(opts.n)]
    log = open(os.path.join(workdir, "out.txt"), "wb")
    proc = subprocess.Popen(argv, cwd=workdir, env=env, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(opts.warmup)
        subprocess.run(["callgrind_control", "-i", "on", str(proc.pid)], capture_output=True)
        time.sleep(opts.seconds)
        subprocess.run(["callgrind_control", "-d", str(proc.pid)], capture_output=True)
    finally:
        os.killpg(proc.pid, 15)
        proc.wait(timeout=60)


def calls_of(path):
    """Calls per function over the dump: the callees' call counts."""
    names, calls, callee = {}, {}, None
    for line in open(path, errors="replace"):
        m = re.match(r"^(c?)fn=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3)
            callee = names.get(m.group(2)) if m.group(1) else None
            continue
        m = re.match(r"^calls=(\d+)", line)
        if m and callee:
            base = callee.split("(")[0]
            calls[base] = calls.get(base, 0) + int(m.group(1))
    return calls


def inclusive_of(path):
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                         capture_output=True, text=True).stdout
    incl = {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S+?:(.*?) \[", line)
        if m:
            name = m.group(2).split("(")[0].strip()
            incl[name] = max(incl.get(name, 0), int(m.group(1).replace(",", "")))
    return incl


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tarnwick", default="build/tarnwick")
    p.add_argument("--scene", required=True, choices=bench.SCENES + list(bench.TICK_SCENES))
    p.add_argument("--n", type=int, default=50000)
    p.add_argument("--unit", choices=sorted(UNIT), help="what one primitive is (default: by the scene's name)")
    p.add_argument("--warmup", type=float, default=35.0, help="seconds before counting starts")
    p.add_argument("--seconds", type=float, default=30.0, help="seconds counted")
    opts = p.parse_args()
    unit = opts.unit or ("label" if "label" in opts.scene else "object" if opts.scene == "attr_sprites" else "sprite")
    workdir = tempfile.mkdtemp(prefix="tarnwick-callgrind-")
    try:
        out_file = os.path.join(workdir, "callgrind.out")
        run(opts, workdir, out_file)
        dumps = sorted(f for f in os.listdir(workdir) if f.startswith("callgrind.out."))
        if not dumps:
            sys.exit("no callgrind dump: is valgrind installed?")
        path = os.path.join(workdir, dumps[0])
        calls, incl = calls_of(path), inclusive_of(path)
        # Counting begins inside some tick: what runs in the game's tick is
        # taken per push (the game pushes each primitive once), what runs in
        # the walk per primitive packed.
        pushes, packs = calls.get("outputs_push", 0), calls.get(UNIT[unit], 0)
        if not pushes or not packs:
            sys.exit("nothing counted: raise --warmup or --seconds")
        game = incl.get("game_tick", 0) / pushes
        push = incl.get("outputs_push", 0) / pushes
        walk = incl.get("draw_encode_outputs", 0) / packs
        print("%s N=%d (%d pushes, %d %ss packed), instructions per %s:"
              % (opts.scene, opts.n, pushes, packs, unit, unit))
        print("  game's tick %.0f, of it << %.0f; pass walk %.0f" % (game, push, walk))
        print("  the game's Ruby %.0f, the engine (<< and the walk) %.0f: %.1f%% of %.0f"
              % (game - push, push + walk, 100.0 * (push + walk) / (game + walk), game + walk))
        for name in SHOWN:
            if name in incl and name not in ("game_tick", "draw_encode_outputs"):
                per = packs if name.startswith(("pack_", "threadstream_")) else pushes
                print("  %-26s %7.0f  (%.2f calls)" % (name, incl[name] / per, calls.get(name, 0) / per))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
