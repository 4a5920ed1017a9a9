#!/usr/bin/env node
// Engine test: glues hand-built frames with quiltrex-cli for a table of cases,
// loads each sheet and its frame data into Phaser 3 and PixiJS in headless
// Chromium, and checks that every frame the engine cuts out holds exactly the
// source frame's pixels (see check.js for how they are read back). Sheets
// glued from folders of frames with --animation are played too: every frame of
// every animation each engine builds must be the right one, and in Phaser last
// as long as its timing says.
//
//   node run.mjs --cli PATH [--work DIR] [--only TEXT]
//
// --work is where the frames and sheets go, kept for a look afterwards
// (default: a temporary folder, removed at the end); --only runs the cases whose name contains TEXT. The pages are served
// by a small HTTP server on 127.0.0.1 at a port the system picks. Chromium is
// /usr/bin/chromium unless QUILTREX_CHROMIUM names another.
//
// Prints one line per case and engine, the failures with the frame, the first
// differing pixel and the expected and found values, and ends with
// "N passed, N failed". Exits 1 when anything failed, 2 on a usage error.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { decodePng, encodePng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function usage(message) {
  console.error(`run.mjs: ${message}\nusage: node run.mjs --cli PATH [--work DIR] [--only TEXT]`);
  process.exit(2);
}

const options = { cli: process.env.QUILTREX_CLI, work: null, only: null };
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  const value = () => process.argv[++i] ?? usage(`${arg} needs a value`);
  if (arg === '--cli') options.cli = value();
  else if (arg === '--work') options.work = value();
  else if (arg === '--only') options.only = value();
  else usage(`unknown argument '${arg}'`);
}
if (!options.cli) usage('--cli is required');
options.cli = path.resolve(options.cli);

// ---- Frames -------------------------------------------------------------

const frameWidth = 6;
const frameHeight = 4;
const frameCount = 5;

// Alpha of pixel (x, y) of frame k. Corners are opaque; the rest run through
// fully transparent, barely visible, half and almost opaque values, so that
// every frame has all of them, on its edges as well as inside.
const alphas = [255, 0, 1, 128, 254, 77, 200, 0, 33, 255, 160, 2];
function alphaOf(k, x, y) {
  const corner = (x === 0 || x === frameWidth - 1) && (y === 0 || y === frameHeight - 1);
  return corner ? 255 : alphas[(x + y * frameWidth + 5 * k) % alphas.length];
}

// Frame k (0 to 29) as RGBA bytes, top row first. No two pixels of all the
// frames share their colour: red tells the frame and the column, green the
// row, so that a shifted, swapped or wrongly sized rectangle shows as a wrong
// pixel, and transparent pixels keep a colour of their own.
function makeFrame(k) {
  const rgba = [];
  for (let y = 0; y < frameHeight; ++y) {
    for (let x = 0; x < frameWidth; ++x) {
      rgba.push(10 + 8 * k + x, 200 - 45 * y, (k * 53 + x * 29 + y * 71) % 256, alphaOf(k, x, y));
    }
  }
  return { width: frameWidth, height: frameHeight, rgba };
}

// An uncompressed 32-bit TGA, bottom row first, B G R A.
function encodeTga({ width, height, rgba }) {
  const out = Buffer.alloc(18 + width * height * 4);
  out[2] = 2;
  out.writeUInt16LE(width, 12);
  out.writeUInt16LE(height, 14);
  out[16] = 32;
  out[17] = 8;  // 8 alpha bits, lower-left origin
  let o = 18;
  for (let y = height - 1; y >= 0; --y) {
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      out[o++] = rgba[i + 2];
      out[o++] = rgba[i + 1];
      out[o++] = rgba[i];
      out[o++] = rgba[i + 3];
    }
  }
  return out;
}

// ---- Cases --------------------------------------------------------------

