#!/usr/bin/env node
// Spine / libGDX atlas check: packs real art (tests/engines/fixtures: the
// Kenney adventurer, the burpman animation) and two hand-built frames (one
// fully transparent, one of a lone opaque pixel) into RGBA PNG pages with a
// libGDX / Spine texture atlas beside them, parses each atlas with
// spine-core's TextureAtlas (the Spine runtimes' own reader) and checks
// every region against the frame it comes from:
//   - one region per frame: an animation's frames named after it with index
//     0, 1, ... in order, plain frames by their file names;
//   - its page's picture exists and has the page's size;
//   - the original size is the frame's size;
//   - its bounds cut out of the page, put back at its offsets (offsetY
//     counts from the frame's bottom) hold the frame's pixels exactly, and
//     every pixel of the frame outside them is fully transparent;
//   - trimmed, each edge of the bounds holds a pixel that is not fully
//     transparent (nothing left to trim), and frames with the same pixels
//     share bounds as often as counted by hand.
// Hand-broken atlases (a region moved by one pixel, two indices swapped,
// the offsets' left and bottom swapped, the original size one too large, a
// page named as another) must fail the same check. The README's command
// (where the batch command writes atlases) and spine-core code are run as
// they stand there.
//
//   node spine.mjs --cli PATH [--work DIR] [--only TEXT]
//
// The atlases are written by the batch command (--data-format spine).
// Prints a line per case and ends with
// "N passed, N failed"; exits 1 when anything failed, 2 on a usage error.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { TextureAtlas } from '@esotericsoftware/spine-core';
import { decodePng, encodePng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function usage(message) {
  console.error(`spine.mjs: ${message}\nusage: node spine.mjs --cli PATH [--work DIR] [--only TEXT]`);
  process.exit(2);
}

const options = { cli: null, work: null, only: null };
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  const value = () => process.argv[++i] ?? usage(`${arg} needs a value`);
  if (arg === '--cli') options.cli = path.resolve(value());
  else if (arg === '--work') options.work = path.resolve(value());
  else if (arg === '--only') options.only = value();
  else usage(`unknown argument '${arg}'`);
}
if (!options.cli) usage('--cli is required');


// ---- Frames --------------------------------------------------------------

const fixtures = path.join(here, 'fixtures');
const kenney = fs.readdirSync(path.join(fixtures, 'kenney')).filter((f) => f.endsWith('.png')).sort()
  .map((f) => path.join(fixtures, 'kenney', f));
const burpman = fs.readdirSync(path.join(fixtures, 'burpman')).filter((f) => f.endsWith('.png')).sort()
  .map((f) => path.join(fixtures, 'burpman', f));
const kenneyNamed = (part) => kenney.filter((f) => path.basename(f).includes(part));

const pictures = new Map();
function picture(file) {
  if (!pictures.has(file)) pictures.set(file, decodePng(fs.readFileSync(file)));
  return pictures.get(file);
}

const work = options.work ?? fs.mkdtempSync(path.join(os.tmpdir(), 'quiltrex-spine-'));

// Hand-built frames beside the real art: one fully transparent (the pack
// keeps its top-left pixel, a region of 1 x 1 with the frame's size in its
// offsets) and one whose only opaque pixel lies one column from its right
// and two rows from its bottom.
const hand = path.join(work, 'hand');
fs.mkdirSync(hand, { recursive: true });
function handFrame(name, width, height, opaque) {
  const rgba = new Uint8Array(width * height * 4);
  for (const [x, y] of opaque) rgba.set([200, 100 + x, 50 + y, 255], (y * width + x) * 4);
  const file = path.join(hand, name);
  fs.writeFileSync(file, encodePng({ width, height, rgba }));
  return file;
}
const clear = handFrame('clear.png', 5, 3, []);
const speck = handFrame('speck.png', 7, 6, [[5, 3]]);

