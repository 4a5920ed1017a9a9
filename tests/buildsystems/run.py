#!/usr/bin/env python3
"""The batch command's projects under real build systems.

The README's section "Build systems" shows a project file and the build
files that glue its sheets under ninja, CMake and GNU make. This test takes
those build files out of the README as they stand, writes them for a project
of its own (four sheets of tiny hand-written frames), and drives each tool
through the changes the section speaks of: a frame touched, changed, added to
or removed from a folder, listed and deleted, the project file edited, and
frames named with a space, '#' and '$'. After each change it checks which
sheets' steps ran (a wrapper named quiltrex-cli logs every run), what each
run said, which sheets' bytes changed, and that the build after it has
nothing to do.

    run.py --cli PATH --work DIR [--cmake PATH] [--only ninja|cmake-ninja|cmake-make|make]...

Exits 1 when a check failed, naming the tool, the step and what was seen.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, '..', '..', 'README.md')
SECTION = 'Build systems'  # a section of the README's "Build pipelines"
PROJECT_FILE = 'sheets.json'  # the name the README's build files use

TOOLS = ['ninja', 'cmake-ninja', 'cmake-make', 'make']


class Failure(Exception):
    pass


# ---- Frames -----------------------------------------------------------------

def tga(rgba, width=4, height=4):
    """A 32-bit uncompressed TGA, top row first, filled with one colour."""
    r, g, b, a = rgba
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + struct.pack('<HHBB', width, height, 32, 0x28)
    return header + bytes([b, g, r, a]) * (width * height)


def colour(k):
    """The k-th of a run of distinct opaque colours."""
    return (17 * k % 256, 255 - 29 * k % 256, 60 + 37 * k % 196, 255)


# The test's project: a sheet of two animations from folders, one of frames
# listed by name, one of a folder of frames, and one whose frames' names hold
# characters that the depfile escapes. Each sheet writes out/NAME.png and
# out/NAME.json, as the README's Makefile expects. (':' is left out: make
# cannot read it in a depfile, so the batch command refuses it there.)
FRAMES = {
    'art/hero/idle/idle1.tga': 0, 'art/hero/idle/idle2.tga': 1,
    'art/hero/walk/walk1.tga': 2, 'art/hero/walk/walk2.tga': 3, 'art/hero/walk/walk3.tga': 4,
    'art/coin/coin1.tga': 5, 'art/coin/coin2.tga': 6, 'art/coin/coin3.tga': 7,
    'art/gem/gem1.tga': 8, 'art/gem/gem2.tga': 9, 'art/gem/gem3.tga': 10,
    'art/odd/a space.tga': 11, 'art/odd/hash#1.tga': 12, 'art/odd/cost$1.tga': 13,
}
SHEETS = ['hero', 'coin', 'gem', 'odd']


def project(gem_layout='square'):
    return {'sheets': [
        {'name': 'hero', 'output': 'out/hero.png', 'layout': 'rows',
         'animations': [{'name': 'idle', 'frames': ['art/hero/idle']},
                        {'name': 'walk', 'frames': ['art/hero/walk']}]},
        {'name': 'coin', 'output': 'out/coin.png', 'data': 'out/coin.json',
         'frames': ['art/coin/coin1.tga', 'art/coin/coin2.tga', 'art/coin/coin3.tga']},
        {'name': 'gem', 'output': 'out/gem.png', 'data': 'out/gem.json', 'layout': gem_layout,
         'frames': ['art/gem']},
        {'name': 'odd', 'output': 'out/odd.png', 'data': 'out/odd.json',
         'frames': ['art/odd/a space.tga', 'art/odd/hash#1.tga', 'art/odd/cost$1.tga']},
    ]}


def sheet_files(sheet):
    """The files a sheet of a project file writes: its sheet and frame data."""
    output = sheet['output']
    return [output, sheet.get('data', re.sub(r'\.[^./]*$', '', output) + '.json')]


# ---- The README's build files ---------------------------------------------
#
# Each build file is the README's block with its per-sheet lines replaced by
# the same lines for the test's project. The README's own per-sheet lines
# must be what these functions give for the README's project file, so that
# the test writes its sheets the way the README shows.

def ninja_edges(sheets):
    return ''.join('build %s: sheet %s\n  name = %s\n' % (' '.join(sheet_files(s)), PROJECT_FILE, s['name'])
                   for s in sheets)


def cmake_calls(sheets):
    return ''.join('sheet(%s %s)\n' % (s['name'], ' '.join(sheet_files(s))) for s in sheets)


def make_sheets(sheets):
    return 'SHEETS := %s\n' % ' '.join(s['name'] for s in sheets)


def readme_blocks():
    with open(README, encoding='utf-8') as f:
        text = f.read()
    start = text.find('\n### %s\n' % SECTION)
    if start < 0:
        raise Failure('README.md has no section "%s"' % SECTION)
    end = re.compile(r'\n##+ ').search(text, start + 1)
    blocks = {}
    for lang, code in re.findall(r'```(\w+)\n(.*?)```', text[start:end.start() if end else None], re.S):
        if lang in blocks:
            raise Failure('README.md\'s "%s" has two %s blocks' % (SECTION, lang))
        blocks[lang] = code
    missing = [lang for lang in ('json', 'ninja', 'cmake', 'make') if lang not in blocks]
    if missing:
        raise Failure('README.md\'s "%s" lacks its %s block' % (SECTION, ', '.join(missing)))
    return blocks


def swap_lines(name, block, pattern, readme_text, own_text):
    """block with its run of lines matching pattern, which must read
    readme_text, replaced by own_text."""
    lines = block.splitlines(keepends=True)
    at = [k for k, line in enumerate(lines) if re.match(pattern, line)]
    if not at or at != list(range(at[0], at[-1] + 1)):
        raise Failure('README.md\'s %s block has no run of lines like %r' % (name, pattern))
    found = ''.join(lines[at[0]:at[-1] + 1])
    if found != readme_text:
        raise Failure('README.md\'s %s block gives its sheets as\n%s\nnot as the test writes them:\n%s'
                      % (name, found, readme_text))
    return ''.join(lines[:at[0]]) + own_text + ''.join(lines[at[-1] + 1:])


def build_files(blocks, own):
    readme = json.loads(blocks['json'])['sheets']
    ninja = blocks['ninja']
    cut = re.search(r'^build ', ninja, re.M)
    if not cut or ninja[cut.start():] != ninja_edges(readme):
        raise Failure('README.md\'s ninja block gives its edges as\n%s\nnot as the test writes them:\n%s'
                      % (ninja[cut.start():] if cut else '(none)', ninja_edges(readme)))
    return {
        'build.ninja': ninja[:cut.start()] + ninja_edges(own),
        'CMakeLists.txt': swap_lines('cmake', blocks['cmake'], r'sheet\(', cmake_calls(readme), cmake_calls(own)),
        'Makefile': swap_lines('make', blocks['make'], r'SHEETS :=', make_sheets(readme), make_sheets(own)),
    }


# ---- One tool's workspace ---------------------------------------------------

class Workspace:
    """A folder with the project, its frames and the build files, where one
    tool builds. bin/quiltrex-cli logs its arguments and runs the real one."""

    def __init__(self, root, tool, cli, cmake, files):
        self.root = root
        self.tool = tool
        self.cmake = cmake
        self.log = os.path.join(root, 'cli.log')
        os.makedirs(os.path.join(root, 'bin'))
        os.makedirs(os.path.join(root, 'out'))
        for path, k in FRAMES.items():
            self.write(path, tga(colour(k)))
        self.write_project(project())
        for name, text in files.items():
            self.write(name, text.encode())
        wrapper = os.path.join(root, 'bin', 'quiltrex-cli')
        self.write(wrapper, ('#!/bin/sh\nprintf \'%%s\\n\' "$*" >> %s\nexec %s "$@"\n'
                             % (shlex.quote(self.log), shlex.quote(cli))).encode())
        os.chmod(wrapper, 0o755)
        # The batch command's stamps cache goes to the workspace, not to the
        # user's cache folder.
        self.env = dict(os.environ, PATH=os.path.join(root, 'bin') + os.pathsep + os.environ.get('PATH', ''),
                        XDG_CACHE_HOME=os.path.join(root, 'cache'))
        self.builds = 0
        if tool.startswith('cmake-'):
            generator = 'Ninja' if tool == 'cmake-ninja' else 'Unix Makefiles'
            self.run([cmake, '-S', '.', '-B', 'build', '-G', generator], 'configuring')

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)

    def write_project(self, data):
        self.write(PROJECT_FILE, json.dumps(data, indent=1).encode())

    def run(self, command, what):
        done = subprocess.run(command, cwd=self.root, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors='replace')
        if done.returncode != 0:
            raise Failure('%s failed (%s):\n%s' % (what, ' '.join(command), done.stdout))
        return done.stdout

    def build(self):
        """Runs the tool: its exit status, its output, the sheets whose
        steps ran, and what each said ("written", "up to date", "failed")."""
        open(self.log, 'w').close()
        command = {'ninja': ['ninja', '-j2'], 'make': ['make', '-j2']}.get(
            self.tool, [self.cmake, '--build', 'build', '-j2'])
        done = subprocess.run(command, cwd=self.root, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors='replace')
        self.builds += 1
        with open(self.log) as f:
            ran = sorted(line.split()[-1] for line in f if line.strip())
        said = {}
        for name, outcome in re.findall(r'^(\w+): (written|up to date|failed)\b', done.stdout, re.M):
            said[name] = outcome
        return done.returncode, done.stdout, ran, said

    def sheets(self):
        """Each sheet's bytes, or None for a sheet not there."""
        found = {}
        for name in SHEETS:
            path = self.path('out/%s.png' % name)
            found[name] = open(path, 'rb').read() if os.path.exists(path) else None
        return found


