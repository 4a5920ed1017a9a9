#!/usr/bin/env node
// Godot test: glues hand-built frames and the fixture frames of real art with
// quiltrex-cli for a table of cases, each with --data-format godot3 and
// godot, and checks the SpriteFrames written:
//
// - Godot 3: godot3-server loads every godot3 file from a Godot project made
//   of the work folder (check.gd, run with -s), and checks every animation's
//   speed and frames, and every frame's region and margin, against the
//   source frames, cutting each region out of its page with Godot's Image.
// - Godot 4: no Godot 4 runs here, so tres4.mjs reads every godot file as
//   Godot's text resource format is documented (sections, ids, load_steps,
//   the values' types) and makes the same checks with the test's own readers
//   of the pictures.
//
// Files broken by hand (a region off by one, a margin's x and y swapped, and
// for Godot 4 a wrong load_steps and a missing id) must fail both checks; a
// file as the Godot 4 editor would save it again must pass.
//
//   node run.mjs --cli PATH [--godot PATH] [--work DIR] [--only godot3|godot]
//
// --godot is godot3-server (default: found on PATH). Exits 1 when anything
// failed, 2 on a usage error, 77 when --only godot3 is asked for and there
// is no godot3-server.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from '../png.mjs';
import { checkTres4, readPicture } from './tres4.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function usage(message) {
  console.error(`run.mjs: ${message}\nusage: node run.mjs --cli PATH [--godot PATH] [--work DIR] [--only godot3|godot]`);
  process.exit(2);
}

const options = { cli: null, godot: null, work: null, only: null };
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  const value = () => process.argv[++i] ?? usage(`${arg} needs a value`);
  if (arg === '--cli') options.cli = path.resolve(value());
  else if (arg === '--godot') options.godot = value();
  else if (arg === '--work') options.work = path.resolve(value());
  else if (arg === '--only') options.only = value();
  else usage(`unknown argument '${arg}'`);
}
if (!options.cli) usage('--cli is required');
if (options.only && !['godot3', 'godot'].includes(options.only)) usage(`--only takes godot3 or godot`);

function onPath(name) {
  for (const folder of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}
const godot = options.godot ?? onPath('godot3-server');
if (options.only === 'godot3' && !godot) {
  console.log('godot3-server not found: the Godot 3 check is skipped');
  process.exit(77);
}

const work = options.work ?? fs.mkdtempSync(path.join(os.tmpdir(), 'quiltrex-godot-'));
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

// ---- Hand-built frames ----------------------------------------------------

// A frame of w x h whose visible pixels fill the rectangle `at` {x, y, w, h}
// and are coloured by seed, every pixel of its own colour; the rest is
// transparent but coloured, so that a margin taken for visible shows. With
// opaque, every pixel is visible and fully opaque.
function makeFrame(w, h, at, seed, opaque = false) {
  const rgba = [];
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const inside = opaque || (x >= at.x && x < at.x + at.w && y >= at.y && y < at.y + at.h);
      const u = x - at.x;
      const v = y - at.y;
      const alpha = opaque ? 255 : inside ? [255, 128, 1, 200, 77][(u + 2 * v + seed) % 5] : 0;
      rgba.push((seed * 37 + u * 11) & 255, (v * 23 + seed * 5) & 255, (u * 7 + v * 13 + seed) & 255, alpha);
    }
  }
  return { width: w, height: h, rgba };
}

function writeFrame(file, frame) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, encodePng(frame));
  return file;
}

const hand = path.join(work, 'frames');
// idle: h1 is h0 again (an alias with the same margin); run: h4 holds h3's
// visible pixels at another place (the same rectangle, another margin).
const handFrames = [
  writeFrame(path.join(hand, 'h0.png'), makeFrame(10, 8, { x: 1, y: 2, w: 6, h: 4 }, 1)),
  writeFrame(path.join(hand, 'h1.png'), makeFrame(10, 8, { x: 1, y: 2, w: 6, h: 4 }, 1)),
  writeFrame(path.join(hand, 'h2.png'), makeFrame(10, 8, { x: 0, y: 0, w: 10, h: 8 }, 2)),
  writeFrame(path.join(hand, 'h3.png'), makeFrame(9, 7, { x: 3, y: 0, w: 5, h: 6 }, 3)),
  writeFrame(path.join(hand, 'h4.png'), makeFrame(9, 7, { x: 0, y: 1, w: 5, h: 6 }, 3)),
  writeFrame(path.join(hand, 'h5.png'), makeFrame(9, 7, { x: 4, y: 5, w: 1, h: 2 }, 5)),
];
const opaqueFrames = [0, 1, 2].map((k) =>
  writeFrame(path.join(hand, `o${k}.png`), makeFrame(5, 3, { x: 0, y: 0, w: 5, h: 3 }, 20 + k, true)));