// Each case glues the frames with these batch-command options into sheet.png
// (an RGBA PNG) and is checked in both engines; PixiJS reads only the hash
// form of these frames' data (see enginesFor). `frames: 'png'` glues the PNG
// copies of the frames.
const cases = [
  { name: 'vertical', args: [] },
  { name: 'horizontal-array', args: ['--layout', 'horizontal', '--data-format', 'array'] },
  { name: 'square', args: ['--layout', 'square', '--format', 'png'] },
  { name: 'square-pow2-array', args: ['--layout', 'square', '--pow2', '--data-format', 'array'] },
  { name: 'vertical-pow2', args: ['--pow2'] },
  { name: 'vertical-spacing', args: ['--spacing', '2'] },
  { name: 'horizontal-border', args: ['--layout', 'horizontal', '--border', '3'] },
  { name: 'square-extrude', args: ['--layout', 'square', '--extrude', '1'] },
  { name: 'horizontal-extrude-array', args: ['--layout', 'horizontal', '--extrude', '2', '--data-format', 'array'] },
  { name: 'square-spacing-border', args: ['--layout', 'square', '--spacing', '1', '--border', '2'] },
  { name: 'vertical-pow2-spacing-extrude', args: ['--pow2', '--spacing', '2', '--extrude', '1'] },
  { name: 'square-pow2-all-array',
    args: ['--layout', 'square', '--pow2', '--spacing', '3', '--border', '1', '--extrude', '2', '--data-format', 'array'] },
  { name: 'png-frames-square-all', frames: 'png',
    args: ['--layout', 'square', '--spacing', '1', '--border', '1', '--extrude', '1'] },
];

// Frame data broken by hand, from a copy of a case's: each must fail, in the
// broken frames only, in every engine that reads it. Shows that the check sees
// a wrong rectangle.
const controls = [
  { of: 'square', what: 'f1.tga moved 1 pixel right', frames: ['f1.tga'], change: (r) => { r['f1.tga'].x += 1; } },
  { of: 'square', what: 'f4.tga moved 1 pixel up', frames: ['f4.tga'], change: (r) => { r['f4.tga'].y -= 1; } },
  { of: 'vertical', what: 'f2.tga 1 pixel narrower', frames: ['f2.tga'], change: (r) => { r['f2.tga'].w -= 1; } },
  { of: 'horizontal-array', what: 'f0.tga and f1.tga swapped', frames: ['f0.tga', 'f1.tga'],
    change: (r) => { [r['f0.tga'].x, r['f1.tga'].x] = [r['f1.tga'].x, r['f0.tga'].x]; } },
];

// ---- Animations ---------------------------------------------------------

// Frame files for the animation cases, in folders under art/ as an artist
// keeps them: [path, frame number for makeFrame]. Every file holds a frame of
// its own. The hidden file is no frame, and neither are the text files.
const artFiles = [
  ['idle/idle0.tga', 5], ['idle/idle1.tga', 6], ['idle/idle2.tga', 7], ['idle/.idle3.tga', 8],
  ['walk/walk10.png', 9], ['walk/walk2.png', 10], ['walk/walk02.png', 11], ['walk/walk1a.tga', 12],
  ['walk/walk1.png', 13],
  ['jump/jump0.png', 14], ['jump/jump1.png', 15],
  ['left/a.png', 16], ['left/b.png', 17], ['right/a.png', 18], ['right/b.png', 19],
];
const artOther = ['idle/notes.txt', 'walk/walk3.png.txt'];

// The frames a folder stands for, in the order they must be glued: natural
// order, where walk2 comes before walk10, walk1 before walk1a, and walk02,
// equal to walk2 as a number, before it by byte order.
const folderFrames = {
  idle: ['idle0.tga', 'idle1.tga', 'idle2.tga'],
  walk: ['walk1.png', 'walk1a.tga', 'walk02.png', 'walk2.png', 'walk10.png'],
  jump: ['jump0.png', 'jump1.png'],
  left: ['a.png', 'b.png'],
  right: ['a.png', 'b.png'],
};

