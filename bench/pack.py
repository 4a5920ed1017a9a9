#!/usr/bin/env python3
"""The packing section of bench/run: how full quiltrex's pages are, against
free-tex-packer-core's OptimalPacker and maxrects-packer's smart mode on the
same rectangles, how long quiltrex takes to pack 10,000 of them, and the
whole command (PNG frames to PNG and JSON) against free-tex-packer-core's.

Run as `bench/run --packing [--write]` (bench/README.md, "Packing").
"""
import argparse
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "bench", "peers")
SIDE = 4096
SETS = [("kenney", "Kenney characters, trimmed"), ("synthetic-5000", "synthetic, 5,000 mixed sizes")]
TIMED = "synthetic-10000"
PEER_NAMES = [("maxrects-packer", "maxrects-packer 2.7.4 smart"),
              ("free-tex-packer-core", "free-tex-packer-core 0.3.9 OptimalPacker")]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, stdout=subprocess.PIPE, **kw).stdout


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def pages_text(pages):
    sizes = [f"{w}×{h}" for w, h in pages]
    return ", ".join(sizes)


def timed_run(cmd, out, limit):
    """Wall time of one run of cmd into a fresh folder out, in ms.

    The run is waited for in one blocking wait, and stopped by a timer past
    the limit: subprocess's own timeout polls with sleeps of up to 50 ms,
    which would add up to that much to every run."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    stopped = threading.Event()

    def stop():
        stopped.set()
        proc.kill()

    timer = threading.Timer(limit, stop)
    timer.start()
    try:
        code = proc.wait()
    finally:
        timer.cancel()
    elapsed = 1000 * (time.perf_counter() - start)
    if stopped.is_set():
        raise subprocess.TimeoutExpired(cmd, limit)
    if code != 0:
        raise subprocess.CalledProcessError(code, cmd)
    return elapsed


def whole_command(args, work):
    """The whole command, PNG frames to PNG pages and JSON, trimmed and
    identical frames stored once, quiltrex against free-tex-packer-core, run
    in turn (the order alternating) on the same frames: median wall times."""
    cli = os.environ["QUILTREX_CLI"]
    frames = {
        "Kenney characters (78 PNG frames)": open(os.path.join(work, "kenney-files.txt")).read().split(),
        "synthetic, first 300 (opaque PNG frames)": sorted(
            os.path.join(work, "synthetic-5000", n) for n in os.listdir(os.path.join(work, "synthetic-5000"))
            if n.endswith(".png"))[:300],
    }
    lines = ["Whole command, PNG frames to PNG pages and JSON (trim on, identical frames once, no rotation, "
             f"pages of at most {SIDE} × {SIDE}), {args.whole_runs} runs each in turn, median wall time:", "",
             "| frames | quiltrex-cli | free-tex-packer-core 0.3.9 | free-tex-packer-core ÷ quiltrex |",
             "|---|---:|---:|---:|"]
    for title, files in frames.items():
        ours_out = os.path.join(work, "whole-quiltrex")
        peer_out = os.path.join(work, "whole-peer")
        ours_cmd = [cli, "--layout", "pack", "--trim", "--max-size", str(SIDE), "-o",
                    os.path.join(ours_out, "sheet-{n}.png"), "--data", os.path.join(ours_out, "sheet-{n}.json"), *files]
        peer_cmd = ["node", os.path.join(PEERS, "pack.mjs"), "whole", peer_out, str(SIDE), *files]
        ours, peer = [], []
        limit = args.peer_minutes * 60
        try:
            for k in range(args.whole_runs):
                order = [(ours, ours_cmd, ours_out), (peer, peer_cmd, peer_out)]
                for times, cmd, out in (order if k % 2 == 0 else order[::-1]):
                    print(f"packing: whole command, {title}, run {k + 1}", file=sys.stderr)
                    times.append(timed_run(cmd, out, limit))
        except subprocess.TimeoutExpired:
            lines.append(f"| {title} | {statistics.median(ours):.0f} ms | not finished in {args.peer_minutes:g} "
                         "minutes | — |")
            continue
        a, b = statistics.median(ours), statistics.median(peer)
        lines.append(f"| {title} | {a:.0f} ms | {b:.0f} ms | **{b / a:.1f}** |")
    lines.append("")
    return lines


def main():
    parser = argparse.ArgumentParser(prog="bench/run --packing", description=__doc__)
    parser.add_argument("--write", action="store_true", help="also write the section into bench/results.md")
    parser.add_argument("--runs", type=int, default=5, help="packings by quiltrex per set, the median timed (default 5)")
    parser.add_argument("--whole-runs", type=int, default=5,
                        help="runs of each whole command, in turn (default 5)")
    parser.add_argument("--peer-minutes", type=float, default=90,
                        help="how long a peer may take on one set before it is stopped and reported as such "
                             "(default 90)")
    args = parser.parse_args([a for a in sys.argv[1:] if a != "--packing"])

    work = os.path.join(os.environ.get("QUILTREX_BENCH_DIR", "/tmp/quiltrex-bench"), "packing")
    tool = os.environ["QUILTREX_PACK_BENCH"]
    kenney = os.environ.get("QUILTREX_KENNEY_DIR", os.path.join(ROOT, "..", "shared", "frames", "kenney-characters"))
    os.makedirs(work, exist_ok=True)

    print("packing: drawing the sets", file=sys.stderr)
    run(["node", os.path.join(PEERS, "pack.mjs"), "sets", work, kenney, "5000", "10000"])

    rows = []
    for name, title in SETS:
        sizes = os.path.join(work, f"{name}.txt")
        print(f"packing: {name}, quiltrex", file=sys.stderr)
        ours = json_lines(run([tool, "--max", str(SIDE), "--runs", str(args.runs), sizes]))[0]
        peers = []
        for peer, title_ in PEER_NAMES:
            print(f"packing: {name}, {peer}", file=sys.stderr)
            try:
                peers += json_lines(run(["node", os.path.join(PEERS, "pack.mjs"), "peers", work, name, str(SIDE), peer],
                                        timeout=args.peer_minutes * 60))
            except subprocess.TimeoutExpired:
                peers.append({"peer": title_, "unfinished": args.peer_minutes})
        count = sum(1 for _ in open(sizes))
        rows.append((title, count, ours, peers))
    print(f"packing: {TIMED}, quiltrex timed", file=sys.stderr)
    timed = json_lines(run([tool, "--max", str(SIDE), "--runs", "11", os.path.join(work, f"{TIMED}.txt")]))[0]

    lines = ["| set | rectangles | packer | pages | occupancy | quiltrex ÷ this |", "|---|---:|---|---|---:|---:|"]
    for title, count, ours, peers in rows:
        lines.append(f"| {title} | {count} | **quiltrex** | {pages_text(ours['pages'])} | "
                     f"{100 * ours['occupancy']:.2f} % | 1.000 |")
        for peer in peers:
            if "unfinished" in peer:
                lines.append(f"|  |  | {peer['peer']} | not finished in {peer['unfinished']:g} minutes, stopped | — | — |")
                continue
            ratio = ours["occupancy"] / peer["occupancy"]
            lines.append(f"|  |  | {peer['peer']} | {pages_text(peer['pages'])} | "
                         f"{100 * peer['occupancy']:.2f} % | {ratio:.3f} |")
    lines.append("")
    lines.append(f"Packing {timed['rects']:,} rectangles (synthetic, mixed sizes, pages of at most {SIDE} × {SIDE}): "
                 f"**{timed['ms']:.0f} ms** of processor time (median of 11), {len(timed['pages'])} pages, "
                 f"{100 * timed['occupancy']:.2f} % occupancy.")
    lines.append("")
    lines += whole_command(args, work)
    body = "\n".join(lines)
    print(body)

    if args.write:
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        load = os.getloadavg()[0]
        command = " ".join(["bench/run"] + sys.argv[1:])
        section = (f"## Packing\n\nMeasured by `{command}` on {stamp} (load average {load:.2f} "
                   f"at the end). Occupancy is the kept pixels over the pages' area, pages of at most {SIDE} × "
                   f"{SIDE}, no rotation, no padding; a frame whose trimmed pixels equal an earlier one's is "
                   f"packed once, for every packer. See bench/README.md, \"Packing\".\n\n{body}\n")
        path = os.path.join(ROOT, "bench", "results.md")
        text = open(path).read()
        pattern = re.compile(r"## Packing\n.*?(?=\n## |\Z)", re.S)
        text = pattern.sub(lambda _: section.rstrip("\n"), text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + section
        with open(path, "w") as out:
            out.write(text if text.endswith("\n") else text + "\n")


if __name__ == "__main__":
    main()
