#!/usr/bin/python3
"""The measuring half of bench/run (which installs, builds and then runs this).

For each workload and output it runs quiltrex-cli, the floor and the peers on
the same frames, checks that each wrote the same picture, times each with
hyperfine (median wall time) and takes its peak resident memory from GNU time.
"""
import argparse
import datetime
import json
import math
import os
import platform
import random
import shlex
import shutil
import statistics
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK = Path(os.environ.get("QUILTREX_BENCH_DIR", "/tmp/quiltrex-bench"))
CLI = os.environ.get("QUILTREX_CLI", str(ROOT / "build-bench" / "cli" / "quiltrex-cli"))
TOOLS = WORK / "tools"
CONVERT = "/usr/bin/convert"  # ImageMagick's own, whatever else is first on PATH
MONTAGE = "/usr/bin/montage"
VIPS = "/usr/bin/vips"
# Debian's ImageMagick policy caps a side at 16K pixels and the pixel cache at
# 256 MiB (beyond that it pages to disk); the peer runs with these lifted.
IM_POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
"""
PYTHON = "/usr/bin/python3"
TRICKS_HEADING = "## What each speed trick buys"
MIB = 1024 * 1024


@dataclass
class Workload:
    key: str
    title: str
    count: int
    size: int
    ext: str
    layout: str
    pow2: bool
    seed: int
    kinds: tuple = (3, 1, 5, 6)  # the outputs it is glued to

    def frames(self):
        return [str(WORK / "frames" / self.key / f"frame{k:04d}.{self.ext}") for k in range(self.count)]

    def grid(self):
        """Columns, rows, sheet width and height, as quiltrex-cli lays them out."""
        n, f = self.count, self.size
        if self.layout == "horizontal":
            return n, 1, n * f, f
        if self.layout == "vertical":
            return 1, n, f, n * f
        columns = math.isqrt(n - 1) + 1
        width = columns * f
        if self.pow2:
            width = 1 << (width - 1).bit_length()
        columns = width // f
        rows = (n - 1) // columns + 1
        height = rows * f
        if self.pow2:
            height = 1 << (height - 1).bit_length()
        return columns, rows, width, height


WORKLOADS = [
    Workload("a", "(a) 1024 frames of 64 × 64, 32-bit TGA, square", 1024, 64, "tga", "square", False, 1),
    Workload("b", "(b) 64 frames of 256 × 256, 32-bit BMP, horizontal strip", 64, 256, "bmp", "horizontal", False, 2),
    Workload("c", "(c) 16 frames of 1024 × 1024, 32-bit TGA, square, power of two", 16, 1024, "tga", "square", True, 3),
    # The frames of (a), drawn with the same seed, as PNG files: the same sheet.
    Workload("d", "(d) 1024 frames of 64 × 64, 8-bit RGBA PNG, square", 1024, 64, "png", "square", False, 1, (6,)),
]


@dataclass
class Output:
    kind: int
    title: str
    ext: str


OUTPUTS = [Output(3, "kind 3: 32-bit TGA", "tga"), Output(1, "kind 1: 24-bit BMP", "bmp"),
           Output(5, "kind 5: PNG pair", "png"), Output(6, "kind 6: RGBA PNG", "png")]
PNG_KINDS = (5, 6)


@dataclass
class Command:
    name: str
    shell: str  # run by sh
    files: list  # the files it writes
    check: str  # "reference", "bytes", "pixels" or "none"


@dataclass
class Result:
    command: Command
    median: float
    runs: int
    peak_kib: int
    picture: str
    size: int = 0  # bytes of the files it wrote


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def q(path):
    return shlex.quote(str(path))


def joined(paths):
    return " ".join(q(p) for p in paths)


def companion(path):
    return path[:-4] + "_a.png"


def make_frames(w):
    folder = WORK / "frames" / w.key
    stamp = folder / "stamp"
    generator = (ROOT / "bench" / "make-frames.cpp").read_bytes()
    want = f"{w.count} {w.size} {w.ext} {w.seed} {hash_bytes(generator)}"
    if stamp.exists() and stamp.read_text() == want:
        return
    if folder.exists():
        for f in folder.iterdir():
            f.unlink()
    folder.mkdir(parents=True, exist_ok=True)
    run([str(TOOLS / "make-frames"), str(folder), str(w.count), str(w.size), w.ext, str(w.seed)])
    stamp.write_text(want)


def vips_frames(w):
    """The frames as libvips's own uncompressed format, .v, made once and not timed.

    libvips has no TGA or BMP reader of its own: it hands them to ImageMagick
    (magickload), which keeps a TGA's bottom-up rows as a tag, so the frames
    would come out upside down. A .v file is what a TGA or BMP frame is to the
    other tools, raw pixels behind a small header, which libvips maps and reads
    with no decoding.
    """
    if w.ext == "png":
        return w.frames()
    folder = WORK / "frames-v" / w.key
    stamp = folder / "stamp"
    want = (WORK / "frames" / w.key / "stamp").read_text() + " v1"
    paths = [str(folder / (Path(f).stem + ".v")) for f in w.frames()]
    if stamp.exists() and stamp.read_text() == want:
        return paths
    folder.mkdir(parents=True, exist_ok=True)
    glue = load_pillow_glue()
    for frame, path in zip(w.frames(), paths):
        with glue.open_frame(frame) as image:
            write_vips_file(path, image.width, image.height, image.tobytes())
    stamp.write_text(want)
    return paths


def write_vips_file(path, width, height, rgba):
    """A .v file: the 64-byte header (magic, then little-endian fields), then the pixels."""
    import struct

    uchar, coding_none, srgb = 0, 0, 22
    header = struct.pack("<4s7i2fi2h2i8x", bytes.fromhex("b6a6f208"), width, height, 4, 8, uchar, coding_none,
                         srgb, 1.0, 1.0, 0, 0, 0, 0, 0)
    assert len(header) == 64
    Path(path).write_bytes(header + rgba)


def load_pillow_glue():
    import importlib.util

    spec = importlib.util.spec_from_file_location("pillow_glue", ROOT / "bench" / "pillow-glue.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def hash_bytes(data):
    import hashlib

    return hashlib.sha256(data).hexdigest()[:16]


def quiltrex(w, out, kind):
    pow2 = " --pow2" if w.pow2 else ""
    return f"{q(CLI)} -o {q(out)} --kind {kind} --layout {w.layout}{pow2} {joined(w.frames())}"


def imagemagick_convert(w, o, out):
    """convert: each row of frames joined with +append, the rows with -append."""
    columns, rows, width, height = w.grid()
    frames = w.frames()
    # ImageMagick 6.9 keeps a TGA frame's bottom-up origin as a tag only, and
    # writes a picture without an orientation tag upside down as TGA:
    # -auto-orient settles both.
    orient = " -auto-orient"
    groups = [frames[r * columns:(r + 1) * columns] for r in range(rows)]
    if len(groups) == 1:
        body = f"{joined(groups[0])}{orient} +append"
    else:
        body = " ".join(f"\\( {joined(g)}{orient} +append \\)" for g in groups) + " -append"
    if (width, height) != (columns * w.size, rows * w.size):
        body += f" -background none -gravity NorthWest -extent {width}x{height}"
    return f"{im_env()}{CONVERT} {body} {imagemagick_output(o, out)}"


def imagemagick_montage(w, o, out):
    columns, _, _, _ = w.grid()
    return (f"{im_env()}{MONTAGE} {joined(w.frames())} -tile {columns}x -geometry +0+0 -background none "
            f"{imagemagick_output(o, out)}")


def im_env():
    folder = WORK / "imagemagick"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "policy.xml").write_text(IM_POLICY)
    return f"MAGICK_CONFIGURE_PATH={q(folder)} "


def imagemagick_output(o, out):
    if o.kind == 6:
        return f"PNG32:{q(out)}"
    if o.kind == 3:
        return f"-type TrueColorAlpha -compress none TGA:{q(out)}"
    if o.kind == 1:
        return f"-alpha off -type TrueColor -compress none BMP3:{q(out)}"
    return (f"\\( +clone -alpha extract -type TrueColor -write PNG24:{q(companion(out))} +delete \\) "
            f"-alpha off PNG24:{q(out)}")


def pillow(w, o, out):
    columns, _, width, height = w.grid()
    return f"{PYTHON} {q(ROOT / 'bench' / 'pillow-glue.py')} {q(out)} {o.kind} {columns} {width} {height} {joined(w.frames())}"


def vips(w, out):
    """libvips's arrayjoin, straight to PNG with its defaults; embedded in a larger
    transparent sheet where the power-of-two sheet leaves room."""
    columns, rows, width, height = w.grid()
    # arrayjoin takes its inputs as one argument, split at spaces.
    frames = q(" ".join(vips_frames(w)))
    if (width, height) == (columns * w.size, rows * w.size):
        return f"{VIPS} arrayjoin {frames} {q(out)} --across {columns}"
    grid = out[:-4] + "-grid.v"
    return (f"{VIPS} arrayjoin {frames} {q(grid)} --across {columns} && "
            f"{VIPS} embed {q(grid)} {q(out)} 0 0 {width} {height} && rm -f {q(grid)}")


def commands(w, o):
    out_dir = WORK / "out"
    name = lambda tool: str(out_dir / f"{tool}-{w.key}-k{o.kind}.{o.ext}")
    files = lambda path: [path, companion(path)] if o.kind == 5 else [path]
    cmds = []
    ref = name("quiltrex")
    cmds.append(Command("quiltrex-cli", quiltrex(w, ref, o.kind), files(ref), "reference"))
    floor = name("floor")
    columns, _, width, height = w.grid()
    sheet = WORK / "sheets" / f"{w.key}.rgba"
    if o.kind == 5:
        cmds.append(Command("floor: bare libpng encode of both pictures",
                            f"{q(TOOLS / 'png-floor')} {q(sheet)} {width} {height} {q(floor)} {q(companion(floor))}",
                            files(floor), "bytes"))
    elif o.kind == 6 and w.ext == "png":
        cmds.append(Command("floor: libpng decode of the frames + bare libpng RGBA encode",
                            f"{q(TOOLS / 'png-floor')} --frames {columns} {width} {height} {q(floor)} "
                            f"{joined(w.frames())}", files(floor), "pixels"))
    elif o.kind == 6:
        cmds.append(Command("floor: bare libpng RGBA encode",
                            f"{q(TOOLS / 'png-floor')} --rgba {q(sheet)} {width} {height} {q(floor)}",
                            files(floor), "pixels"))
    else:
        # All three filled in once the output's size is known.
        cmds.append(Command("floor: read frames + write output", "", files(floor), "none"))
        cmds.append(Command("floor + output composed in memory, one write", "", files(name("onewrite")), "none"))
        cmds.append(Command("cat frames + dd output", "", files(name("catdd")), "none"))
    path = name("convert")
    cmds.append(Command("ImageMagick convert", imagemagick_convert(w, o, path), files(path), "pixels"))
    if w.layout == "square" and o.kind not in PNG_KINDS:
        columns, rows, width, height = w.grid()
        if (width, height) == (columns * w.size, rows * w.size):
            path = name("montage")
            cmds.append(Command("ImageMagick montage", imagemagick_montage(w, o, path), files(path), "pixels"))
    path = name("pillow")
    cmds.append(Command("Pillow", pillow(w, o, path), files(path), "pixels"))
    if o.kind == 6:
        path = name("vips")
        label = "libvips arrayjoin" if w.ext == "png" else "libvips arrayjoin (frames as .v, made untimed)"
        cmds.append(Command(label, vips(w, path), files(path), "pixels"))
    return cmds


def picture(path, o):
    from PIL import Image

    image = Image.open(path)
    if o.kind in (3, 6):
        return image.convert("RGBA")
    return image.convert("RGB")


def same_picture(cmd, ref_files, o):
    """How the files of cmd compare with quiltrex-cli's."""
    if cmd.check == "reference":
        return "reference"
    if cmd.check == "none":
        return "—"
    if cmd.check == "bytes":
        same = all(Path(a).read_bytes() == Path(b).read_bytes() for a, b in zip(cmd.files, ref_files))
        return "identical bytes" if same else "DIFFERENT BYTES"
    from PIL import ImageChops

    differing = 0
    for mine, ref in zip(cmd.files, ref_files):
        if not Path(mine).exists():
            return "no file"
        a, b = picture(mine, o), picture(ref, o)
        if a.size != b.size:
            return f"size {a.size[0]}×{a.size[1]}"
        diff = ImageChops.difference(a, b)
        if diff.getbbox() is None:
            continue
        largest = diff.split()[0]
        for band in diff.split()[1:]:
            largest = ImageChops.lighter(largest, band)
        differing += sum(largest.histogram()[1:])
    if differing == 0:
        return "same pixels"
    return f"differs in {differing} px"