// Each animation case glues into sheet.png with the case's options and one
// `--animation NAME ARG...` per animation, where an ARG is a folder or a file
// under art/ or one of the animation's own options (its timing). `ms` is the
// duration each of the animation's frames must have, `size` the sheet's size,
// both worked out by hand from the frames' 6 x 4 pixels. Frames are named by
// their index in the sheet unless the case gives `names`. A case with `plain`
// glues those folders and files without --animation.
//
// Phaser plays the animations through load.aseprite and createFromAseprite,
// which find the frames by their index names; PixiJS through Assets.load and
// sheet.animations, with whatever names the frames have (the array form only
// when they are the indices, as it names array entries so). PixiJS has no
// per-frame durations: only Phaser's are checked in the engine.
const animationCases = [
  // The README's example, played there the same way.
  { name: 'anim-rows-fps', args: ['--layout', 'rows', '--fps', '12'], size: [30, 8],
    animations: [{ name: 'idle', args: ['idle'], ms: 83 }, { name: 'walk', args: ['walk'], ms: 83 }] },
  { name: 'anim-rows-own-timing-array', args: ['--layout', 'rows', '--data-format', 'array'], size: [30, 16],
    animations: [{ name: 'idle', args: ['--duration', '200', 'idle'], ms: 200 },
                 { name: 'walk', args: ['walk', '--fps', '10'], ms: 100 },
                 { name: 'jump', args: ['jump/jump1.png', 'jump/jump0.png'], ms: 100 },
                 { name: 'blink', args: ['idle/idle2.tga', 'walk/walk10.png', '--duration', '1'], ms: 1 }] },
  { name: 'anim-square-global-and-own', args: ['--layout', 'square', '--duration', '40'], size: [24, 12],
    animations: [{ name: 'jump', args: ['jump'], ms: 40 }, { name: 'walk', args: ['--fps', '24', 'walk'], ms: 42 },
                 { name: 'idle', args: ['idle'], ms: 40 }] },
  { name: 'anim-strip-fps-fraction', args: ['--layout', 'horizontal', '--fps', '7.5'], size: [30, 4],
    animations: [{ name: 'idle', args: ['idle'], ms: 133 }, { name: 'jump', args: ['jump'], ms: 133 }] },
  { name: 'anim-vertical-array', args: ['--data-format', 'array'], size: [6, 32],
    animations: [{ name: 'walk', args: ['walk', '--fps', '3'], ms: 333 }, { name: 'idle', args: ['idle'], ms: 100 }] },
  { name: 'anim-rows-spacing-border-extrude', args: ['--layout', 'rows', '--spacing', '2', '--border', '1', '--extrude', '1'],
    size: [50, 24],
    animations: [{ name: 'idle', args: ['idle'], ms: 100 }, { name: 'walk', args: ['walk'], ms: 100 },
                 { name: 'jump', args: ['jump'], ms: 100 }] },
  { name: 'anim-rows-pow2-spacing-extrude-array',
    args: ['--layout', 'rows', '--pow2', '--spacing', '1', '--extrude', '2', '--data-format', 'array', '--fps', '60'],
    size: [64, 32],
    animations: [{ name: 'walk', args: ['walk'], ms: 17 }, { name: 'jump', args: ['jump'], ms: 17 }] },
  { name: 'anim-name-clash', args: ['--layout', 'rows', '--frame-name', '{file}'], size: [12, 8],
    names: ['a', 'b', 'a#1', 'b#1'],
    animations: [{ name: 'left', args: ['left'], ms: 100 }, { name: 'right', args: ['right'], ms: 100 }] },
  { name: 'anim-name-clash-array', args: ['--layout', 'rows', '--frame-name', '{file}', '--data-format', 'array'],
    size: [12, 8], names: ['a', 'b', 'a#1', 'b#1'],
    animations: [{ name: 'left', args: ['left'], ms: 100 }, { name: 'right', args: ['right'], ms: 100 }] },
  { name: 'anim-name-pattern', args: ['--frame-name', '{animation}/{file}.{ext}'], size: [6, 20],
    names: ['jump/jump0.png', 'jump/jump1.png', 'idle/idle0.tga', 'idle/idle1.tga', 'idle/idle2.tga'],
    animations: [{ name: 'jump', args: ['jump'], ms: 100 }, { name: 'idle', args: ['idle'], ms: 100 }] },
  { name: 'folders-without-animations', args: ['--layout', 'rows'], size: [36, 4],
    plain: ['walk', 'idle/idle1.tga'], ms: 100 },
];
const defaultNames = (c) => !c.names && !c.plain;