const fixtures = path.join(here, '..', 'fixtures');
const kenney = (name) => path.join(fixtures, 'kenney', `maleAdventurer_${name}.png`);
const kenneyWalk = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => kenney(`walk${k}`));
const burpman = fs.readdirSync(path.join(fixtures, 'burpman')).filter((f) => f.endsWith('.png')).sort()
  .map((f) => path.join(fixtures, 'burpman', f));

// ---- Cases ----------------------------------------------------------------

// Each case: its folder under the work folder, the sheet's name in it (with
// {n} for pages), the fewest pages it must have, the arguments besides -o, --data and
// --data-format, whether it trims, and its animations with their frames and
// each frame's milliseconds. root: the case has a folder of its own in the
// work folder (the Godot project), which --godot-root names; without it the
// case writes into the work folder itself, and res:// is the data's folder,
// as it is by default.
const animate = (animations) => animations.flatMap((a) =>
  ['--animation', a.name, ...a.frames, ...(a.fps ? ['--fps', String(a.fps)] : ['--duration', String(a.ms)])]);
const cases = [
  {
    name: 'hand-trim-pages', sheet: 'sheet{n}.png', pages: 2, trim: true, root: true,
    args: ['--layout', 'pack', '--trim', '--max-size', '12x10'],
    animations: [{ name: 'idle', frames: handFrames.slice(0, 3), fps: 8, ms: 125 },
                 { name: 'run', frames: handFrames.slice(3), ms: 40 }],
  },
  {
    name: 'hand-tga-subfolders', sheet: 'sprites/sheet.tga', dataIn: 'data', pages: 1, trim: false, root: true,
    args: ['--layout', 'square', '--spacing', '1', '--extrude', '1'],
    animations: [{ name: 'default', frames: handFrames.slice(0, 3), ms: 100, plain: true }],
  },
  {
    name: 'hand-bmp', sheet: 'sheet.bmp', pages: 1, trim: false, root: false,
    args: ['--layout', 'horizontal', '--fps', '24'],
    animations: [{ name: 'default', frames: opaqueFrames, ms: 42, plain: true }],
  },
  {
    name: 'kenney-trim', sheet: 'kenney.png', pages: 1, trim: true, root: true,
    args: ['--layout', 'pack', '--trim'],
    animations: [{ name: 'walk', frames: kenneyWalk, fps: 12, ms: 83 },
                 { name: 'idle', frames: [kenney('idle'), kenney('jump'), kenney('fall')], ms: 250 }],
  },
  {
    name: 'kenney-trim-pages', sheet: 'kenney{n}.png', pages: 2, trim: true, root: true,
    args: ['--layout', 'pack', '--trim', '--max-size', '160x140'],
    animations: [{ name: 'climb', frames: [kenney('climb0'), kenney('climb1')], fps: 5, ms: 200 },
                 { name: 'walk', frames: kenneyWalk, fps: 10, ms: 100 }],
  },
  {
    name: 'burpman-trim', sheet: 'burpman.png', pages: 1, trim: true, root: false,
    args: ['--layout', 'pack', '--trim', '--fps', '10'],
    animations: [{ name: 'default', frames: burpman, ms: 100, plain: true }],
  },
];

let failed = 0;
function fail(message) {
  console.log(`FAILED ${message}`);
  ++failed;
}

// Runs quiltrex-cli for a case and a format; the .tres written, or null.
const folderOf = (c) => (c.root ? path.join(work, c.name) : work);
function glue(c, format) {
  const folder = folderOf(c);
  const dataFolder = path.join(folder, c.dataIn ?? '');
  fs.mkdirSync(dataFolder, { recursive: true });
  fs.mkdirSync(path.dirname(path.join(folder, c.sheet)), { recursive: true });
  const data = path.join(dataFolder, `${c.name}.${format}.tres`);
  const plain = c.animations.length === 1 && c.animations[0].plain;
  const args = ['-o', path.join(folder, c.sheet), '--data', data, '--data-format', format, ...c.args,
                ...(c.root ? ['--godot-root', work] : []),
                ...(plain ? c.animations[0].frames : animate(c.animations))];
  const run = spawnSync(options.cli, args, { encoding: 'utf8' });
  if (run.status !== 0) {
    fail(`${c.name} ${format}: quiltrex-cli ${args.join(' ')} exited ${run.status}: ${run.stderr}`);
    return null;
  }
  return data;
}