// Each case: its frames as plain files or as animations ({name, frames}),
// the packing arguments, and what was counted by hand: pages at least
// (minPages), distinct bounds (rects) where known.
const cases = [
  { name: 'kenney-plain', frames: kenney, args: [] },
  { name: 'kenney-trim-plain', frames: kenney, args: ['--trim'] },
  // 26 frames in 16 rectangles once trimmed (fixtures/README.md).
  { name: 'burpman-trim-animation', animations: [{ name: 'burp', frames: burpman }], args: ['--trim'], rects: 16 },
  { name: 'burpman-trim-keep-duplicates', animations: [{ name: 'burp', frames: burpman }],
    args: ['--trim', '--keep-duplicates'], rects: 26 },
  { name: 'pages-trim-animations',
    animations: [{ name: 'walk', frames: kenneyNamed('walk') }, { name: 'burp', frames: burpman },
                 { name: 'climb', frames: kenneyNamed('climb') }],
    args: ['--trim', '--max-size', '256'], minPages: 2 },
  { name: 'burpman-trim-padding', animations: [{ name: 'burp', frames: burpman }],
    args: ['--trim', '--spacing', '2', '--border', '3', '--extrude', '1'], rects: 16 },
  { name: 'pages-trim-padding', animations: [{ name: 'walk', frames: kenneyNamed('walk') }],
    args: ['--trim', '--max-size', '160', '--border', '2', '--extrude', '2'], minPages: 2 },
  { name: 'hand-trim-plain', frames: [clear, speck, kenney[0]], args: ['--trim'] },
  { name: 'hand-trim-animation', animations: [{ name: 'blink', frames: [speck, clear, speck] }], args: ['--trim'],
    rects: 2 },
  { name: 'pages-plain', frames: [...kenney, ...burpman.slice(0, 6)], args: ['--max-size', '200'], minPages: 3 },
];

// The frames of a case in order: {file, name, index (null for a plain frame)}.
function framesOf(c) {
  if (c.frames) return c.frames.map((file) => ({ file, name: path.basename(file), index: null }));
  return c.animations.flatMap((a) => a.frames.map((file, index) => ({ file, name: a.name, index })));
}

function inputArgs(c) {
  if (c.frames) return c.frames;
  return c.animations.flatMap((a) => ['--animation', a.name, ...a.frames]);
}

