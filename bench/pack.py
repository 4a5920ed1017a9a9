#!/usr/bin/env python3
"""The packing section of bench/run: how full quiltrex's pages are, against
free-tex-packer-core's OptimalPacker and maxrects-packer's smart mode on the
same rectangles, and how long quiltrex takes to pack 10,000 of them.

Run as `bench/run --packing [--write]` (bench/README.md, "Packing").
"""
import argparse
import datetime
import json
import os
import re
import subprocess
import sys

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


def main():
    parser = argparse.ArgumentParser(prog="bench/run --packing", description=__doc__)
    parser.add_argument("--write", action="store_true", help="also write the section into bench/results.md")
    parser.add_argument("--runs", type=int, default=5, help="packings by quiltrex per set, the median timed (default 5)")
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
    # TODO: the whole command, PNG frames to PNG + JSON, once `--layout pack`
    # is in the batch command: `quiltrex-cli --layout pack --trim -o out.png
    # --data out.json FRAMES...` against free-tex-packer-core writing its PNG
    # and JSON from the same frames, trim on.
    lines.append("Whole command (PNG frames to PNG + JSON) against free-tex-packer-core: not measured yet "
                 "(waits for `--layout pack` in the batch command).")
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