def peak_memory(shell):
    """Peak resident set size in KiB of one run, through GNU time; None when the command fails."""
    res = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", shell], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        print(f"bench: command failed:\n{shell[:300]} ...\n{res.stderr[-1000:]}", file=sys.stderr)
        return None
    return int(res.stderr.strip().splitlines()[-1])


def remove(files):
    for f in files:
        try:
            os.unlink(f)
        except FileNotFoundError:
            pass


def hyperfine(cmd, args, warmup, prepare=None, runs=None):
    """The wall times of one batch of runs: args.min_runs to args.max_runs of them, or exactly runs.
    Before each run the command's files are removed, or prepare runs when given."""
    export = WORK / "hyperfine.json"
    if prepare is None:
        prepare = "rm -f " + joined(cmd.files)
    counts = ["--runs", str(runs)] if runs else ["--min-runs", str(args.min_runs), "--max-runs", str(args.max_runs)]
    preparing = ["--prepare", prepare] if prepare else []
    run(["hyperfine", "--style", "none", "--warmup", str(warmup), *counts, *preparing, "--export-json", str(export),
         cmd.shell], stdout=subprocess.DEVNULL)
    return json.loads(export.read_text())["results"][0]["times"]


def seconds(t):
    return f"{t * 1000:.1f} ms" if t < 1 else f"{t:.2f} s"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def file_size(r, o):
    """The bytes written, for the PNG outputs, whose sizes differ from tool to tool."""
    if o.kind not in PNG_KINDS or not r.size:
        return ""
    return f"{r.size / 1e6:.3f} MB"


