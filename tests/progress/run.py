#!/usr/bin/env python3
"""What quiltrex-cli --project shows while it builds, on a terminal and off one.

Each case runs the command on a fresh project of sheets glued from the sample
frames, with standard output and standard error each on a pseudo-terminal or
a pipe. What reached the terminal is played on a small screen model (carriage
return, line feed, erase to the end of the line; any other control sequence
fails the case), and the lines left on the screen, the status lines drawn,
and what came through the pipes are compared with what is written out here.

    tests/progress/run.py --cli build/cli/quiltrex-cli --samples samples [--only CASE]
"""
import argparse
import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading

ERASE = "\x1b[K"


class ScreenError(Exception):
    pass


def play(text):
    """The lines a terminal shows after text, as the status line draws them."""
    lines = [[]]
    row = col = 0
    i = 0
    while i < len(text):
        if text.startswith(ERASE, i):
            del lines[row][col:]
            i += len(ERASE)
            continue
        c = text[i]
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            if row == len(lines):
                lines.append([])
        elif c == "\x1b" or (ord(c) < 0x20 and c != "\t"):
            raise ScreenError(f"control character {c!r} at {i}: {text[max(0, i - 20):i + 20]!r}")
        else:
            line = lines[row]
            if col < len(line):
                line[col] = c
            else:
                line.extend(" " * (col - len(line)))
                line.append(c)
            col += 1
        i += 1
    shown = ["".join(line) for line in lines]
    while shown and shown[-1] == "":
        shown.pop()
    return shown


def statuses(text):
    """The status lines drawn, in order, a redraw of the same line counted once."""
    drawn = [m.group(1) for m in re.finditer(r"\r([^\r\n\x1b]+)\x1b\[K", text)]
    return [s for k, s in enumerate(drawn) if k == 0 or drawn[k - 1] != s]


