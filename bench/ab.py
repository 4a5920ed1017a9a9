#!/usr/bin/python3
"""The timing half of bench/ab: two quiltrex-cli builds, A and B, run in turn
on the frames of bench/run's workloads.

Each round runs A then B, or B then A (the order alternates), on the same
frames; the output files are removed before every run. Prints, per case, the
median wall time of each, B / A of the medians, and the median of the
per-round ratios (above 1: B is slower, so the trick that B lacks buys that
much).

  ab.py --a CLI --b CLI [--runs N] [--cases a3,a1,...] [--label TEXT]

A case is a workload letter and an output kind: "c3" is workload (c) glued
to a 32-bit TGA, "c6" to the RGBA PNG. "e0" is a no-change run of the
project (e), -j 2, its sheets current and the frames left alone since:
"e0" does not remove the outputs. "e1" and "e2" are cold builds of the
project with -j 1 and -j 2: every sheet and the stamps cache removed before
each run.
"p0" and "p1" are the whole packed command of `bench/run --packing`
(--layout pack --trim, pages and frame data named with {n}): p0 on the
Kenney frames, p1 on the first 300 synthetic frames that `bench/run
--packing` draws.
"""
import argparse
import os
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import WORK, WORKLOADS, make_frames, make_project_frames, project_sheets, write_project  # noqa: E402

EXT = {1: "bmp", 2: "bmp", 3: "tga", 4: "tga", 5: "png", 6: "png"}


def once(cli, env, args, outputs):
    for f in outputs:
        if os.path.isdir(f):  # emptied
            shutil.rmtree(f)
            os.mkdir(f)
            continue
        try:
            os.unlink(f)
        except FileNotFoundError:
            pass
    start = time.perf_counter_ns()
    pid = os.posix_spawn(cli, [cli] + args, env,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{cli} failed: {args[:6]}")
    return elapsed


def alternate(args, case, a_cli, b_cli, env, cli_args, outputs):
    """Runs A and B in turn, the order alternating, and prints the medians."""
    ta, tb, ratios = [], [], []
    for r in range(args.runs):
        if r % 2 == 0:
            x = once(a_cli, env, cli_args, outputs)
            y = once(b_cli, env, cli_args, outputs)
        else:
            y = once(b_cli, env, cli_args, outputs)
            x = once(a_cli, env, cli_args, outputs)
        ta.append(x)
        tb.append(y)
        ratios.append(y / x)
    ma, mb = statistics.median(ta), statistics.median(tb)
    print(f"{args.label:14s} {case:4s} A {ma:8.1f} ms  B {mb:8.1f} ms  B/A {mb / ma:5.3f}  "
          f"median round ratio {statistics.median(ratios):5.3f}  (n={args.runs})", flush=True)


def no_change(args, a_cli, b_cli):
    sheets = project_sheets(200)
    make_project_frames(sheets)
    project = write_project(sheets)
    env = dict(os.environ, XDG_CACHE_HOME=str(WORK / "ab-cache"))
    cli_args = ["--project", str(project), "-j", "2"]
    # A cold build by A leaves the sheets current and A's stamps noted;
    # the frames must have been left alone a few seconds before they count.
    once(a_cli, env, cli_args + ["--force"], [])
    time.sleep(4)
    once(a_cli, env, cli_args, [])
    once(b_cli, env, cli_args, [])
    alternate(args, "e0", a_cli, b_cli, env, cli_args, [])


def cold_build(args, a_cli, b_cli, case):
    sheets = project_sheets(200)
    make_project_frames(sheets)
    project = write_project(sheets)
    cache = WORK / "ab-cache"
    env = dict(os.environ, XDG_CACHE_HOME=str(cache))
    cli_args = ["--project", str(project), "-j", case[1]]
    # The project writes its sheets into one folder beside it; a cold build
    # starts without them and without the stamps.
    out = project.parent / "out"
    once(a_cli, env, cli_args, [str(out), str(cache)])
    once(b_cli, env, cli_args, [str(out), str(cache)])
    alternate(args, case, a_cli, b_cli, env, cli_args, [str(out), str(cache)])


def packed(args, a_cli, b_cli, case):
    root = Path(__file__).resolve().parent.parent
    if case == "p0":
        kenney = Path(os.environ.get("QUILTREX_KENNEY_DIR", root.parent / "shared" / "frames" / "kenney-characters"))
        frames = sorted(str(f) for f in kenney.rglob("*.png"))
    else:
        synthetic = WORK / "packing" / "synthetic-5000"
        if not synthetic.is_dir():
            sys.exit(f"no {synthetic}: run bench/run --packing first")
        frames = sorted(str(f) for f in synthetic.glob("*.png"))[:300]
    out = WORK / "ab-out" / "packed"
    out.mkdir(parents=True, exist_ok=True)
    cli_args = ["--layout", "pack", "--trim", "--max-size", "4096", "-o", str(out / "sheet-{n}.png"),
                "--data", str(out / "sheet-{n}.json"), *frames]
    once(a_cli, dict(os.environ), cli_args, [str(out)])
    once(b_cli, dict(os.environ), cli_args, [str(out)])
    alternate(args, case, a_cli, b_cli, dict(os.environ), cli_args, [str(out)])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--a", required=True)
    p.add_argument("--b", required=True)
    p.add_argument("--runs", type=int, default=21)
    p.add_argument("--cases", default="a3,a1,b3,b1,c3,c1")
    p.add_argument("--label", default="")
    args = p.parse_args()
    a_cli, b_cli = args.a, args.b
    a_env = b_env = dict(os.environ)
    out_dir = WORK / "ab-out"
    out_dir.mkdir(parents=True, exist_ok=True)
    workloads = {w.key: w for w in WORKLOADS}
    for case in args.cases.split(","):
        if case == "e0":
            no_change(args, a_cli, b_cli)
            continue
        if case in ("e1", "e2"):
            cold_build(args, a_cli, b_cli, case)
            continue
        if case in ("p0", "p1"):
            packed(args, a_cli, b_cli, case)
            continue
        w, kind = workloads[case[0]], int(case[1:])
        make_frames(w)
        layout = ["--layout", w.layout] + (["--pow2"] if w.pow2 else [])
        out = str(out_dir / f"sheet.{EXT[kind]}")
        outputs = [out, out[:-4] + "_a.png", out[:-4] + "_a.bmp"]
        cli_args = ["-o", out, "--kind", str(kind)] + layout + w.frames()
        # One untimed run of each first.
        once(a_cli, a_env, cli_args, outputs)
        once(b_cli, b_env, cli_args, outputs)
        alternate(args, case, a_cli, b_cli, a_env, cli_args, outputs)


if __name__ == "__main__":
    main()