def measure(args):
    (WORK / "out").mkdir(parents=True, exist_ok=True)
    (WORK / "sheets").mkdir(parents=True, exist_ok=True)
    groups = []
    for w in WORKLOADS:
        if args.only and w.key not in args.only:
            continue
        outputs = [o for o in OUTPUTS if o.kind in w.kinds and (not args.kinds or o.kind in args.kinds)]
        if not outputs:
            continue
        make_frames(w)
        frame_bytes = sum(os.path.getsize(f) for f in w.frames())
        if w.ext != "png" and any(o.kind in PNG_KINDS for o in outputs):
            # The sheet as raw pixels, for the PNG floors: quiltrex-cli's own 32-bit TGA of it.
            tga = WORK / "sheets" / f"{w.key}.tga"
            run(["sh", "-c", quiltrex(w, tga, 3)])
            run([str(TOOLS / "png-floor"), "--from-tga", str(tga), str(WORK / "sheets" / f"{w.key}.rgba")])
        for o in outputs:
            # Only quiltrex-cli and the floor with --no-peers; the PNG floors' files are checked by pixels too.
            cmds = [c for c in commands(w, o) if not (args.no_peers and c.check == "pixels"
                                                       and not c.name.startswith("floor"))]
            results = []
            ref_files = None  # quiltrex-cli's files; the next command's when it failed
            for cmd in cmds:
                if not cmd.shell:  # the floors write as many bytes as quiltrex-cli did
                    if ref_files is None:
                        results.append(Result(cmd, math.nan, 0, 0, "failed"))
                        continue
                    size = os.path.getsize(ref_files[0])
                    if cmd.name.startswith("floor:"):
                        cmd.shell = f"{q(TOOLS / 'io-floor')} {q(cmd.files[0])} {size} {joined(w.frames())}"
                    elif cmd.name.startswith("floor +"):
                        cmd.shell = (f"{q(TOOLS / 'io-floor')} --one-write {q(cmd.files[0])} {size} "
                                     f"{joined(w.frames())}")
                    else:
                        cmd.shell = (f"cat {joined(w.frames())} > /dev/null && dd if=/dev/zero "
                                     f"of={q(cmd.files[0])} bs=1M count={size} iflag=count_bytes status=none")
                remove(cmd.files)
                peak = peak_memory(cmd.shell)
                if peak is None:
                    if cmd.check == "reference":
                        print(f"bench: quiltrex-cli failed on {w.key}, kind {o.kind}; the others are compared "
                              "with the next command's files", file=sys.stderr)
                    results.append(Result(cmd, math.nan, 0, 0, "failed"))
                    continue
                size = sum(os.path.getsize(f) for f in cmd.files)
                if ref_files is None:
                    ref_files = cmd.files
                    verdict = "reference" if cmd.check == "reference" else "reference (quiltrex-cli failed)"
                else:
                    verdict = same_picture(cmd, ref_files, o)
                results.append(Result(cmd, math.nan, 0, peak, verdict, size))
            # Batches of runs taken in turns, so that a disturbance of the
            # machine falls on every command alike rather than on one.
            times = {id(r): [] for r in results}
            for round_ in range(args.rounds):
                for r in results:
                    if r.picture != "failed":
                        times[id(r)] += hyperfine(r.command, args, args.warmup if round_ == 0 else 0)
            for r in results:
                if times[id(r)]:
                    r.median = statistics.median(times[id(r)])
                    r.runs = len(times[id(r)])
                print(f"  {w.key} k{o.kind} {r.command.name:50} {seconds(r.median):>10} ({r.runs} runs)"
                      f"  {mib(r.peak_kib):>10}  {file_size(r, o):>10}  {r.picture}", file=sys.stderr)
            groups.append((w, o, frame_bytes, results))
    return groups