// Frame data broken by hand in the animation parts, from a copy of a case's:
// each must fail in the engines named, with every failure about the
// animation named.
const animationControls = [
  { of: 'anim-rows-fps', what: "idle's frameTag \"to\" one too far", engines: ['phaser', 'phaser4'], about: 'animation idle',
    change: (json) => { json.meta.frameTags[0].to += 1; } },
  { of: 'anim-rows-fps', what: "walk's second and third frame names swapped", engines: ['pixi'], about: 'animation walk',
    change: (json) => { const w = json.animations.walk; [w[1], w[2]] = [w[2], w[1]]; } },
  { of: 'anim-rows-fps', what: "walk's third frame 1 ms longer", engines: ['phaser', 'phaser4'], about: 'animation walk',
    change: (json) => { json.frames['5'].duration += 1; } },
];

// ---- The README's example -----------------------------------------------

// The README's section on playing animations shows a batch command and the
// Phaser and PixiJS code that plays its result. They are run as they stand
// there: the command on art/idle and art/walk, each engine's code in a page
// of its own beside the sheet. What plays must be the animation `playing`,
// looped, with the frames and durations stated here.
const readmeHeading = 'Playing the animations in an engine';
const readmeExpected = {
  name: 'readme', args: [], playing: 'walk',
  animations: [{ name: 'idle', args: ['idle'], ms: 83 }, { name: 'walk', args: ['walk'], ms: 83 }],
};

// The section's command and code blocks, or a failure.
function readmeExample() {
  const text = fs.readFileSync(path.join(here, '../../README.md'), 'utf8');
  const start = text.indexOf(`\n## ${readmeHeading}\n`);
  if (start < 0) return { error: `README.md has no section "${readmeHeading}"` };
  const end = text.indexOf('\n## ', start + 1);
  const blocks = [...text.slice(start, end < 0 ? undefined : end).matchAll(/```(\w+)\n([\s\S]*?)```/g)]
    .map((m) => ({ lang: m[1], code: m[2] }));
  const command = blocks.find((b) => b.lang === 'sh');
  const phaser = blocks.find((b) => b.lang === 'js' && b.code.includes('new Phaser.Game'));
  const pixi = blocks.find((b) => b.lang === 'js' && b.code.includes("from 'pixi.js'"));
  if (!command || !phaser || !pixi) return { error: `README.md's "${readmeHeading}" lacks its sh, Phaser or PixiJS block` };
  const args = command.code.replace(/\\\n/g, ' ').trim().split(/\s+/);
  if (args[0] !== 'quiltrex-cli') return { error: `README.md's command does not start with quiltrex-cli: ${args[0]}` };
  return { args: args.slice(1), phaser: phaser.code, pixi: pixi.code };
}

// Writes work/readme/: the art folders, the sheet from the README's command,
// and a page for each engine's code. The Phaser page keeps the game the code
// starts, the PixiJS page (through a module standing in for 'pixi.js') the
// applications and animated sprites it makes, for checkReadme in check.js.
function readmePages(example) {
  const dir = path.join(work, 'readme');
  fs.mkdirSync(dir);
  fs.cpSync(artDir, path.join(dir, 'art'), { recursive: true });
  const run = spawnSync(options.cli, example.args, { cwd: dir, encoding: 'utf8' });
  if (run.status !== 0) {
    return { error: `quiltrex-cli ${example.args.join(' ')} in ${dir} exited ${run.status ?? run.signal}: ${run.stderr.trim()}` };
  }
  fs.writeFileSync(path.join(dir, 'phaser.html'), `<!doctype html>
<meta charset="utf-8">
<script src="/lib/phaser.min.js"></script>
<script src="/check.js"></script>
<script>
Phaser.Game = class extends Phaser.Game {
  constructor(config) { super(config); window.readmeGames = [...(window.readmeGames ?? []), this]; }
};
</script>
<script>
${example.phaser}</script>
`);
  fs.writeFileSync(path.join(dir, 'pixi-kept.mjs'), `export * from '/lib/pixi.min.mjs';
import { Application as PixiApplication, AnimatedSprite as PixiAnimatedSprite } from '/lib/pixi.min.mjs';
export class Application extends PixiApplication {
  constructor(...args) { super(...args); window.readmeApps = [...(window.readmeApps ?? []), this]; }
}
export class AnimatedSprite extends PixiAnimatedSprite {
  constructor(...args) { super(...args); window.readmeSprites = [...(window.readmeSprites ?? []), this]; }
}
`);
  fs.writeFileSync(path.join(dir, 'pixi.html'), `<!doctype html>
<meta charset="utf-8">
<script type="importmap">{ "imports": { "pixi.js": "./pixi-kept.mjs" } }</script>
<script src="/check.js"></script>
<script type="module">
${example.pixi}</script>
`);
  return {};
}