// Writes the case's pages and atlas into dir; returns the atlas's path.
function write(c, dir, base = 'sheet') {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const atlas = path.join(dir, `${base}.atlas`);
  const pages = path.join(dir, `${base}-{n}.png`);
  const run = spawnSync(options.cli, ['-o', pages, '--data', atlas, '--data-format', 'spine', '--layout', 'pack',
                                      ...c.args, ...inputArgs(c)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`writing failed (${run.status}): ${run.stderr}`);
  return atlas;
}

// ---- The check -------------------------------------------------------------

// What is wrong with the atlas text for case c, its pages in dir, as
// spine-core reads it: a list of failures, empty when none.
function check(c, text, dir) {
  const failures = [];
  let atlas;
  try {
    atlas = new TextureAtlas(text);
  } catch (error) {
    return [`spine-core refused the atlas: ${error.message}`];
  }
  const frames = framesOf(c);
  if (atlas.regions.length !== frames.length)
    failures.push(`${atlas.regions.length} regions for ${frames.length} frames`);
  if (c.minPages && atlas.pages.length < c.minPages)
    failures.push(`${atlas.pages.length} pages, expected at least ${c.minPages}`);
  if (new Set(atlas.pages.map((p) => p.name)).size !== atlas.pages.length) failures.push('two pages of one picture');

  const pages = new Map();
  for (const page of atlas.pages) {
    const file = path.join(dir, page.name);
    if (!fs.existsSync(file)) {
      failures.push(`page ${page.name}: no such picture`);
      continue;
    }
    const png = decodePng(fs.readFileSync(file));
    if (png.width !== page.width || png.height !== page.height)
      failures.push(`page ${page.name}: size ${page.width}x${page.height}, the picture is ${png.width}x${png.height}`);
    pages.set(page, png);
  }

  // Each frame's region: by name, and for an animation by index.
  const used = new Set();
  const trimmed = c.args.includes('--trim');
  for (const [k, frame] of frames.entries()) {
    const what = `frame ${k} (${path.basename(frame.file)} as ${frame.name}${frame.index === null ? '' : ` ${frame.index}`})`;
    const matching = atlas.regions.filter((r) => r.name === frame.name
                                               && (frame.index === null || r.index === frame.index));
    if (matching.length !== 1) {
      failures.push(`${what}: ${matching.length} regions`);
      continue;
    }
    const region = matching[0];
    used.add(region);
    const source = picture(frame.file);
    if (region.originalWidth !== source.width || region.originalHeight !== source.height) {
      failures.push(`${what}: original size ${region.originalWidth}x${region.originalHeight}, `
                    + `the frame is ${source.width}x${source.height}`);
      continue;
    }
    if (region.degrees !== 0) failures.push(`${what}: rotated`);
    const page = pages.get(region.page);
    if (!page) continue;
    const { x, y, width, height, offsetX, offsetY } = region;
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > page.width || y + height > page.height) {
      failures.push(`${what}: bounds ${x},${y} ${width}x${height} off the page`);
      continue;
    }
    // The region's top-left pixel in the frame, from the frame's top left.
    const left = offsetX;
    const top = source.height - offsetY - height;
    if (left < 0 || top < 0 || left + width > source.width || top + height > source.height) {
      failures.push(`${what}: offsets ${offsetX},${offsetY} put ${width}x${height} outside the frame`);
      continue;
    }
    const differs = firstDifference(source, page, { x, y, width, height, left, top });
    if (differs) failures.push(`${what}: ${differs}`);
    if (trimmed && !tight(source, { width, height, left, top }))
      failures.push(`${what}: bounds ${width}x${height} at ${left},${top} could be trimmed further`);
    if (!trimmed && (width !== source.width || height !== source.height))
      failures.push(`${what}: trimmed to ${width}x${height} without --trim`);
  }
  const stray = atlas.regions.filter((r) => !used.has(r));
  if (stray.length) failures.push(`regions of no frame: ${stray.map((r) => `${r.name} ${r.index}`).join(', ')}`);
  if (c.rects !== undefined) {
    const rects = new Set(atlas.regions.map((r) => `${r.page.name} ${r.x},${r.y},${r.width},${r.height}`)).size;
    if (rects !== c.rects) failures.push(`${rects} distinct bounds, expected ${c.rects}`);
  }
  return failures;
}

const pixel = (png, x, y) => {
  const at = (y * png.width + x) * 4;
  return Array.from(png.rgba.slice(at, at + 4));
};

// The first pixel where the frame differs from the page cut by the region
// put back at its place; the pixels outside it must be fully transparent.
function firstDifference(source, page, r) {
  for (let fy = 0; fy < source.height; ++fy) {
    for (let fx = 0; fx < source.width; ++fx) {
      const want = pixel(source, fx, fy);
      const inside = fx >= r.left && fx < r.left + r.width && fy >= r.top && fy < r.top + r.height;
      if (!inside) {
        if (want[3] !== 0) return `pixel ${fx},${fy} (alpha ${want[3]}) lies outside the region`;
        continue;
      }
      const got = pixel(page, r.x + fx - r.left, r.y + fy - r.top);
      if (got.some((v, i) => v !== want[i])) return `pixel ${fx},${fy} is ${got}, the frame has ${want}`;
    }
  }
  return null;
}

// Whether every edge of the kept rectangle holds a pixel that is not fully
// transparent; a fully transparent frame keeps its top-left pixel alone.
function tight(source, r) {
  const alpha = (fx, fy) => pixel(source, fx, fy)[3];
  let any = false;
  for (let fy = 0; fy < source.height && !any; ++fy)
    for (let fx = 0; fx < source.width && !any; ++fx) any = alpha(fx, fy) !== 0;
  if (!any) return r.left === 0 && r.top === 0 && r.width === 1 && r.height === 1;
  const row = (fy) => Array.from({ length: r.width }, (_, i) => alpha(r.left + i, fy)).some((a) => a !== 0);
  const column = (fx) => Array.from({ length: r.height }, (_, i) => alpha(fx, r.top + i)).some((a) => a !== 0);
  return row(r.top) && row(r.top + r.height - 1) && column(r.left) && column(r.left + r.width - 1);
}