# Workload (e): a game's many small sheets, each a folder of PNG frames,
# built from one project file.
PROJECT = WORK / "project"
PROJECT_SHEETS = 200
PROJECT_SEED = 5
# Frame sizes (width, height) and how often each comes up among the sheets:
# mostly small characters and effects, some taller or wider, a few large.
FRAME_SIZES = [((32, 32), 4), ((48, 48), 3), ((64, 64), 4), ((48, 64), 2), ((64, 96), 2), ((96, 96), 2),
               ((128, 64), 1), ((128, 128), 2)]


@dataclass
class ProjectSheet:
    name: str
    count: int
    width: int
    height: int
    seed: int

    def folder(self):
        return PROJECT / "frames" / self.name

    def frames(self):
        return [str(self.folder() / f"frame{k:04d}.png") for k in range(self.count)]

    def columns(self):
        """Columns of quiltrex-cli's square layout."""
        return math.isqrt(self.count - 1) + 1


def project_sheets(count):
    """The workload's first count sheets: 16 to 64 frames each, one frame size per sheet.
    They are drawn one after another from one seed, so a smaller count takes the same first sheets."""
    rng = random.Random(PROJECT_SEED)
    sizes, weights = zip(*FRAME_SIZES)
    sheets = []
    for k in range(count):
        frames = rng.randint(16, 64)
        width, height = rng.choices(sizes, weights)[0]
        sheets.append(ProjectSheet(f"s{k + 1:03d}", frames, width, height, 100 + k))
    return sheets


def make_project_frames(sheets):
    generator = hash_bytes((ROOT / "bench" / "make-frames.cpp").read_bytes())
    for sheet in sheets:
        folder = sheet.folder()
        stamp = folder / "stamp"  # not a frame: the folder's frames are its .png files
        want = f"{sheet.count} {sheet.width}x{sheet.height} png {sheet.seed} {generator}"
        if stamp.exists() and stamp.read_text() == want:
            continue
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        run([str(TOOLS / "make-frames"), str(folder), str(sheet.count), f"{sheet.width}x{sheet.height}", "png",
             str(sheet.seed)])
        stamp.write_text(want)