// What a file of case c must hold: its pages (res:// paths) and animations.
function expectation(c, tres, broken = false) {
  // The pages written, found on disk: every one must be used.
  const pages = [];
  for (let n = 0; ; ++n) {
    const page = path.join(folderOf(c), c.sheet.replace('{n}', String(n)));
    if (!fs.existsSync(page)) break;
    pages.push(`res://${path.relative(work, page)}`);
    if (!c.sheet.includes('{n}')) break;
  }
  if (pages.length < c.pages) fail(`${c.name}: ${pages.length} pages written, not at least ${c.pages}`);
  return {
    tres: `res://${path.relative(work, tres)}`,
    file: tres,
    broken,
    pages,
    animations: c.animations.map((a) => ({
      name: a.name,
      speed: 1000 / a.ms,
      // Every frame of an animation lasts as long: Godot 3 lists each once,
      // Godot 4 gives each a duration of 1.
      frames: a.frames.map((source) => ({ source, trim: c.trim, duration: 1 })),
    })),
  };
}

// A copy of the file at tres with edit applied to its text; null when edit
// finds nothing to break.
function broken(tres, suffix, edit) {
  const text = edit(fs.readFileSync(tres, 'utf8'));
  if (text === null) return null;
  const file = tres.replace(/\.tres$/, `-${suffix}.tres`);
  fs.writeFileSync(file, text);
  return file;
}