def run(cli, args, cwd, stdout_tty, stderr_tty, env, columns=80):
    """Runs the command; returns (status, terminal text, stdout, stderr), the
    last two from pipes (None where the stream went to the terminal)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    chunks = []

    def read_terminal():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: every copy of the terminal's other side is closed
                return
            if not data:
                return
            chunks.append(data)

    reader = threading.Thread(target=read_terminal)
    reader.start()
    process = subprocess.Popen(
        [cli] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
        stdout=slave if stdout_tty else subprocess.PIPE,
        stderr=slave if stderr_tty else subprocess.PIPE)
    os.close(slave)
    out, err = process.communicate(timeout=120)
    reader.join(timeout=60)
    os.close(master)
    terminal = b"".join(chunks).decode("utf-8", "replace")
    return (process.returncode, terminal,
            None if out is None else out.decode("utf-8", "replace"),
            None if err is None else err.decode("utf-8", "replace"))


def project(work, samples, sheets):
    """Writes sheets.json: sheets is a list of (name, output, frames) with
    frames named by sample number, or 'broken' for a damaged TGA file."""
    os.makedirs(os.path.join(work, "out"), exist_ok=True)
    broken = os.path.join(work, "broken.tga")
    with open(broken, "wb") as f:
        f.write(b"\x00\x00\x02" + b"\x00" * 9 + b"\x40\x00\x40\x00\x20\x08")  # header of a 64 x 64 TGA, no pixels
    entries = []
    for name, output, frames in sheets:
        paths = [broken if frame == "broken" else os.path.join(samples, "bounce%02d.tga" % frame) for frame in frames]
        frame_list = ", ".join('"%s"' % p for p in paths)
        data = ', "data": "%s"' % (os.path.splitext(output)[0] + ".json") if output.endswith(".png") else ""
        entries.append('{"name": %s, "output": "%s"%s, "frames": [%s]}' % (name, output, data, frame_list))
    with open(os.path.join(work, "sheets.json"), "w") as f:
        f.write('{"sheets": [\n  ' + ",\n  ".join(entries) + "\n]}\n")


THREE = [('"hero"', "out/hero.png", [0, 1, 2, 3]),
         ('"coin"', "out/coin.png", [4, 5]),
         ('"legacy"', "out/legacy.tga", [6, 7])]
THREE_LINES = ["hero: written (output out/hero.png missing)",
               "coin: written (output out/coin.png missing)",
               "legacy: written (output out/legacy.tga missing)",
               "3 sheets: 3 written, 0 up to date"]
THREE_STATUS = ["[1/3] hero", "[2/3] coin", "[3/3] legacy"]
WITH_BROKEN = [('"hero"', "out/hero.png", [0, 1]),
               ('"bad"', "out/bad.png", [2, "broken"]),
               ('"coin"', "out/coin.png", [4, 5])]
FOUR = THREE + [('"flag"', "out/flag.png", [0, 7])]

# name: (sheets, arguments, stdout on the terminal, stderr on the terminal,
#        environment changes, columns, what is expected), where expected
#        holds "screen" (the lines the terminal shows at the end), "status"
#        (the status lines drawn, in order), "stdout" and "stderr" (what the
#        pipes carried, as lines), "status code".
CASES = {
    "status line on standard error, lines on a pipe": (
        THREE, ["-j1"], False, True, {}, 80,
        {"screen": [], "status": THREE_STATUS, "stdout": THREE_LINES}),
    "one terminal for both": (
        THREE, ["-j1"], True, True, {}, 80,
        {"screen": THREE_LINES, "status": THREE_STATUS}),
    "no terminal": (
        THREE, ["-j1"], False, False, {}, 80,
        {"stdout": THREE_LINES, "stderr": []}),
    "quiet on a terminal": (
        THREE, ["-j1", "--quiet"], True, True, {}, 80,
        {"screen": [], "status": []}),
    "quiet off a terminal": (
        THREE, ["-j1", "-q"], False, False, {}, 80,
        {"stdout": [], "stderr": []}),
    "dumb terminal": (
        THREE, ["-j1"], True, True, {"TERM": "dumb"}, 80,
        {"screen": THREE_LINES, "status": [], "plain": True}),
    "no TERM": (
        THREE, ["-j1"], True, True, {"TERM": None}, 80,
        {"screen": THREE_LINES, "status": [], "plain": True}),
    "verbose on a terminal": (
        THREE, ["-j1", "-v"], True, True, {}, 80,
        {"screen": ["hero: building (output out/hero.png missing)",
                    "hero: written (output out/hero.png missing)",
                    "coin: building (output out/coin.png missing)",
                    "coin: written (output out/coin.png missing)",
                    "legacy: building (output out/legacy.tga missing)",
                    "legacy: written (output out/legacy.tga missing)",
                    "3 sheets: 3 written, 0 up to date"],
         "status": THREE_STATUS}),
    "verbose off a terminal": (
        THREE[:1], ["--verbose"], False, False, {}, 80,
        {"stdout": ["hero: building (output out/hero.png missing)",
                    "hero: written (output out/hero.png missing)",
                    "1 sheet: 1 written, 0 up to date"],
         "stderr": []}),
    "a failed sheet on a terminal": (
        WITH_BROKEN, ["-j1"], True, True, {}, 80,
        {"screen": ["hero: written (output out/hero.png missing)",
                    "bad: Error: Truncated TGA file",
                    "bad: Error: File {work}/broken.tga not found!",
                    "bad: failed",
                    "coin: written (output out/coin.png missing)",
                    "3 sheets: 2 written, 0 up to date, 1 failed"],
         "status": ["[1/3] hero", "[2/3] bad", "[3/3] coin"], "status code": 1}),
    "a failed sheet, quiet": (
        WITH_BROKEN, ["-j1", "-q"], True, True, {}, 80,
        {"screen": ["bad: Error: Truncated TGA file", "bad: Error: File {work}/broken.tga not found!",
                    "bad: failed"],
         "status": [], "status code": 1}),
    "a long name on a narrow terminal": (
        [('"a-rather-long-sheet-name-here"', "out/long.tga", [0])], [], False, True, {}, 20,
        {"screen": [], "status": ["[1/1] a-rat...-here"]}),
    # C0 controls in a name are refused before anything runs; a C1 control,
    # which a terminal acts on too, is drawn as '?'.
    "control characters in a name": (
        [('"evil\\u001b[2J\\u0007"', "out/evil.tga", [0])], [], False, True, {}, 80,
        {"status": [], "status code": 2}),
    "a C1 control in a name": (
        [('"evil\\u009b2J"', "out/evil.tga", [0])], [], False, True, {}, 80,
        {"screen": [], "status": ["[1/1] evil?2J"]}),
    "two at a time": (
        FOUR, ["-j2"], True, True, {}, 80,
        {"screen sorted": THREE_LINES[:3] + ["flag: written (output out/flag.png missing)"],
         "last line": "4 sheets: 4 written, 0 up to date",
         "status sorted": ["[1/4] hero", "[2/4] coin", "[3/4] legacy", "[4/4] flag"]}),
}


def check(name, case, cli, samples, base):
    sheets, args, stdout_tty, stderr_tty, changes, columns, expected = case
    work = os.path.join(base, re.sub(r"\W+", "-", name))
    os.makedirs(work)
    project(work, samples, sheets)
    env = dict(os.environ, TERM="xterm", XDG_CACHE_HOME=os.path.join(work, "cache"))
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    status, terminal, out, err = run(cli, ["--project", "sheets.json"] + args, work,
                                     stdout_tty, stderr_tty, env, columns)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}:\n    expected {want!r}\n    got      {got!r}")

    fill = lambda lines: [line.replace("{work}", work) for line in lines]
    expect("status code", status, expected.get("status code", 0))
    try:
        screen = play(terminal)
    except ScreenError as e:
        screen = None
        problems.append(f"terminal: {e}")
    drawn = statuses(terminal)
    if "screen" in expected and screen is not None:
        expect("screen", screen, fill(expected["screen"]))
    if "status" in expected:
        expect("status lines", drawn, expected["status"])
    if "screen sorted" in expected and screen is not None:
        expect("screen, last line", screen[-1:], [expected["last line"]])
        expect("screen, sheet lines", sorted(screen[:-1]), sorted(expected["screen sorted"]))
    if "status sorted" in expected:
        counts = [s.split()[0] for s in drawn]
        expect("status counts, in order", sorted(set(counts), key=counts.index),
               [s.split()[0] for s in expected["status sorted"]])
        expect("status lines", sorted(set(drawn)), sorted(expected["status sorted"]))
    if expected.get("plain"):
        expect("escape sequences on the terminal", "\x1b" in terminal, False)
    for width in {len(s) for s in drawn}:
        if width > columns - 1:
            problems.append(f"a status line of {width} columns on a terminal of {columns}")
    if "stdout" in expected:
        expect("standard output", out.splitlines() if out is not None else None, fill(expected["stdout"]))
    if "stderr" in expected:
        expect("standard error", err.splitlines() if err is not None else None, fill(expected["stderr"]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--only")
    options = parser.parse_args()
    cli = os.path.abspath(options.cli)
    samples = os.path.abspath(options.samples)
    base = tempfile.mkdtemp(prefix="quiltrex-progress-")
    passed = failed = 0
    try:
        for name, case in CASES.items():
            if options.only and options.only != name:
                continue
            problems = check(name, case, cli, samples, base)
            if problems:
                failed += 1
                print(f"FAILED: {name}")
                for problem in problems:
                    print("  " + problem)
            else:
                passed += 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print(f"progress: {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