def write_project(sheets):
    """The project file: every sheet square, from its folder, with its frame data beside it."""
    project = {"sheets": [{"name": s.name, "output": f"out/{s.name}.png", "layout": "square",
                           "frames": [f"frames/{s.name}"], "data": f"out/{s.name}.json"} for s in sheets]}
    path = PROJECT / "sheets.json"
    path.write_text(json.dumps(project, indent=1) + "\n")
    return path


def imagemagick_project_script(sheets, out):
    """One convert per sheet, run one after another, laid out as imagemagick_convert does: each row of
    frames joined with +append, the rows with -append, the short last row's room left transparent.
    PNG frames carry no orientation tag, so no -auto-orient."""
    lines = ["#!/bin/sh", "set -e"]
    env = im_env()
    for sheet in sheets:
        frames, columns = sheet.frames(), sheet.columns()
        rows = " ".join(f"\\( {joined(frames[k:k + columns])} +append \\)" for k in range(0, len(frames), columns))
        lines.append(f"{env}{CONVERT} -background none {rows} -append PNG32:{q(out / (sheet.name + '.png'))}")
    script = PROJECT / "imagemagick.sh"
    script.write_text("\n".join(lines) + "\n")
    return script


@dataclass
class ProjectCommand:
    key: str  # "cold1", "cold2", "same", "touched" or "imagemagick"
    name: str
    shell: str
    prepare: str  # run before each timed run; "" for none
    runs: int = 0  # timed runs per batch; 0 for --min-runs to --max-runs
    median: float = math.nan
    count: int = 0  # timed runs in all
    peak_kib: int = 0
    size: int = 0  # bytes of the sheets written
    verdict: str = ""


@dataclass
class ProjectResults:
    title: str
    sheets: int
    commands: list

    def median(self, key):
        """The median of the command of that key; None when it was not run."""
        return next((c.median for c in self.commands if c.key == key), None)


def run_once(shell):
    """Standard output and peak resident memory (KiB) of one run through GNU time; exits the benchmark
    when the command fails."""
    res = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", shell], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        sys.exit(f"bench: command failed:\n{shell[:300]} ...\n{res.stderr[-1000:]}")
    return res.stdout, int(res.stderr.strip().splitlines()[-1])


def measure_project(args):
    sheets = project_sheets(args.sheets)
    PROJECT.mkdir(parents=True, exist_ok=True)
    make_project_frames(sheets)
    project = write_project(sheets)
    out, im_out = PROJECT / "out", PROJECT / "out-imagemagick"
    # quiltrex-cli keeps the files' stamps in the user's cache folder; the
    # benchmark's own, so that a cold build starts without them.
    cache = PROJECT / "cache"
    frames = sum(s.count for s in sheets)
    sizes = sorted({(s.width, s.height) for s in sheets})
    title = (f"(e) a project of {len(sheets)} sheets of {min(s.count for s in sheets)} to "
             f"{max(s.count for s in sheets)} frames ({frames} in all; "
             f"{', '.join(f'{w} × {h}' for w, h in sizes)}), 8-bit RGBA PNG, square, each sheet an RGBA PNG "
             "with frame data")
    fresh = lambda folder: f"rm -rf {q(folder)} && mkdir -p {q(folder)}"
    cli = lambda jobs: f"XDG_CACHE_HOME={q(cache)} {q(CLI)} --project {q(project)} -j {jobs}"
    cold = f"rm -rf {q(cache)} && {fresh(out)}"
    cmds = [
        ProjectCommand("cold1", "quiltrex-cli -j 1, cold build", cli(1), cold),
        ProjectCommand("cold2", "quiltrex-cli -j 2, cold build", cli(2), cold),
        # Nothing to prepare: a build just before each batch leaves the outputs current.
        ProjectCommand("same", "quiltrex-cli -j 2, no change", cli(2), ""),
        # Every frame and sheet given a new time, as a fresh checkout of both
        # does: each is read and hashed.
        ProjectCommand("touched", "quiltrex-cli -j 2, no change, all touched", cli(2),
                       f"find {q(PROJECT / 'frames')} {q(out)} -name '*.png' -exec touch {{}} +"),
    ]
    if not args.no_peers:
        script = imagemagick_project_script(sheets, im_out)
        cmds.append(ProjectCommand("imagemagick", "ImageMagick convert, one per sheet", f"sh {q(script)}",
                                   fresh(im_out), 1))
    by_key = {c.key: c for c in cmds}
    pngs = lambda folder: [str(folder / f"{s.name}.png") for s in sheets]
    sheet_bytes = lambda: [Path(f).read_bytes() for f in pngs(out)]

    # One run each, untimed: the peak memory, and what each did. The -j 2
    # cold build first, as the reference and the outputs that the no-change
    # runs find.
    n = len(sheets)
    written, up_to_date = f"{n} sheets: {n} written, 0 up to date", f"{n} sheets: 0 written, {n} up to date"
    said = {"cold2": written, "same": up_to_date, "touched": up_to_date, "cold1": written}
    for key in ("cold2", "same", "touched", "cold1", "imagemagick"):
        cmd = by_key.get(key)
        if not cmd:
            continue
        if cmd.prepare:
            run(["sh", "-c", cmd.prepare])
        stdout, cmd.peak_kib = run_once(cmd.shell)
        if key in said:
            lines = stdout.splitlines()
            if not lines or lines[-1] != said[key]:
                sys.exit(f"bench: {cmd.name} said {lines[-1] if lines else 'nothing'!r}, not {said[key]!r}")
            missing = [f for s in sheets for f in (out / f"{s.name}.png", out / f"{s.name}.json") if not f.exists()]
            if missing:
                sys.exit(f"bench: {cmd.name} did not write {missing[0]}")
        if key == "cold2":
            cmd.verdict, reference = "reference", sheet_bytes()
        elif key in ("same", "touched"):
            cmd.verdict = "all up to date"
        elif key == "cold1":
            cmd.verdict = "identical bytes" if sheet_bytes() == reference else "DIFFERENT BYTES"
        else:
            cmd.verdict = same_picture(Command(cmd.name, cmd.shell, pngs(im_out), "pixels"), pngs(out),
                                       Output(6, "", "png"))
        cmd.size = sum(os.path.getsize(f) for f in pngs(im_out if key == "imagemagick" else out))

    # Batches taken in turns, as for the other workloads. The cold builds
    # come more than a few seconds after the frames were last touched, so
    # that the stamps they note vouch for the frames, as they do for files
    # changed well before they were hashed.
    times = {c.key: [] for c in cmds}
    for round_ in range(args.rounds):
        for cmd in cmds:
            if cmd.key == "same":
                run(["sh", "-c", cli(2) + " > /dev/null"])
            warmup = args.warmup if round_ == 0 and not cmd.runs else 0
            times[cmd.key] += hyperfine(cmd, args, warmup, cmd.prepare, cmd.runs)
    for cmd in cmds:
        cmd.median = statistics.median(times[cmd.key])
        cmd.count = len(times[cmd.key])
        print(f"  e {cmd.name:50} {seconds(cmd.median):>10} ({cmd.count} runs)  {mib(cmd.peak_kib):>10}  "
              f"{cmd.size / 1e6:.3f} MB  {cmd.verdict}", file=sys.stderr)
    return ProjectResults(title, len(sheets), cmds)