// ---- Running ------------------------------------------------------------

// The work folder is emptied first, but only when it is one of ours (it
// holds the marker file) or does not exist yet.
const work = options.work ? path.resolve(options.work) : fs.mkdtempSync(path.join(os.tmpdir(), 'quiltrex-engines-'));
const marker = path.join(work, '.quiltrex-engines-work');
if (options.work && fs.existsSync(work)) {
  if (!fs.existsSync(marker)) usage(`--work ${work} exists and is not an engine test folder; not emptying it`);
  fs.rmSync(work, { recursive: true, force: true });
}
fs.mkdirSync(work, { recursive: true });
fs.writeFileSync(marker, '');

// The same frames as TGA and as PNG files.
const frameDir = path.join(work, 'frames');
fs.mkdirSync(frameDir);
const frameSets = {};
for (const [kind, encode] of [['tga', encodeTga], ['png', encodePng]]) {
  frameSets[kind] = Array.from({ length: frameCount }, (_, k) => ({ name: `f${k}.${kind}`, ...makeFrame(k) }));
  for (const f of frameSets[kind]) fs.writeFileSync(path.join(frameDir, f.name), encode(f));
}

// A calibration image holding every alpha value under changing colours, to
// show that the page's exact decoding returns a PNG's bytes unchanged.
const calibration = { width: 16, height: 16, rgba: [] };
for (let i = 0; i < 256; ++i) calibration.rgba.push((i * 7) % 256, 255 - i, (i * 13 + 5) % 256, i);
fs.writeFileSync(path.join(work, 'calibration.png'), encodePng(calibration));

// The animation cases' folders of frames.
const artDir = path.join(work, 'art');
const artFrames = new Map();
for (const [file, k] of artFiles) {
  const frame = makeFrame(k);
  fs.mkdirSync(path.join(artDir, path.dirname(file)), { recursive: true });
  fs.writeFileSync(path.join(artDir, file), file.endsWith('.png') ? encodePng(frame) : encodeTga(frame));
  artFrames.set(file, frame);
}
for (const file of artOther) fs.writeFileSync(path.join(artDir, file), 'not a frame\n');

// What a case glues and what must come out of it: the batch command's
// arguments after the case's options; the frames in sheet order, each
// {name, width, height, rgba, duration} (and `file`, its path under art/);
// and the animations, each {name, frames: [indices into frames], durations}.
function plan(c) {
  if (!c.animations && !c.plain) {
    const frames = frameSets[c.frames ?? 'tga'].map((f) => ({ ...f, duration: 100 }));
    return { args: frames.map((f) => path.join(frameDir, f.name)), frames, animations: null };
  }
  const frames = [];
  const args = [];
  // An argument that is a folder or file under art/ gives its frames' indices.
  const take = (arg, duration) => {
    const files = arg in folderFrames ? folderFrames[arg].map((f) => `${arg}/${f}`) : artFrames.has(arg) ? [arg] : null;
    if (!files) {
      args.push(arg);
      return [];
    }
    args.push(path.join(artDir, arg));
    return files.map((file) => frames.push({ file, duration, ...artFrames.get(file) }) - 1);
  };
  for (const arg of c.plain ?? []) take(arg, c.ms);
  const animations = (c.animations ?? []).map((a) => {
    args.push('--animation', a.name);
    const indices = a.args.flatMap((arg) => take(arg, a.ms));
    return { name: a.name, frames: indices, durations: indices.map(() => a.ms) };
  });
  const names = c.names ?? frames.map((f, i) => (c.plain ? path.basename(f.file) : String(i)));
  frames.forEach((f, i) => { f.name = names[i]; });
  return { args, frames, animations: c.animations ? animations : null };
}