# Sheets whose steps the tool may run on every build, each finding its sheet
# up to date: the test allows it, and says so, for as long as the tool at
# hand does it. CMake 3.25's Ninja generator copies the depfile for ninja
# without escaping '#' and '$' (and writes '\' as '/'): ninja then waits for
# files that do not exist, named in part like the frames of "odd".
RERUN_EVERY_BUILD = {'cmake-ninja': {'odd': "its frames' names hold '#' and '$'"}}
# CMake 3.25's Makefile generator adds what each depfile lists to what it
# kept from the ones before, and never drops a file: once a frame has left
# hero's folder, its empty rule makes hero's step run on every build.
RERUN_AFTER_REMOVAL = {'cmake-make': {'hero': 'a frame left its folder'}}


class Scenario:
    def __init__(self, ws):
        self.ws = ws
        self.allowed = dict(RERUN_EVERY_BUILD.get(ws.tool, {}))
        self.notes = set()
        self.before = None

    def step(self, what, ran, outcome=None, changed=(), fails_naming=None):
        """One build after a change: the steps of exactly the sheets in ran
        (and of those allowed to run every build) ran and said outcome, or
        what ran maps them to; exactly the sheets in changed have new bytes.
        With fails_naming, the build must fail with output that holds it."""
        if not isinstance(ran, dict):
            ran = dict.fromkeys(ran or [], outcome)
        status, output, got, said = self.ws.build()
        where = '%s: %s' % (self.ws.tool, what)
        if fails_naming is not None:
            if status == 0:
                raise Failure('%s: the build succeeded\n%s' % (where, output))
            if fails_naming not in output:
                raise Failure('%s: the build failed without naming %s:\n%s' % (where, fails_naming, output))
            return
        if status != 0:
            raise Failure('%s: the build failed (status %d):\n%s' % (where, status, output))
        extra = [name for name in got if name not in ran]
        for name in extra:
            if name not in self.allowed or said.get(name) != 'up to date':
                raise Failure('%s: ran %s, expected %s\n%s' % (where, got, sorted(ran), output))
            self.notes.add('sheet %s runs on every build, finding itself up to date (%s)' % (name, self.allowed[name]))
        for name in ran:
            if name not in got:
                raise Failure('%s: ran %s, expected %s\n%s' % (where, got, sorted(ran), output))
            if said.get(name) != ran[name]:
                raise Failure('%s: sheet %s said %r, expected %r\n%s' % (where, name, said.get(name), ran[name], output))
        if self.ws.tool in ('ninja', 'cmake-ninja') and not got and 'ninja: no work to do.' not in output:
            raise Failure('%s: ninja did not say "no work to do":\n%s' % (where, output))
        now = self.ws.sheets()
        if self.before is not None:
            new = sorted(name for name in SHEETS if now[name] != self.before[name])
            if new != sorted(changed):
                raise Failure('%s: sheets with new bytes: %s, expected %s' % (where, new, sorted(changed)))
        self.before = now

    def settled(self, what):
        self.step('the build after ' + what, [])

    def touch(self, name):
        os.utime(self.ws.path(name), None)

    def run(self):
        ws = self.ws
        self.step('first build', SHEETS, 'written')
        missing = [name for name in SHEETS if self.before[name] is None]
        if missing:
            raise Failure('%s: first build: no sheet for %s' % (ws.tool, missing))
        self.settled('the first')

        self.touch('art/coin/coin2.tga')
        self.step('coin2.tga touched', ['coin'], 'up to date')
        self.settled('coin2.tga touched')

        ws.write('art/coin/coin2.tga', tga(colour(20)))
        self.step('coin2.tga changed', ['coin'], 'written', changed=['coin'])
        self.settled('coin2.tga changed')

        for frame in ('art/odd/a space.tga', 'art/odd/hash#1.tga', 'art/odd/cost$1.tga'):
            self.touch(frame)
            self.step("'%s' touched" % frame, ['odd'], 'up to date')
        self.settled('the odd frames touched')
        ws.write('art/odd/cost$1.tga', tga(colour(21)))
        self.step("'cost$1.tga' changed", ['odd'], 'written', changed=['odd'])
        ws.write('art/odd/hash#1.tga', tga(colour(22)))
        self.step("'hash#1.tga' changed", ['odd'], 'written', changed=['odd'])
        self.settled("'hash#1.tga' changed")

        walk_before = self.before['hero']
        ws.write('art/hero/walk/walk4.tga', tga(colour(23)))
        self.step('walk4.tga added to a folder', ['hero'], 'written', changed=['hero'])
        self.settled('walk4.tga added')
        os.remove(ws.path('art/hero/walk/walk4.tga'))
        self.step('walk4.tga removed from its folder', ['hero'], 'written', changed=['hero'])
        self.allowed.update(RERUN_AFTER_REMOVAL.get(ws.tool, {}))
        if self.before['hero'] != walk_before:
            raise Failure('%s: walk4.tga removed: the sheet hero differs from the one before it was added' % ws.tool)
        self.settled('walk4.tga removed')

        ws.write_project(project(gem_layout='horizontal'))
        self.step('the project file edited', dict.fromkeys(SHEETS, 'up to date') | {'gem': 'written'},
                  changed=['gem'])
        self.settled('the project file edited')

        kept = ws.path('art/coin/coin3.tga')
        coin3 = open(kept, 'rb').read()
        os.remove(kept)
        self.step('coin3.tga, listed by name, deleted', [], fails_naming='coin3.tga')
        ws.write('art/coin/coin3.tga', coin3)
        self.step('coin3.tga put back', ['coin'], 'up to date')
        self.settled('coin3.tga put back')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--cli', required=True, help='the quiltrex-cli to test')
    parser.add_argument('--work', required=True, help='a folder for the workspaces (emptied first)')
    parser.add_argument('--cmake', default='cmake', help='the cmake to run (default: the one on PATH)')
    parser.add_argument('--only', action='append', choices=TOOLS, help='run only this tool (repeatable)')
    options = parser.parse_args()
    cli = os.path.abspath(options.cli)
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    try:
        files = build_files(readme_blocks(), project()['sheets'])
    except Failure as failure:
        print('FAILED: %s' % failure)
        return 1
    failed = 0
    for tool in options.only or TOOLS:
        started = time.monotonic()
        try:
            ws = Workspace(os.path.join(work, tool), tool, cli, options.cmake, files)
            scenario = Scenario(ws)
            scenario.run()
            print('ok: %s (%d builds, %.1f s)' % (tool, ws.builds, time.monotonic() - started))
            for note in sorted(scenario.notes):
                print('  note: %s: %s' % (tool, note))
        except Failure as failure:
            failed += 1
            print('FAILED: %s' % failure)
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