def project_table(p):
    cold = p.median("cold2")
    lines = ["| command | median | ÷ cold build -j 2 | sheets (PNG) | peak memory | picture |",
             "|---|---:|---:|---:|---:|---|"]
    for c in p.commands:
        name = f"**{c.name}**" if c.key != "imagemagick" else c.name
        lines.append(f"| {name} | {seconds(c.median)} | {c.median / cold:.3f} | {c.size / 1e6:.3f} MB | "
                     f"{mib(c.peak_kib)} | {c.verdict} |")
    return "\n".join(lines)


def project_targets(p):
    """The project's checks, as rgba_targets gives them."""
    cold1, cold2, same, im = (p.median(key) for key in ("cold1", "cold2", "same", "imagemagick"))
    checks = [("e: cold build, -j 1 time ÷ -j 2's", f"{cold1 / cold2:.2f}", "≥ 1.8",
               "yes" if cold1 / cold2 >= 1.8 else "NO"),
              ("e: no-change rebuild (-j 2) time ÷ cold build -j 2's", f"{same / cold2:.3f}", "≤ 0.05",
               "yes" if same / cold2 <= 0.05 else "NO")]
    checks.append(("e: ImageMagick script time ÷ cold build -j 2's",
                   "not run" if im is None else f"{im / cold2:.1f}", "≥ 5",
                   "—" if im is None else ("yes" if im / cold2 >= 5 else "NO")))
    return checks


def memory_bound(w, o):
    """Frames, sheet, one conversion buffer and 16 MiB, in KiB."""
    _, _, width, height = w.grid()
    frames = w.count * w.size * w.size * 4
    sheet = width * height * 4
    if o.kind == 3:
        conversion = 18 + width * height * 4
    elif o.kind == 1:
        conversion = 54 + ((width * 3 + 3) & ~3) * height
    else:
        conversion = width * height * 3
    return (frames + sheet + conversion + 16 * MIB) // 1024


def table(groups):
    lines = ["| workload | output | command | median | quiltrex-cli ÷ this | file | peak memory | picture |",
             "|---|---|---|---:|---:|---:|---:|---|"]
    for w, o, _, results in groups:
        ours = results[0].median
        for i, r in enumerate(results):
            first = f"| {w.key if i == 0 else ''} | {o.title if i == 0 else ''} "
            name = f"**{r.command.name}**" if i == 0 else r.command.name
            if math.isnan(r.median):
                lines.append(f"{first}| {name} | — | — | — | — | failed |")
                continue
            if i == 0:
                ratio = "1.00"
            elif math.isnan(ours):
                ratio = "—"
            else:
                ratio = f"{ours / r.median:.2f}"
                if r.median / ours >= 2:
                    ratio += f" ({r.median / ours:.0f}× slower)"
            lines.append(f"{first}| {name} | {seconds(r.median)} | {ratio} | {file_size(r, o)} | {mib(r.peak_kib)} "
                         f"| {r.picture} |")
    return "\n".join(lines)