// ---- Hand-broken atlases ------------------------------------------------------

// Each turns an atlas's lines into a broken one; null when the atlas has
// nothing it applies to.
const breakages = [
  { what: 'a region moved one pixel right', apply: (lines) => editFirst(lines, /^\tbounds: (\d+), (.*)$/,
    (m) => `\tbounds: ${Number(m[1]) + 1}, ${m[2]}`) },
  { what: 'a region one pixel narrower', apply: (lines) => editFirst(lines, /^\tbounds: (\d+), (\d+), (\d+), (\d+)$/,
    (m) => `\tbounds: ${m[1]}, ${m[2]}, ${Number(m[3]) - 1}, ${m[4]}`) },
  { what: 'the offsets\' left and bottom swapped', apply: (lines) => editFirst(lines,
    /^\toffsets: (\d+), (\d+), (\d+), (\d+)$/, (m) => (m[1] === m[2] ? null : `\toffsets: ${m[2]}, ${m[1]}, ${m[3]}, ${m[4]}`)) },
  { what: 'the bottom offset counted from the top', apply: (lines) => editFirst(lines,
    /^\toffsets: (\d+), (\d+), (\d+), (\d+)$/, (m, k) => {
      const height = Number(lines[k - 1].split(', ')[3]);
      const top = Number(m[4]) - Number(m[2]) - height;
      return top === Number(m[2]) ? null : `\toffsets: ${m[1]}, ${top}, ${m[3]}, ${m[4]}`;
    }) },
  { what: 'the original size one too wide', apply: (lines) => editFirst(lines,
    /^\toffsets: (\d+), (\d+), (\d+), (\d+)$/, (m) => `\toffsets: ${m[1]}, ${m[2]}, ${Number(m[3]) + 1}, ${m[4]}`) },
  { what: 'two indices swapped', apply: (lines) => {
    const first = lines.indexOf('\tindex: 0');
    const second = lines.indexOf('\tindex: 1');
    if (first < 0 || second < 0) return null;
    const out = [...lines];
    out[first] = '\tindex: 1';
    out[second] = '\tindex: 0';
    return out;
  } },
  { what: 'an index one too large', apply: (lines) => editFirst(lines, /^\tindex: (\d+)$/,
    (m) => `\tindex: ${Number(m[1]) + 1}`) },
  { what: 'two plain frames\' names swapped', apply: (lines) => {
    const names = lines.map((l, k) => ({ l, k })).filter(({ l, k }) => k > 0 && /\.png$/.test(l)
      && lines[k + 1]?.startsWith('\tbounds:'));
    if (names.length < 2) return null;
    const out = [...lines];
    out[names[0].k] = names[1].l;
    out[names[1].k] = names[0].l;
    return out;
  } },
  { what: 'the second page named as the first', apply: (lines) => {
    const pageLines = lines.map((l, k) => k).filter((k) => lines[k + 1]?.startsWith('\tsize:'));
    if (pageLines.length < 2) return null;
    const out = [...lines];
    out[pageLines[1]] = lines[pageLines[0]];
    return out;
  } },
];

function editFirst(lines, pattern, edit) {
  for (const [k, line] of lines.entries()) {
    const m = line.match(pattern);
    if (!m) continue;
    const edited = edit(m, k);
    if (edited === null) continue;
    const out = [...lines];
    out[k] = edited;
    return out;
  }
  return null;
}

// ---- Run --------------------------------------------------------------------