// The breaks: the first region not at 0, 0 moved by one; the first margin whose x and y
// differ with the two swapped.
function regionOffByOne(text) {
  // One to the left, or up, so that the region stays on its page and only
  // its pixels tell.
  for (const match of text.matchAll(/(region = Rect2\( ?)(\d+), (\d+)/g)) {
    const [x, y] = [Number(match[2]), Number(match[3])];
    if (x === 0 && y === 0) continue;
    const moved = x > 0 ? `${x - 1}, ${y}` : `${x}, ${y - 1}`;
    return text.slice(0, match.index) + match[1] + moved + text.slice(match.index + match[0].length);
  }
  return null;
}
function marginSwapped(text) {
  for (const match of text.matchAll(/margin = Rect2\( ?(\d+), (\d+)/g)) {
    if (match[1] === match[2]) continue;
    const swapped = match[0].replace(`${match[1]}, ${match[2]}`, `${match[2]}, ${match[1]}`);
    return text.slice(0, match.index) + swapped + text.slice(match.index + match[0].length);
  }
  return null;
}

const expected = { godot3: [], godot: [] };
for (const c of cases) {
  for (const format of ['godot3', 'godot']) {
    if (options.only && options.only !== format) continue;
    const tres = glue(c, format);
    if (!tres) continue;
    expected[format].push(expectation(c, tres));
    if (c.name !== 'hand-trim-pages') continue;
    for (const [suffix, edit] of [['region-off-by-one', regionOffByOne], ['margin-swapped', marginSwapped]]) {
      const file = broken(tres, suffix, edit);
      if (!file) fail(`${c.name} ${format}: nothing to break for ${suffix}`);
      else expected[format].push(expectation(c, file, true));
    }
    if (format === 'godot') {
      // The file as the Godot 4 editor saves it again: uids in the
      // descriptor and on the texture, ids of its own making. It must pass.
      const saved = broken(tres, 'as-saved', (text) => text
        .replace(' format=3]', ' format=3 uid="uid://b3kq0xw7hmy2c"]')
        .replace(/\[ext_resource type="Texture2D" path=/g, '[ext_resource type="Texture2D" uid="uid://cy1vh4g8s0f5n" path=')
        .replace(/"(\d+)_page\d+"/g, '"$1_q8vzk"')
        .replace(/AtlasTexture_(\d+)/g, (_, n) => `AtlasTexture_${(Number(n) * 7919 + 100000).toString(36)}`));
      expected.godot.push(expectation(c, saved));
      const steps = broken(tres, 'load-steps', (text) => text.replace(/load_steps=(\d+)/, (_, n) => `load_steps=${Number(n) + 1}`));
      const missing = broken(tres, 'missing-id', (text) => text.replace('SubResource("AtlasTexture_1")', 'SubResource("AtlasTexture_99")'));
      expected.godot.push(expectation(c, steps, true), expectation(c, missing, true));
    }
  }
}

// ---- The README's example ---------------------------------------------------

// The README's command, run as it stands from the work folder on folders of
// the Kenney frames, writes hero.tres beside hero.png; check.gd runs the
// README's lines of GDScript on it, and they must be in the README as
// check.gd holds them.
const readmeCommand = 'quiltrex-cli -o hero.png --data-format godot3 --layout rows --fps 12 ' +
  '--animation idle art/idle --animation walk art/walk';
if (options.only !== 'godot') {
  for (const [folder, names] of [['idle', ['idle', 'jump']], ['walk', [0, 1, 2, 3, 4, 5, 6, 7].map((k) => `walk${k}`)]]) {
    fs.mkdirSync(path.join(work, 'art', folder), { recursive: true });
    names.forEach((name, k) => fs.copyFileSync(kenney(name), path.join(work, 'art', folder, `${k}.png`)));
  }
  const run = spawnSync(options.cli, readmeCommand.split(' ').slice(1), { cwd: work, encoding: 'utf8' });
  if (run.status !== 0) fail(`${readmeCommand} exited ${run.status}: ${run.stderr}`);
  const hero = {
    name: 'hero', sheet: 'hero.png', pages: 1, trim: false, root: false,
    animations: [{ name: 'idle', frames: ['idle', 'jump'].map(kenney), ms: 83 },
                 { name: 'walk', frames: kenneyWalk, ms: 83 }],
  };
  expected.godot3.push(expectation(hero, path.join(work, 'hero.tres')));

  const readme = fs.readFileSync(path.join(here, '..', '..', '..', 'README.md'), 'utf8');
  const script = fs.readFileSync(path.join(here, 'check.gd'), 'utf8');
  const lines = script.slice(script.indexOf('# README godot3 begins\n') + '# README godot3 begins\n'.length,
                             script.indexOf('\t# README godot3 ends'));
  const code = lines.split('\n').map((line) => line.replace(/^\t/, '')).join('\n');
  if (!readme.includes(readmeCommand)) fail(`the README lacks the command ${readmeCommand}`);
  if (!readme.includes(code)) fail(`the README lacks check.gd's lines of GDScript:\n${code}`);
}

// ---- Godot 4: the file read as documented ---------------------------------

if (options.only !== 'godot3') {
  let checks = 0;
  for (const entry of expected.godot) {
    const result = checkTres4(entry, work);
    checks += result.checks;
    const wrong = (result.problems.length > 0) !== entry.broken;
    if (wrong) ++failed;
    console.log(`${result.problems.length > 0 ? 'FAILED' : 'passed'} godot ${entry.tres}` +
                `${entry.broken ? ' (broken on purpose)' : ''}${wrong ? ' (WRONG)' : ''}`);
    for (const problem of result.problems.slice(0, 3)) console.log(`  ${problem}`);
  }
  console.log(`godot: ${expected.godot.length} files, ${checks} values and pixels checked`);
}

// ---- Godot 3: godot3-server loads them -------------------------------------

if (options.only !== 'godot') {
  if (!godot) {
    console.log('godot3-server not found: the Godot 3 check is skipped');
  } else {
    fs.writeFileSync(path.join(work, 'project.godot'),
                     'config_version=4\n\n[application]\n\nconfig/name="quiltrex-godot-test"\n');
    fs.copyFileSync(path.join(here, 'check.gd'), path.join(work, 'check.gd'));
    fs.writeFileSync(path.join(work, 'expect.json'), JSON.stringify(expected.godot3, null, 1));
    // Godot keeps its settings and logs under HOME: one of its own.
    const home = path.join(work, '.home');
    fs.mkdirSync(home, { recursive: true });
    // A script that stops on an error never quits: the run is ended then.
    const run = spawnSync(godot, ['--path', work, '-s', 'res://check.gd'], {
      timeout: 240000,
      encoding: 'utf8', env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') },
    });
    const lines = run.stdout.split('\n').filter((line) => /^(passed|FAILED|  |pixels|cannot)/.test(line));
    for (const line of lines) console.log(line.startsWith('pixels') ? `godot3: ${line}` : line.replace(/^(passed|FAILED) /, '$1 godot3 '));
    const verdicts = lines.filter((line) => /^(passed|FAILED) res:\/\//.test(line)).length;
    if (run.error) fail(`godot3-server: ${run.error.message}`);
    if (run.status !== 0 || verdicts !== expected.godot3.length) {
      fail(`godot3-server exited ${run.status} with ${verdicts} verdicts for ${expected.godot3.length} files`);
      if (verdicts !== expected.godot3.length) console.log(run.stdout + run.stderr);
    }
  }
}

console.log(failed === 0 ? 'all passed' : `${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