def targets(groups):
    lines = ["| workload | output | quiltrex-cli ÷ floor | target | ÷ floor with one write | ÷ cat + dd | "
             "ImageMagick ÷ quiltrex-cli | target | peak memory | bound | met |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for w, o, _, results in groups:
        ours = results[0]
        if o.kind not in (1, 3, 5) or math.isnan(ours.median):
            continue
        floor = next(r for r in results if r.command.name.startswith("floor:"))
        im = [r for r in results if r.command.name.startswith("ImageMagick") and not math.isnan(r.median)]
        floor_ratio = ours.median / floor.median
        catdd = [r for r in results if r.command.name.startswith("cat")]
        catdd_text = f"{ours.median / catdd[0].median:.2f}" if catdd else "—"
        composed = [r for r in results if r.command.name.startswith("floor +")]
        composed_text = f"{ours.median / composed[0].median:.2f}" if composed else "—"
        floor_target = 1.15 if o.kind == 5 else 1.5
        bound = memory_bound(w, o)
        ok = floor_ratio <= floor_target and ours.peak_kib <= bound
        if im and o.kind != 5:
            im_ratio = min(r.median for r in im) / ours.median
            im_text, im_target = f"{im_ratio:.1f}", "≥ 10"
            ok = ok and im_ratio >= 10
        elif im:
            im_text, im_target = f"{min(r.median for r in im) / ours.median:.1f}", "—"
        else:
            im_text, im_target = "not run", "—"
        lines.append(f"| {w.key} | {o.title} | {floor_ratio:.2f} | ≤ {floor_target} | {composed_text} | {catdd_text} | "
                     f"{im_text} | {im_target} | "
                     f"{mib(ours.peak_kib)} | {mib(bound)} | {'yes' if ok else 'NO'} |")
    return "\n".join(lines)


PEERS = ("ImageMagick", "Pillow", "libvips")


def rgba_targets(groups):
    """The checks of the RGBA PNG's targets, from the same run's medians and sizes:
    (check, measured, target, met) for each that this run measured."""
    found = {(w.key, o.kind): results for w, o, _, results in groups}
    checks = []

    def measured(results, prefix):
        r = next((r for r in results if r.command.name.startswith(prefix)), None)
        return r if r and not math.isnan(r.median) else None

    def check(text, value, target, ok, digits=2):
        checks.append((text, "not run" if value is None else f"{value:.{digits}f}", target,
                       "—" if value is None else ("yes" if ok(value) else "NO")))

    for key, versus_floor, versus_files in (("c", True, True), ("d", False, False)):
        results = found.get((key, 6))
        if not results:
            continue
        ours = measured(results, "quiltrex-cli")
        if versus_floor:
            floor = measured(results, "floor:")
            both = ours and floor
            check(f"{key}: quiltrex-cli time ÷ bare libpng RGBA encode's", both and ours.median / floor.median,
                  "≤ 0.6", lambda v: v <= 0.6)
            check(f"{key}: quiltrex-cli file ÷ bare libpng RGBA encode's", both and ours.size / floor.size,
                  "≤ 1.05", lambda v: v <= 1.05, 3)
        for peer in PEERS:
            theirs = measured(results, peer)
            both = ours and theirs
            check(f"{key}: {peer} time ÷ quiltrex-cli's", both and theirs.median / ours.median, "≥ 2",
                  lambda v: v >= 2, 1)
            if versus_files:
                check(f"{key}: quiltrex-cli file ÷ {peer}'s", both and ours.size / theirs.size, "≤ 1",
                      lambda v: v <= 1, 3)
    return checks


def rgba_targets_table(checks, what="RGBA PNG"):
    lines = ["| check | measured | target | met |", "|---|---:|---:|---|"]
    lines += [f"| {text} | {value} | {target} | {met} |" for text, value, target, met in checks]
    met = sum(1 for c in checks if c[3] == "yes")
    lines += ["", f"{met} of {len(checks)} {what} targets met"
              + ("" if all(c[3] != "—" for c in checks) else " (some not measured in this run)") + "."]
    return "\n".join(lines)


def version(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        return out.splitlines()[0].strip() if out else "?"
    except OSError:
        return "?"


def machine():
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    try:
        from PIL import __version__ as pil
    except ImportError:
        pil = "?"
    libpng = version(["pkg-config", "--modversion", "libpng"])
    return [
        f"- machine: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}",
        f"- ImageMagick: {version([CONVERT, '-version']).replace('Version: ', '')}",
        f"- Pillow {pil}, Python {platform.python_version()}; libpng {libpng}; {version([VIPS, '--version'])}; "
        f"{version(['hyperfine', '--version'])}",
    ]


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--write", action="store_true", help="also write the table to bench/results.md")
    parser.add_argument("--only", default="", help="workloads to run, e.g. 'ac' or 'e' (default: all)")
    parser.add_argument("--kinds", default="", help="outputs to run, e.g. '36' (default: 3, 1, 5 and 6; "
                                                    "workload d is glued to 6 only)")
    parser.add_argument("--no-peers", action="store_true", help="only quiltrex-cli and the floor")
    parser.add_argument("--rounds", type=int, default=3, help="batches of runs per command, taken in turns (default 3)")
    parser.add_argument("--warmup", type=int, default=1, help="untimed runs before the first batch (default 1)")
    parser.add_argument("--min-runs", type=int, default=3, help="timed runs per batch at least (default 3)")
    parser.add_argument("--max-runs", type=int, default=5, help="timed runs per batch at most (default 5)")
    parser.add_argument("--sheets", type=int, default=PROJECT_SHEETS,
                        help=f"sheets of the project workload e, its first ones (default {PROJECT_SHEETS}); "
                             "fewer for a quick look")
    args = parser.parse_args()
    if args.sheets < 1:
        parser.error("--sheets must be at least 1")
    args.kinds = [int(k) for k in args.kinds]

    started = datetime.datetime.now()
    load_before = os.getloadavg()[0]
    groups = measure(args)
    project = None
    if (not args.only or "e" in args.only) and (not args.kinds or 6 in args.kinds):
        project = measure_project(args)
    load_after = os.getloadavg()[0]

    old_targets = [g for g in groups if g[1].kind in (1, 3, 5)]
    rgba_checks = rgba_targets(groups)
    report = [
        "# Benchmark results",
        "",
        f"Measured by `bench/run --write` on {started:%Y-%m-%d %H:%M}, in one run "
        f"(load average {load_before:.2f} before, {load_after:.2f} after).",
        "",
        *machine(),
        "",
        f"Median wall time of {args.rounds * args.min_runs} to {args.rounds * args.max_runs} runs (hyperfine, in "
        f"{args.rounds} batches per command taken in turns; output files removed before each run), peak resident "
        "memory of one run (GNU time). \"quiltrex-cli ÷ this\" below 1 means quiltrex-cli is faster. \"file\" is "
        "the bytes written (1 MB = 10⁶ bytes; both files of the PNG pair), given for the PNG outputs. "
        "\"picture\" compares each command's files with quiltrex-cli's: decoded pixels for the peers and the RGBA "
        "floors (all four channels for TGA and the RGBA PNG), bytes for the PNG pair's floor. libvips has no TGA "
        "or BMP reader of its own; on workloads a to c it reads the frames as its own uncompressed .v files, "
        "made from them once, untimed. See bench/README.md for what each command does.",
        "",
        *[f"- {w.title}" for w in WORKLOADS if any(g[0] is w for g in groups)],
        *([f"- {project.title}"] if project else []),
        "",
    ]
    if groups:
        report += [table(groups), ""]
    if project:
        report += [
            f"### (e) a project of {project.sheets} sheets",
            "",
            "`quiltrex-cli --project sheets.json -j N` builds every sheet, each on one thread; a cold build starts "
            "with an empty output folder and no stamps cache, a no-change rebuild with every output present and "
            "current: it reads each sheet's frame data and cached stamps, takes a frame or sheet whose size and "
            "times are as noted as unchanged, and writes nothing. With every frame and sheet touched, as in a fresh checkout of both, it "
            "reads and hashes each of them instead. ImageMagick glues the same sheets with one "
            f"`convert` per sheet, run one after another by one shell script, {args.rounds} runs in all. "
            "\"picture\" compares its sheets with quiltrex-cli's, pixel by pixel.",
            "",
            project_table(project),
            "",
        ]
    report += ["## Targets", ""]
    if old_targets:
        report += [
            "Kinds 1 and 3: at most 1.5 × the floor and at least 10 × faster than ImageMagick (the faster of its "
            "commands). Kind 5: at most 1.15 × the libpng floor. Peak memory: at most the decoded frames plus the "
            "sheet plus one conversion buffer plus 16 MiB.",
            "",
            targets(old_targets),
            "",
        ]
    if rgba_checks:
        report += [
            "The RGBA PNG (kind 6): on (c), at most 0.6 × the time of the bare libpng RGBA encode, with a file at "
            "most 1.05 × its file, and at least 2 × faster than each of ImageMagick, Pillow and libvips with a "
            "file no larger than theirs; on (d), from PNG frames, at least 2 × faster than each of the three.",
            "",
            rgba_targets_table(rgba_checks),
            "",
        ]
    if project:
        report += [
            "The project (e): the cold build with `-j 2` at least 1.8 × faster than with `-j 1`; the no-change "
            "rebuild (`-j 2`, the default on two cores) at most 5 % of the cold `-j 2` build's time; the cold "
            "`-j 2` build at least 5 × faster than the ImageMagick script.",
            "",
            rgba_targets_table(project_targets(project), "project"),
            "",
        ]
    report = "\n".join(report)
    print(report)
    if args.write:
        results = ROOT / "bench" / "results.md"
        # What each speed trick buys is measured apart, with bench/ab, and
        # written by hand below the tables; it stays.
        kept = ""
        if results.exists():
            old = results.read_text()
            at = old.find(TRICKS_HEADING)
            if at >= 0:
                kept = "\n" + old[at:]
        results.write_text(report + kept)
        print("bench: wrote bench/results.md", file=sys.stderr)


if __name__ == "__main__":
    main()