let passed = 0;
let failed = 0;
let caught = 0;
for (const c of cases) {
  if (options.only && !c.name.includes(options.only)) continue;
  const dir = path.join(work, c.name);
  let failures;
  let text = '';
  try {
    const atlas = write(c, dir);
    text = fs.readFileSync(atlas, 'utf8');
    failures = check(c, text, dir);
  } catch (error) {
    failures = [error.stack ?? String(error)];
  }
  if (failures.length === 0 && !text.startsWith('quiltrex-fingerprint: '))
    failures.push('the first line is no fingerprint: spine-core was not shown one');
  const regions = failures.length === 0 ? new TextureAtlas(text).regions.length : 0;
  const pageCount = failures.length === 0 ? new TextureAtlas(text).pages.length : 0;
  // Every breakage that applies must be caught.
  const lines = text.split('\n');
  const missed = [];
  let applied = 0;
  if (failures.length === 0) {
    for (const b of breakages) {
      const broken = b.apply(lines);
      if (!broken) continue;
      ++applied;
      if (check(c, broken.join('\n'), dir).length === 0) missed.push(b.what);
      else ++caught;
    }
  }
  for (const what of missed) failures.push(`not caught: ${what}`);
  if (failures.length === 0) {
    ++passed;
    console.log(`ok   ${c.name}: ${regions} regions on ${pageCount} page(s), ${applied} breakages caught`);
  } else {
    ++failed;
    console.log(`FAIL ${c.name}`);
    for (const f of failures.slice(0, 20)) console.log(`     ${f}`);
  }
}
// The README's spine-core code, run as it stands there on the atlas of its
// example: the Kenney adventurer's walk, trimmed, in hero.atlas.
if (!options.only || 'readme'.includes(options.only)) {
  const failures = [];
  try {
    const readme = fs.readFileSync(path.join(here, '..', '..', 'README.md'), 'utf8');
    const section = readme.slice(readme.indexOf('### libGDX and Spine atlases'));
    const code = section.match(/```js\n([\s\S]*?)```/)[1];
    const body = code.split('\n').filter((line) => !line.startsWith('import ')).join('\n');
    const dir = path.join(work, 'readme');
    // The README's command as it stands, on the Kenney frames in art/.
    const command = section.match(/```sh\n([\s\S]*?)```/)[1].replace(/\\\n/g, ' ').trim();
    if (!command.startsWith('quiltrex-cli ')) throw new Error(`the README's command is not quiltrex-cli's: ${command}`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.cpSync(path.join(fixtures, 'kenney'), path.join(dir, 'art'), { recursive: true });
    const run = spawnSync('bash', ['-c', `"$QUILTREX_CLI" ${command.slice('quiltrex-cli '.length)}`],
                          { cwd: dir, encoding: 'utf8', env: { ...process.env, QUILTREX_CLI: options.cli } });
    if (run.status !== 0) throw new Error(`the README's command failed (${run.status}): ${run.stderr}`);
    const cwd = process.cwd();
    process.chdir(dir);
    let walk;
    try {
      ({ walk } = new Function('TextureAtlas', 'fs', `${body}\nreturn { atlas, walk };`)(TextureAtlas, fs));
    } finally {
      process.chdir(cwd);
    }
    const names = kenneyNamed('walk');
    if (walk.length !== names.length) failures.push(`walk has ${walk.length} regions, not ${names.length}`);
    const c = { animations: [{ name: 'walk', frames: names }], args: ['--trim'] };
    failures.push(...check(c, fs.readFileSync(path.join(dir, 'hero.atlas'), 'utf8'), dir));
    walk.forEach((r, i) => { if (r.index !== i) failures.push(`walk's region ${i} has index ${r.index}`); });
  } catch (error) {
    failures.push(error.stack ?? String(error));
  }
  if (failures.length === 0) {
    ++passed;
    console.log('ok   readme: the README\'s spine-core code finds walk\'s 8 regions in order');
  } else {
    ++failed;
    console.log('FAIL readme');
    for (const f of failures.slice(0, 20)) console.log(`     ${f}`);
  }
}

if (!options.work) fs.rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed (${caught} hand-broken atlases caught)`);
process.exit(failed ? 1 : 0);