// Glues one case into work/NAME/; returns its data file's path or a failure.
function glue(c, inputs) {
  const dir = path.join(work, c.name);
  fs.mkdirSync(dir);
  const sheet = path.join(dir, 'sheet.png');
  const data = path.join(dir, 'sheet.json');
  const args = ['-o', sheet, '--data', data, ...c.args, ...inputs];
  const run = spawnSync(options.cli, args, { encoding: 'utf8' });
  if (run.status !== 0) {
    const why = run.error ? String(run.error) : `exited ${run.status ?? run.signal}: ${run.stderr.trim()}`;
    return { error: `quiltrex-cli ${args.join(' ')} ${why}` };
  }
  return { data };
}

// What the frame data must say beyond the rectangles, checked here rather than
// in an engine: the sheet's size, each frame's duration, and in the rows
// layout one row per animation (a single row without animations), each
// animation's frames left to right from the first column.
function dataFailures(c, p, json) {
  const failures = [];
  const entries = Array.isArray(json.frames) ? json.frames : p.frames.map((f) => json.frames[f.name]);
  if (c.size && (json.meta.size.w !== c.size[0] || json.meta.size.h !== c.size[1])) {
    failures.push(`meta.size is ${json.meta.size.w}x${json.meta.size.h}, expected ${c.size[0]}x${c.size[1]}`);
  }
  p.frames.forEach((f, i) => {
    const got = entries[i]?.duration;
    if (got !== f.duration) failures.push(`frame ${f.name}: duration ${JSON.stringify(got)}, expected ${f.duration}`);
  });
  if (c.args.includes('rows') && entries.every((e) => e?.frame)) {
    const rows = p.animations ? p.animations.map((a) => a.frames) : [p.frames.map((_, i) => i)];
    const left = entries[rows[0][0]].frame.x;
    let above = -1;
    let step = null;
    for (const [r, row] of rows.entries()) {
      const rects = row.map((i) => entries[i].frame);
      let wrong = rects[0].x !== left || rects[0].y <= above || rects.some((rect) => rect.y !== rects[0].y);
      for (let i = 1; i < rects.length; ++i) {
        const d = rects[i].x - rects[i - 1].x;
        if (d <= 0 || (step !== null && d !== step)) wrong = true;
        step = d;
      }
      if (wrong) failures.push(`rows layout: row ${r} is not a row of its own below the last, left to right from the first column`);
      above = rects[0].y;
    }
  }
  return failures;
}

const files = new Map([
  ['/page.html', path.join(here, 'page.html')],
  ['/check.js', path.join(here, 'check.js')],
  ['/page4.html', path.join(here, 'page4.html')],
  ['/lib/phaser.min.js', path.join(here, 'node_modules/phaser/dist/phaser.min.js')],
  ['/lib/phaser4.min.js', path.join(here, 'node_modules/phaser4/dist/phaser.min.js')],
  ['/lib/pixi.min.js', path.join(here, 'node_modules/pixi.js/dist/pixi.min.js')],
  ['/lib/pixi.min.mjs', path.join(here, 'node_modules/pixi.js/dist/pixi.min.mjs')],
]);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
                '.png': 'image/png' };

// Serves the page, the two engines and, under /work/, the work folder.
const server = http.createServer((request, response) => {
  const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  let file = files.get(urlPath);
  if (!file && urlPath.startsWith('/work/')) {
    const candidate = path.resolve(work, '.' + urlPath.slice('/work'.length));
    if (candidate.startsWith(work + path.sep)) file = candidate;
  }
  fs.readFile(file ?? '', (error, body) => {
    if (error) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
                              'Cache-Control': 'no-store' });
    response.end(body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.QUILTREX_CHROMIUM || '/usr/bin/chromium',
  args: [
    // Chromium's sandbox will not start as root, and CI runs as root; the
    // browser loads only our own pages from the loopback server.
    '--no-sandbox',
    // No GPU here: WebGL runs on the software rasteriser.
    '--enable-unsafe-swiftshader',
    // The machine has no network beyond loopback: no background fetching.
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-quic',
  ],
});

// Runs checkCase (or another check) in the page; a case that hangs (an engine that never reports
// its load) fails after a minute instead of holding up the whole run.
async function check(page, engine, request, what = 'checkCase') {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve([`${engine}: no answer from the page within 60 s`]), 60000);
  });
  try {
    return await Promise.race([page.evaluate(([f, e, s]) => window[f](e, s), [what, engine, request]), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// The size of each page of the frame data work/FOLDER/FILE, by the URL of
// its image, as that data says: one page, the pages of a multiatlas file, or
// those of the data files its meta.related_multi_packs names.
function pageSizesOf(folder, file) {
  const dataUrl = `${origin}/work/${folder}/${file}`;
  const json = JSON.parse(fs.readFileSync(path.join(work, folder, file), 'utf8'));
  const sizes = {};
  for (const t of json.textures ?? [{ image: json.meta.image, size: json.meta.size }]) {
    sizes[new URL(t.image, dataUrl).href] = [t.size.w, t.size.h];
  }
  for (const related of json.meta?.related_multi_packs ?? []) {
    const other = JSON.parse(fs.readFileSync(path.join(work, folder, related), 'utf8'));
    sizes[new URL(other.meta.image, dataUrl).href] = [other.meta.size.w, other.meta.size.h];
  }
  return sizes;
}

// What checkCase in the page needs for the frame data work/FOLDER/FILE, with
// `more` of the case's own (loader, bleed, anyOrder).
function checkRequest(folder, file, p, extrude, spacing, phaserAnimations, more = {}) {
  return {
    id: `${folder}/${file}`,
    dataUrl: `${origin}/work/${folder}/${file}`,
    pageSizes: pageSizesOf(folder, file),
    extrude,
    spacing,
    frames: p.frames,
    animations: p.animations,
    phaserAnimations,
    ...more,
  };
}

// The engines that read a case's frame data. PixiJS names the entries of the
// array form by their index: it reads that form only when the names are the
// indices. Phaser reads several pages as one multiatlas file, PixiJS through
// meta.related_multi_packs.
function enginesFor(json) {
  if (json.textures) return ['phaser', 'phaser4'];
  if (json.meta?.related_multi_packs) return ['pixi'];
  const indexNames = Array.isArray(json.frames) && json.frames.every((f, i) => f.filename === String(i));
  return Array.isArray(json.frames) && !indexNames ? ['phaser', 'phaser4'] : ['phaser', 'phaser4', 'pixi'];
}

let passed = 0;
let failed = 0;
const report = (ok, line, details = []) => {
  if (ok) ++passed;
  else ++failed;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${line}`);
  for (const d of details) console.log(`       ${d}`);
};

// A copy of a case's frame data broken by change() as work/CASE/NAME, and the
// request to check it.
const requests = new Map();
function brokenCopy(of, name, change) {
  const json = JSON.parse(fs.readFileSync(path.join(work, of, 'sheet.json'), 'utf8'));
  change(json);
  fs.writeFileSync(path.join(work, of, name), JSON.stringify(json));
  return { json, request: { ...requests.get(of), id: `${of}/${name}`, dataUrl: `${origin}/work/${of}/${name}` } };
}

try {
  // Phaser 3 and PixiJS share a page; Phaser 4, the global Phaser too, has its own.
  const page = await browser.newPage();
  const page4 = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page4.on('pageerror', (e) => pageErrors.push(`phaser4 page: ${e}`));
  await page.goto(`${origin}/page.html`);
  await page4.goto(`${origin}/page4.html`);
  const pageOf = (engine) => (engine === 'phaser4' ? page4 : page);

  const decoded = await page.evaluate((url) => decodeExactly(url), `${origin}/work/calibration.png`);
  const calibrated = decoded.width === calibration.width && decoded.height === calibration.height &&
                     decoded.data.every((v, i) => v === calibration.rgba[i]);
  report(calibrated, 'exact decoding of a PNG in this Chromium',
         calibrated ? [] : ['the page does not read PNG bytes back unchanged; no pixel check below can be trusted']);

  for (const c of [...cases, ...animationCases]) {
    if (options.only && !c.name.includes(options.only)) continue;
    const p = plan(c);
    const glued = glue(c, p.args);
    if (glued.error) {
      report(false, `${c.name}: glue`, [glued.error]);
      continue;
    }
    const json = JSON.parse(fs.readFileSync(glued.data, 'utf8'));
    const option = (flag) => {
      const i = c.args.indexOf(flag);
      return i < 0 ? 0 : Number(c.args[i + 1]);
    };
    const phaserAnimations = p.animations !== null && defaultNames(c);
    const request = checkRequest(c.name, 'sheet.json', p, option('--extrude'), option('--spacing'), phaserAnimations);
    requests.set(c.name, request);
    const data = dataFailures(c, p, json);
    if (json.meta.format !== 'RGBA8888') data.push(`meta.format is ${json.meta.format}, expected RGBA8888`);
    report(data.length === 0, `data ${c.name}`, data);
    for (const engine of enginesFor(json)) {
      const failures = await check(pageOf(engine), engine, request);
      let what = `${p.frames.length} frames, ${json.meta.size.w}x${json.meta.size.h}`;
      if (p.animations) {
        const played = engine === 'pixi' || phaserAnimations;
        what += played ? `, animations ${p.animations.map((a) => a.name).join(' ')}`
                       : ', frames; createFromAseprite cannot use their names';
        if (engine === 'pixi') what += ', no durations in PixiJS';
      }
      report(failures.length === 0, `${engine} ${c.name} (${what})`, failures);
    }
  }
  if (!options.only || 'readme'.includes(options.only)) {
    const example = readmeExample();
    const written = example.error ? example : readmePages(example);
    if (written.error) {
      report(false, `readme: ${readmeHeading}`, [written.error]);
    } else {
      const p = plan(readmeExpected);
      // --data names the frame data; without it, animations write it beside
      // the sheet, the sheet's extension replaced by .json.
      const given = example.args.indexOf('--data');
      const output = example.args[Math.max(example.args.indexOf('-o'), example.args.indexOf('--output')) + 1];
      const data = given >= 0 ? example.args[given + 1] : output.replace(/(\.[^./]*)?$/, '.json');
      const json = JSON.parse(fs.readFileSync(path.join(work, 'readme', data), 'utf8'));
      const request = { ...checkRequest('readme', data, p, 0, 0, true), playing: readmeExpected.playing };
      for (const engine of ['phaser', 'pixi']) {
        const readmePage = await browser.newPage();
        const errors = [];
        readmePage.on('pageerror', (e) => errors.push(`${engine}: README code: ${e}`));
        await readmePage.goto(`${origin}/work/readme/${engine}.html`);
        const failures = await check(readmePage, engine, request, 'checkReadme');
        await readmePage.close();
        report(failures.length === 0 && errors.length === 0,
               `${engine} readme: the code of "${readmeHeading}" plays ${readmeExpected.playing}`, [...errors, ...failures]);
      }
    }
  }
  for (const [n, control] of controls.entries()) {
    if (!requests.has(control.of)) continue;
    const { json, request } = brokenCopy(control.of, `broken-${n}.json`, (json) => {
      const rects = Object.fromEntries(Array.isArray(json.frames) ? json.frames.map((f) => [f.filename, f.frame])
                                                                 : Object.entries(json.frames).map(([k, f]) => [k, f.frame]));
      control.change(rects);
    });
    for (const engine of enginesFor(json)) {
      const failures = await check(pageOf(engine), engine, request);
      const strays = failures.filter((f) => !control.frames.some((frame) => f.includes(`frame ${frame} `)));
      const ok = failures.length > 0 && strays.length === 0;
      report(ok, `${engine} control ${control.of}, ${control.what}: ${ok ? 'caught' : 'not caught as expected'}`,
             ok ? [failures[0]] : failures.length ? strays : ['no failure reported']);
    }
  }
  for (const [n, control] of animationControls.entries()) {
    if (!requests.has(control.of)) continue;
    const { request } = brokenCopy(control.of, `broken-animations-${n}.json`, control.change);
    for (const engine of control.engines) {
      const failures = await check(pageOf(engine), engine, request);
      const strays = failures.filter((f) => !f.startsWith(`${engine}: ${control.about}:`));
      const ok = failures.length > 0 && strays.length === 0;
      report(ok, `${engine} control ${control.of}, ${control.what}: ${ok ? 'caught' : 'not caught as expected'}`,
             ok ? [failures[0]] : failures.length ? strays : ['no failure reported']);
    }
  }
  if (pageErrors.length) report(false, 'page errors', pageErrors);
} finally {
  await browser.close();
  server.close();
  if (!options.work) fs.rmSync(work, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
