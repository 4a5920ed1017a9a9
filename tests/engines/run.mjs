#!/usr/bin/env node
// Engine test: glues hand-built frames (and, packed, the fixture frames of
// real art) with quiltrex-cli for a table of cases, loads each sheet and its
// frame data into Phaser 3, Phaser 4 and PixiJS 8 in headless Chromium, and
// checks that every frame the engine cuts out holds exactly the source
// frame's pixels, and is drawn so at its source size, trim offsets applied
// (see check.js for how they are read back). Frame data with frame tags on
// one page goes to KAPLAY and Excalibur too, which draw a frame as its kept
// pixels alone (see aseprite-check.js). Sheets glued from folders of
// frames with --animation are played too: every frame of every animation each
// engine builds must be the right one, and in Phaser last as long as its
// timing says.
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
import { asepriteReadmeExample, asepriteReadmeHeading, writeAsepriteReadmePages } from './aseprite-readme.mjs';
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

// ---- Packed sheets ------------------------------------------------------

// Hand-built frames of mixed sizes for the packed layout. Each is a field of
// fully transparent pixels (of a colour of their own, not black) holding a box
// of visible pixels drawn from `look`: distinct colours, opaque corners (so the
// box is exactly what trimming keeps), and inside it alpha from 0 to 255.
// `dots` are single pixels [x, y, alpha] outside the box. `kept` is the
// rectangle [x, y, w, h] that --trim must keep, worked out by hand;
// `keptAt2` the one for --trim-threshold 2 where it differs.
const packFrames = [
  { name: 'p-plain.png', size: [6, 4], look: 1, box: [0, 0, 6, 4], kept: [0, 0, 6, 4] },
  { name: 'p-wide.png', size: [13, 3], look: 2, box: [0, 0, 13, 3], kept: [0, 0, 13, 3] },
  { name: 'p-tall.png', size: [3, 11], look: 4, box: [0, 0, 3, 11], kept: [0, 0, 3, 11] },
  { name: 'p-left.png', size: [10, 6], look: 5, box: [4, 0, 6, 6], kept: [4, 0, 6, 6] },
  { name: 'p-top.png', size: [7, 9], look: 6, box: [0, 5, 7, 4], kept: [0, 5, 7, 4] },
  { name: 'p-right.png', size: [9, 5], look: 7, box: [0, 0, 5, 5], kept: [0, 0, 5, 5] },
  { name: 'p-bottom.png', size: [5, 8], look: 8, box: [0, 0, 5, 3], kept: [0, 0, 5, 3] },
  { name: 'p-around.png', size: [12, 10], look: 3, box: [3, 2, 5, 5], kept: [3, 2, 5, 5] },
  // Fully transparent, and transparent black, so that whichever transparent
  // pixel stands for it holds the same bytes.
  { name: 'p-empty.png', size: [5, 5], look: 9, box: null, field: [0, 0, 0], kept: [0, 0, 1, 1] },
  { name: 'p-island.png', size: [16, 12], look: 10, box: [2, 2, 4, 4], dots: [[14, 10, 255]], kept: [2, 2, 13, 9] },
  { name: 'p-faint.png', size: [8, 8], look: 11, box: [2, 2, 4, 4], dots: [[0, 0, 1], [7, 6, 2]],
    kept: [0, 0, 8, 7], keptAt2: [2, 2, 4, 4] },
  // p-around's bytes again: one rectangle for both, trimmed or not.
  { name: 'p-same.png', size: [12, 10], look: 3, box: [3, 2, 5, 5], kept: [3, 2, 5, 5] },
  // p-around's box in another field: the same kept pixels once trimmed.
  { name: 'p-moved.png', size: [9, 9], look: 3, box: [1, 3, 5, 5], field: [1, 2, 3], kept: [1, 3, 5, 5] },
  // p-around but for the colour of one fully transparent pixel in the box:
  // not the same bytes, so not the same rectangle.
  { name: 'p-ghost.png', size: [12, 10], look: 3, box: [3, 2, 5, 5], ghost: [4, 3], kept: [3, 2, 5, 5] },
];
// How many rectangles the frames above need: p-same shares p-around's; once
// trimmed p-moved does too.
const packRects = { whole: 13, trimmed: 12, all: 14 };

// Ten 10 x 10 frames, none alike, no margins: at most nine fit on a 32 x 32
// page, so --max-size 32 needs two pages.
const manyFrames = Array.from({ length: 10 }, (_, k) => ({ name: `m${k}.png`, size: [10, 10], look: 20 + k,
                                                          box: [0, 0, 10, 10], kept: [0, 0, 10, 10] }));

// Alpha and colour of the box pixel (x, y) of look n.
const boxAlphas = [255, 200, 0, 128, 1, 254, 77, 0, 33, 160];
function drawPackFrame({ size: [w, h], look, box, dots = [], field = [look * 9 % 256, 77, 99], ghost }) {
  const rgba = [];
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const inBox = box && x >= box[0] && y >= box[1] && x < box[0] + box[2] && y < box[1] + box[3];
      if (!inBox) {
        rgba.push(...field, 0);
        continue;
      }
      const bx = x - box[0];
      const by = y - box[1];
      const corner = (bx === 0 || bx === box[2] - 1) && (by === 0 || by === box[3] - 1);
      const alpha = corner ? 255 : boxAlphas[(bx + 3 * by + look) % boxAlphas.length];
      const pixel = [(look * 37 + bx * 11) % 256, (200 - by * 13) & 255, (look * 5 + bx * 3 + by * 17) % 256, alpha];
      if (ghost && x === ghost[0] && y === ghost[1]) pixel.splice(0, 4, 1, 2, 3, 0);
      rgba.push(...pixel);
    }
  }
  for (const [x, y, alpha] of dots) rgba.splice((y * w + x) * 4, 4, 250, 40, 90, alpha);
  return { width: w, height: h, rgba };
}
// p-ghost's changed pixel must be a transparent one of p-around's box.
{
  const around = drawPackFrame(packFrames.find((f) => f.name === 'p-around.png'));
  if (around.rgba[(3 * 12 + 4) * 4 + 3] !== 0) throw new Error('p-ghost: its pixel is not transparent in p-around');
}

// Two 12 x 12 frames for --bleed: an opaque disc of one colour in the middle,
// fully transparent black around it.
const bleedFrames = [['dot-a.png', [240, 180, 40]], ['dot-b.png', [40, 200, 230]]].map(([name, colour]) => {
  const rgba = [];
  for (let y = 0; y < 12; ++y) {
    for (let x = 0; x < 12; ++x) {
      const inside = (x - 5.5) ** 2 + (y - 5.5) ** 2 <= 3.6 ** 2;
      rgba.push(...(inside ? [...colour, 255] : [0, 0, 0, 0]));
    }
  }
  return { name, width: 12, height: 12, rgba, size: [12, 12], kept: [0, 0, 12, 12] };
});

// The fixture frames of real art (tests/engines/fixtures, see its README),
// by file name; what trimming keeps of them is not written down here: the
// engines' drawing of each frame at its source size stands for it.
const fixtureDir = path.join(here, 'fixtures');
const burpmanFrames = fs.readdirSync(path.join(fixtureDir, 'burpman')).filter((f) => f.endsWith('.png')).sort()
  .map((f) => `burpman/${f}`);
const kenney = (name) => `kenney/maleAdventurer_${name}.png`;
const kenneyWalk = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => kenney(`walk${k}`));

// Each packed case glues `frames` (a set above, or fixture files) with
// --layout pack and its options, into `output` with its frame data in `data`
// (each with {n} for several pages; default sheet.png and sheet.json).
// `animations` [{name, frames: [indices], ms}] are glued with --animation and
// played (their frames must then be named by index: Phaser's
// createFromAseprite finds them so). What must come out, by hand: `rects`, the
// number of rectangles the frames take on the pages; `pages`, how many.
// `threshold` is the --trim-threshold given. PixiJS reads several pages in
// hash form through meta.related_multi_packs; Phaser the multiatlas form.
const trim = ['--layout', 'pack', '--trim'];
const packCases = [
  { name: 'pack', frames: packFrames, args: ['--layout', 'pack'], rects: packRects.whole, pages: 1 },
  { name: 'pack-trim', frames: packFrames, args: trim, rects: packRects.trimmed, pages: 1 },
  { name: 'pack-trim-array', frames: packFrames, args: [...trim, '--data-format', 'array'], rects: packRects.trimmed,
    pages: 1 },
  { name: 'pack-trim-keep-duplicates', frames: packFrames, args: [...trim, '--keep-duplicates'], rects: packRects.all,
    pages: 1 },
  { name: 'pack-keep-duplicates', frames: packFrames, args: ['--layout', 'pack', '--keep-duplicates'],
    rects: packRects.all, pages: 1 },
  { name: 'pack-trim-threshold', frames: packFrames, args: [...trim, '--trim-threshold', '2'], threshold: 2,
    rects: packRects.trimmed, pages: 1 },
  { name: 'pack-trim-spacing-border-extrude', frames: packFrames,
    args: [...trim, '--spacing', '2', '--border', '1', '--extrude', '1'], rects: packRects.trimmed, pages: 1 },
  { name: 'pack-trim-extrude-2-array', frames: packFrames, args: [...trim, '--extrude', '2', '--data-format', 'array'],
    rects: packRects.trimmed, pages: 1 },
  { name: 'pack-trim-pow2', frames: packFrames, args: [...trim, '--pow2', '--spacing', '1'], rects: packRects.trimmed,
    pages: 1 },
  { name: 'pack-pages-hash', frames: manyFrames, args: ['--layout', 'pack', '--max-size', '32'],
    output: 'sheet-{n}.png', data: 'sheet-{n}.json', rects: 10, pages: 2 },
  { name: 'pack-pages-hash-animations', frames: manyFrames, args: ['--layout', 'pack', '--max-size', '32', '--fps', '20'],
    output: 'sheet-{n}.png', data: 'sheet-{n}.json', rects: 10, pages: 2,
    animations: [{ name: 'first', frames: [0, 1, 2, 3], ms: 50 }, { name: 'second', frames: [4, 5, 6, 7, 8], ms: 50 },
                 { name: 'last', frames: [9], ms: 50 }] },
  // Packed as they come, the first page would take nine frames and split
  // "second" over both pages; each animation is kept on a page of its own,
  // in whose frame data PixiJS finds it.
  { name: 'pack-pages-hash-animations-whole', frames: manyFrames,
    args: ['--layout', 'pack', '--max-size', '32', '--fps', '20'], output: 'sheet-{n}.png', data: 'sheet-{n}.json',
    rects: 10, pages: 2,
    animations: [{ name: 'first', frames: [0, 1, 2, 3, 4], ms: 50 }, { name: 'second', frames: [5, 6, 7, 8, 9], ms: 50 }] },
  // The same in the array form, for KAPLAY's page files read alone (see
  // pageAloneProbes). PixiJS names the entries of every page by their index,
  // so the pages' names clash: not read. Phaser's createFromAseprite takes a
  // frame tag's frames by their index in the page's own list, where a later
  // page does not have them: `limits` says what must come out wrong, as the
  // README says.
  { name: 'pack-pages-array-animations-whole', frames: manyFrames, engines: [],
    limits: [{ engines: ['phaser', 'phaser4'], about: 'animation second', what: "a later page's animation empty" }],
    args: ['--layout', 'pack', '--max-size', '32', '--fps', '20', '--data-format', 'array'], output: 'sheet-{n}.png',
    data: 'sheet-{n}.json', rects: 10, pages: 2,
    animations: [{ name: 'first', frames: [0, 1, 2, 3, 4], ms: 50 }, { name: 'second', frames: [5, 6, 7, 8, 9], ms: 50 }] },
  // The images in a folder of their own, beside the frame data's: the data
  // names them relative to its own folder.
  { name: 'pack-pages-hash-apart', frames: manyFrames, args: ['--layout', 'pack', '--max-size', '32'],
    output: 'images/sheet-{n}.png', data: 'data/sheet-{n}.json', image: '../images/sheet-{n}.png', rects: 10, pages: 2 },
  { name: 'pack-pages-multiatlas-apart', frames: manyFrames, args: ['--layout', 'pack', '--max-size', '32',
    '--data-format', 'multiatlas'], output: 'images/sheet-{n}.png', data: 'data/sheet.json', image: '../images/sheet-{n}.png',
    rects: 10, pages: 2 },
  { name: 'pack-pages-multiatlas', frames: manyFrames, args: ['--layout', 'pack', '--max-size', '32x32', '--data-format',
    'multiatlas'], output: 'sheet-{n}.png', rects: 10, pages: 2 },
  { name: 'pack-trim-pages-multiatlas-extrude', frames: [...packFrames, ...manyFrames],
    args: [...trim, '--max-size', '32', '--extrude', '1', '--spacing', '1', '--data-format', 'multiatlas'],
    output: 'sheet-{n}.png', rects: packRects.trimmed + 10 },
  { name: 'burpman-trim', frames: burpmanFrames, args: [...trim, '--fps', '10'], rects: 16, pages: 1,
    animations: [{ name: 'burp', frames: burpmanFrames.map((_, i) => i), ms: 100 }] },
  { name: 'burpman', frames: burpmanFrames, args: ['--layout', 'pack'], rects: 26, pages: 1 },
  { name: 'burpman-trim-keep-duplicates-array', frames: burpmanFrames,
    args: [...trim, '--keep-duplicates', '--data-format', 'array'], rects: 26, pages: 1 },
  { name: 'kenney-trim', frames: [...kenneyWalk, kenney('idle'), kenney('jump'), kenney('fall')],
    args: [...trim, '--duration', '80'], rects: 11, pages: 1,
    animations: [{ name: 'walk', frames: [0, 1, 2, 3, 4, 5, 6, 7], ms: 80 }, { name: 'idle', frames: [8], ms: 80 },
                 { name: 'air', frames: [9, 10], ms: 120, args: ['--duration', '120'] }] },
  // Pages that hold the eight walk frames (about 75 x 108 each) in two rows
  // of four, and no more: walk fills one page and climb has the next.
  { name: 'kenney-trim-pages-hash', frames: [...kenneyWalk, kenney('climb0'), kenney('climb1')],
    args: [...trim, '--max-size', '320x240', '--extrude', '1'], output: 'sheet-{n}.png', data: 'sheet-{n}.json',
    animations: [{ name: 'walk', frames: [0, 1, 2, 3, 4, 5, 6, 7], ms: 100 }, { name: 'climb', frames: [8, 9], ms: 100 }] },
  // For KAPLAY, which reads only the array form: trimmed and packed, with
  // aliases (p-same, and p-moved once trimmed) and an empty frame, in two
  // animations of their own timing; real art trimmed, and in a grid.
  { name: 'pack-trim-animations-array', frames: packFrames, args: [...trim, '--data-format', 'array'],
    rects: packRects.trimmed, pages: 1,
    animations: [{ name: 'boxes', frames: [0, 1, 2, 3, 4, 5, 6], ms: 30, args: ['--duration', '30'] },
                 { name: 'rest', frames: [7, 8, 9, 10, 11, 12, 13], ms: 125, args: ['--fps', '8'] }] },
  { name: 'burpman-trim-array', frames: burpmanFrames, args: [...trim, '--fps', '10', '--data-format', 'array'],
    rects: 16, pages: 1, animations: [{ name: 'burp', frames: burpmanFrames.map((_, i) => i), ms: 100 }] },
  { name: 'kenney-trim-array', frames: [...kenneyWalk, kenney('idle'), kenney('jump'), kenney('fall')],
    args: [...trim, '--duration', '80', '--data-format', 'array'], rects: 11, pages: 1,
    animations: [{ name: 'walk', frames: [0, 1, 2, 3, 4, 5, 6, 7], ms: 80 }, { name: 'idle', frames: [8], ms: 80 },
                 { name: 'air', frames: [9, 10], ms: 120, args: ['--duration', '120'] }] },
  { name: 'kenney-rows-array', frames: [...kenneyWalk, kenney('idle'), kenney('jump'), kenney('fall')],
    args: ['--layout', 'rows', '--fps', '12', '--data-format', 'array'], rects: 11, pages: 1,
    animations: [{ name: 'walk', frames: [0, 1, 2, 3, 4, 5, 6, 7], ms: 83 }, { name: 'idle', frames: [8], ms: 83 },
                 { name: 'air', frames: [9, 10], ms: 150, args: ['--duration', '150'] }] },
  { name: 'bleed', frames: bleedFrames, args: ['--bleed'], rects: 2, pages: 1, bleed: true, probe: 'bled' },
  { name: 'bleed-control', frames: bleedFrames, args: [], rects: 2, pages: 1, probe: 'dark' },
  { name: 'pack-bleed', frames: packFrames, args: [...trim, '--bleed', '--spacing', '1'], rects: packRects.trimmed,
    pages: 1, bleed: true },
];

// Frame data broken by hand, from a copy of a packed case's: each must fail in
// every engine that reads it, about the frames named only (any failure when
// `frames` is null). The copies are checked for their frames alone.
const packControls = [
  { of: 'pack-trim', what: "p-left.png's trim offset 1 pixel off", frames: ['p-left.png'],
    change: (json) => { json.frames['p-left.png'].spriteSourceSize.x -= 1; } },
  { of: 'pack-trim-array', what: "p-top.png's trim offset 1 pixel off", frames: ['p-top.png'],
    change: (json) => { json.frames.find((f) => f.filename === 'p-top.png').spriteSourceSize.y += 1; } },
  { of: 'pack-trim', what: "p-right.png's sourceSize 1 pixel wider", frames: ['p-right.png'],
    change: (json) => { json.frames['p-right.png'].sourceSize.w += 1; } },
  { of: 'burpman-trim', what: 'frame 1, an alias of frame 0, swapped with frame 2', frames: ['1', '2'],
    change: (json) => { [json.frames['1'].frame, json.frames['2'].frame] = [json.frames['2'].frame, json.frames['1'].frame]; } },
  { of: 'pack-trim', what: 'p-same.png, an alias of p-around.png, swapped with p-ghost.png', frames: ['p-same.png', 'p-ghost.png'],
    change: (json) => {
      const f = json.frames;
      [f['p-same.png'].frame, f['p-ghost.png'].frame] = [f['p-ghost.png'].frame, f['p-same.png'].frame];
    } },
  { of: 'pack-pages-multiatlas', what: "the second page's image named as the first's", frames: null,
    change: (json) => { json.textures[1].image = json.textures[0].image; } },
  { of: 'pack-pages-hash', what: "the first page's image named as the second's", frames: null,
    change: (json, read) => { json.meta.image = read(json.meta.related_multi_packs[0]).meta.image; } },
];

// Frame data broken by hand, from a copy of a case's, for KAPLAY and
// Excalibur: each must fail in the engines in `fail`, with every failure
// about what `about` names, and pass in those in `ignore`, which do not
// read what was changed (what the README says they cannot carry).
const frameAbout = (...names) => (f) => names.some((n) => f.includes(`frame ${n} `));
const asepriteControls = [
  { of: 'pack-trim-animations-array', what: "frame 3's rectangle 1 pixel right", fail: ['kaplay', 'excalibur'],
    about: frameAbout('3'), change: (json) => { json.frames[3].frame.x += 1; } },
  { of: 'kenney-rows-array', what: "frame 9's rectangle 1 pixel up", fail: ['kaplay', 'excalibur'],
    about: frameAbout('9'), change: (json) => { json.frames[9].frame.y -= 1; } },
  { of: 'pack-trim-animations-array', what: 'frames 1 and 2 out of order', fail: ['kaplay', 'excalibur'],
    about: frameAbout('1', '2'), change: (json) => { [json.frames[1], json.frames[2]] = [json.frames[2], json.frames[1]]; } },
  { of: 'pack-trim-animations-array', what: "frame 5's duration 1 ms longer", fail: ['excalibur'], ignore: ['kaplay'],
    about: (f) => f.includes('frame 5 ') || f.includes('animation boxes: durations'),
    change: (json) => { json.frames[5].duration += 1; } },
  { of: 'pack-trim-animations-array', what: "boxes' frame tag \"to\" one too far", fail: ['kaplay', 'excalibur'],
    about: (f) => f.startsWith('animation boxes: '),
    change: (json) => { json.meta.frameTags[0].to += 1; } },
  { of: 'kenney-rows-array', what: 'meta.size 1 pixel wider', fail: ['kaplay'], ignore: ['excalibur'],
    about: () => true, change: (json) => { json.meta.size.w += 1; } },
  { of: 'pack-trim-animations-array', what: "frame 3's trim offset 1 pixel off", ignore: ['kaplay', 'excalibur'],
    change: (json) => { json.frames[3].spriteSourceSize.x -= 1; } },
  { of: 'pack-trim-animations-array', what: "boxes' direction reverse", fail: ['excalibur'], ignore: ['kaplay'],
    about: (f) => f.startsWith('animation boxes: '), change: (json) => { json.meta.frameTags[0].direction = 'reverse'; } },
  { of: 'pack-trim-animations-array', what: "boxes' direction pingpong", fail: ['kaplay', 'excalibur'],
    about: (f) => f.startsWith('animation boxes: '), change: (json) => { json.meta.frameTags[0].direction = 'pingpong'; } },
];

// Sheets of several pages, each page's file loaded alone, as these engines
// follow no other page: the frames of each must come out right, and the
// animations of the first page; a later page's frame tags count frames over
// the whole sheet (as Phaser finds them in the hash form, by their index
// names), so its animations must not, as the README says.
const pageAloneProbes = [
  { of: 'pack-pages-array-animations-whole', engines: ['kaplay', 'excalibur'] },
  { of: 'pack-pages-hash-animations-whole', engines: ['excalibur'] },
];

// Frame data these engines do not load at all: each must fail to load.
const asepriteRefusals = [
  { of: 'pack-trim-array', what: 'no frame tags (no --animation)', engines: ['kaplay', 'excalibur'] },
  { of: 'anim-rows-fps', what: 'the hash form', engines: ['kaplay'] },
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

// ---- Packed cases -------------------------------------------------------

// The hand-built packed frames, as PNG files under work/pack-frames/.
const packDir = path.join(work, 'pack-frames');
fs.mkdirSync(packDir);
for (const f of [...packFrames, ...manyFrames]) fs.writeFileSync(path.join(packDir, f.name), encodePng(drawPackFrame(f)));
for (const f of bleedFrames) fs.writeFileSync(path.join(packDir, f.name), encodePng(f));

// What a packed case glues and what must come out: the batch command's
// arguments after the case's options, and the frames in sheet order, each
// {name, file, width, height, rgba, kept, duration}: rgba is what the frame
// must look like drawn at its source size (the source, less what a trim
// threshold drops), kept the rectangle trimming keeps, where written down.
function packPlan(c) {
  const trimmed = c.args.includes('--trim');
  const frames = c.frames.map((f) => {
    const file = typeof f === 'string' ? path.join(fixtureDir, f) : path.join(packDir, f.name);
    const source = typeof f === 'string' ? decodePng(fs.readFileSync(file)) : f.rgba ? f : drawPackFrame(f);
    const kept = typeof f === 'string' ? null : !trimmed ? [0, 0, ...f.size] : (c.threshold && f.keptAt2) || f.kept;
    let rgba = source.rgba;
    if (c.threshold) {
      rgba = rgba.map((v, i) => {
        const x = (i >> 2) % source.width;
        const y = Math.floor((i >> 2) / source.width);
        return x >= kept[0] && y >= kept[1] && x < kept[0] + kept[2] && y < kept[1] + kept[3] ? v : 0;
      });
    }
    return { name: path.basename(file), file, width: source.width, height: source.height, rgba, kept, duration: 100 };
  });
  if (!c.animations) return { args: frames.map((f) => f.file), frames, animations: null };
  const args = [];
  const order = [];
  for (const a of c.animations) {
    args.push('--animation', a.name, ...(a.args ?? []), ...a.frames.map((k) => frames[k].file));
    order.push(...a.frames);
    for (const k of a.frames) frames[k].duration = a.ms;
  }
  if (order.some((k, i) => k !== i) || order.length !== frames.length) throw new Error(`${c.name}: animations out of order`);
  frames.forEach((f, i) => { f.name = String(i); });
  const animations = c.animations.map((a) => ({ name: a.name, frames: a.frames, durations: a.frames.map(() => a.ms) }));
  return { args, frames, animations };
}

// Reads the frame data a packed case wrote: its pages in order, each {file
// (the data file of the page, in hash and array form), json, image, size,
// entries: [{name, ...entry}], animations (hash and array form)}.
function packPages(c, dir) {
  const dataName = (c.data ?? 'sheet.json').replace('{n}', '0');
  const first = JSON.parse(fs.readFileSync(path.join(dir, dataName), 'utf8'));
  const entriesOf = (frames) => (Array.isArray(frames) ? frames.map((f) => ({ name: f.filename, ...f }))
                                                       : Object.entries(frames).map(([name, f]) => ({ name, ...f })));
  if (first.textures) {
    return { dataName, json: first, pages: first.textures.map((t) => ({ image: t.image, size: t.size, format: t.format,
                                                                        entries: entriesOf(t.frames) })) };
  }
  const files = [path.basename(dataName), ...(first.meta.related_multi_packs ?? [])];
  const pages = [];
  for (const [i, file] of files.entries()) {
    const json = i === 0 ? first : JSON.parse(fs.readFileSync(path.join(dir, path.dirname(dataName), file), 'utf8'));
    pages.push({ file, json, image: json.meta.image, size: json.meta.size, format: json.meta.format,
                 entries: entriesOf(json.frames), animations: json.animations });
  }
  return { dataName, json: first, pages };
}

const isPow2 = (v) => v > 0 && (v & (v - 1)) === 0;

// What the frame data of a packed case must say, checked here rather than in
// an engine; returns the failures and the animations PixiJS must find.
function packDataFailures(c, p, read) {
  const failures = [];
  const option = (flag, fallback = 0) => {
    const i = c.args.indexOf(flag);
    return i < 0 ? fallback : c.args[i + 1];
  };
  const trimmed = c.args.includes('--trim');
  const extrude = Number(option('--extrude'));
  const spacing = Number(option('--spacing'));
  const border = Number(option('--border'));
  const maxSize = String(option('--max-size', '4096')).split('x').map(Number);
  const [maxW, maxHeight] = [maxSize[0], maxSize[1] ?? maxSize[0]];
  const { pages } = read;
  if (c.pages !== undefined ? pages.length !== c.pages : pages.length < 2 && (c.output ?? '').includes('{n}')) {
    failures.push(`${pages.length} pages, expected ${c.pages ?? 'several'}`);
  }
  const pageOf = new Map();
  const rects = new Set();
  pages.forEach((page, n) => {
    const expectedImage = (c.image ?? c.output ?? 'sheet.png').replace('{n}', String(n));
    if (page.image !== expectedImage) failures.push(`page ${n}: image ${page.image}, expected ${expectedImage}`);
    if (page.format !== 'RGBA8888') failures.push(`page ${n}: format ${page.format}, expected RGBA8888`);
    if (page.size.w > maxW || page.size.h > maxHeight) failures.push(`page ${n}: ${page.size.w}x${page.size.h}, larger than --max-size`);
    if (c.args.includes('--pow2') && !(isPow2(page.size.w) && isPow2(page.size.h))) {
      failures.push(`page ${n}: ${page.size.w}x${page.size.h} with --pow2`);
    }
    if (page.file && pages.length > 1) {
      const others = pages.filter((_, i) => i !== n).map((o) => o.file);
      const related = page.json.meta.related_multi_packs;
      if (JSON.stringify(related) !== JSON.stringify(others)) {
        failures.push(`page ${n}: related_multi_packs ${JSON.stringify(related)}, expected ${JSON.stringify(others)}`);
      }
    }
    const placed = [];
    for (const e of page.entries) {
      if (pageOf.has(e.name)) failures.push(`frame ${e.name} is on pages ${pageOf.get(e.name)} and ${n}`);
      pageOf.set(e.name, n);
      const key = `${n}:${e.frame.x},${e.frame.y},${e.frame.w},${e.frame.h}`;
      if (rects.has(key)) continue;
      rects.add(key);
      const r = e.frame;
      if (r.x - extrude < border || r.y - extrude < border || r.x + r.w + extrude > page.size.w - border ||
          r.y + r.h + extrude > page.size.h - border) {
        failures.push(`frame ${e.name} (${r.x},${r.y} ${r.w}x${r.h}) with its extrusion is not inside page ${n}'s border`);
      }
      for (const o of placed) {
        const apart = r.x + r.w + extrude + spacing + extrude <= o.x || o.x + o.w + extrude + spacing + extrude <= r.x ||
                      r.y + r.h + extrude + spacing + extrude <= o.y || o.y + o.h + extrude + spacing + extrude <= r.y;
        if (!apart) failures.push(`page ${n}: frame ${e.name} (${r.x},${r.y} ${r.w}x${r.h}) is not apart from ${o.name} (${o.x},${o.y} ${o.w}x${o.h})`);
      }
      placed.push({ ...r, name: e.name });
    }
  });
  if (c.rects !== undefined && rects.size !== c.rects) failures.push(`${rects.size} rectangles, expected ${c.rects}`);
  const entries = new Map(pages.flatMap((page) => page.entries.map((e) => [e.name, e])));
  for (const f of p.frames) {
    const e = entries.get(f.name);
    if (!e) {
      failures.push(`frame ${f.name}: not in the frame data`);
      continue;
    }
    const rect = (r) => (r ? `${r.x},${r.y} ${r.w}x${r.h}` : String(r));
    const kept = f.kept ? { x: f.kept[0], y: f.kept[1], w: f.kept[2], h: f.kept[3] } : null;
    if (e.sourceSize?.w !== f.width || e.sourceSize?.h !== f.height) {
      failures.push(`frame ${f.name}: sourceSize ${JSON.stringify(e.sourceSize)}, expected ${f.width}x${f.height}`);
    }
    if (kept && rect(e.spriteSourceSize) !== rect(kept)) {
      failures.push(`frame ${f.name}: spriteSourceSize ${rect(e.spriteSourceSize)}, expected ${rect(kept)}`);
    }
    const s = e.spriteSourceSize ?? {};
    const isTrimmed = s.x !== 0 || s.y !== 0 || s.w !== f.width || s.h !== f.height;
    if (e.trimmed !== isTrimmed || (!trimmed && isTrimmed)) {
      failures.push(`frame ${f.name}: trimmed ${e.trimmed} with spriteSourceSize ${rect(e.spriteSourceSize)}` +
                    `${trimmed ? '' : ' without --trim'}`);
    }
    if (e.frame.w !== s.w || e.frame.h !== s.h) failures.push(`frame ${f.name}: frame ${rect(e.frame)}, spriteSourceSize ${rect(s)}`);
    if (e.rotated) failures.push(`frame ${f.name}: rotated`);
    if (e.duration !== f.duration) failures.push(`frame ${f.name}: duration ${e.duration}, expected ${f.duration}`);
  }
  // Each page in hash or array form lists the animations whose frames all
  // lie on it (PixiJS finds an animation's frames in its own page only), and
  // in those forms every animation lies on one page: one that cannot is
  // refused.
  let onOnePage = null;
  if (p.animations && pages[0].file) {
    onOnePage = p.animations.filter((a) => new Set(a.frames.map((k) => pageOf.get(p.frames[k].name))).size === 1);
    for (const a of p.animations) {
      if (!onOnePage.includes(a)) failures.push(`animation ${a.name}: its frames lie on several pages`);
    }
    pages.forEach((page, n) => {
      const want = onOnePage.filter((a) => pageOf.get(p.frames[a.frames[0]].name) === n);
      const got = Object.keys(page.animations ?? {});
      if (JSON.stringify(got.sort()) !== JSON.stringify(want.map((a) => a.name).sort())) {
        failures.push(`page ${n}: animations ${JSON.stringify(got)}, expected ${JSON.stringify(want.map((a) => a.name))}`);
      }
      for (const a of want) {
        const names = a.frames.map((k) => p.frames[k].name);
        if (JSON.stringify(page.animations[a.name]) !== JSON.stringify(names)) {
          failures.push(`page ${n}: animation ${a.name} ${JSON.stringify(page.animations[a.name])}, expected ${JSON.stringify(names)}`);
        }
      }
    });
  }
  return { failures, onOnePage };
}

// Glues a packed case into work/NAME/; returns its frame data or a failure.
function packGlue(c, p) {
  const dir = path.join(work, c.name);
  for (const file of [c.output ?? 'sheet.png', c.data ?? 'sheet.json']) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
  }
  const args = ['-o', path.join(dir, c.output ?? 'sheet.png'), '--data', path.join(dir, c.data ?? 'sheet.json'),
                ...c.args, ...p.args];
  const run = spawnSync(options.cli, args, { encoding: 'utf8' });
  if (run.status !== 0) {
    const why = run.error ? String(run.error) : `exited ${run.status ?? run.signal}: ${run.stderr.trim()}`;
    return { error: `quiltrex-cli ${args.join(' ')} ${why}` };
  }
  try {
    return packPages(c, dir);
  } catch (e) {
    return { error: `reading the frame data: ${e}` };
  }
}

const files = new Map([
  ['/page.html', path.join(here, 'page.html')],
  ['/check.js', path.join(here, 'check.js')],
  ['/page4.html', path.join(here, 'page4.html')],
  ['/lib/phaser.min.js', path.join(here, 'node_modules/phaser/dist/phaser.min.js')],
  ['/lib/phaser4.min.js', path.join(here, 'node_modules/phaser4/dist/phaser.min.js')],
  ['/lib/pixi.min.js', path.join(here, 'node_modules/pixi.js/dist/pixi.min.js')],
  ['/lib/pixi.min.mjs', path.join(here, 'node_modules/pixi.js/dist/pixi.min.mjs')],
  ['/kaplay.html', path.join(here, 'kaplay.html')],
  ['/excalibur.html', path.join(here, 'excalibur.html')],
  ['/aseprite-check.js', path.join(here, 'aseprite-check.js')],
  ['/lib/kaplay.mjs', path.join(here, 'node_modules/kaplay/dist/kaplay.mjs')],
  ['/lib/excalibur.min.js', path.join(here, 'node_modules/excalibur/build/dist/excalibur.min.js')],
  ['/lib/excalibur.min.mjs', path.join(here, 'node_modules/excalibur/build/esm/excalibur.min.js')],
  ['/lib/excalibur-aseprite.min.mjs',
   path.join(here, 'node_modules/@excaliburjs/plugin-aseprite/build/esm/excalibur-aseprite.min.js')],
  ['/lib/excalibur-aseprite.min.js',
   path.join(here, 'node_modules/@excaliburjs/plugin-aseprite/build/umd/excalibur-aseprite.min.js')],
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
// The request as it crosses into the page: each frame's pixels as base64
// text, which the page turns back into bytes (see unpacked in check.js); as
// arrays of numbers they cost Playwright seconds to carry for large frames.
function packed(request) {
  return { ...request, frames: request.frames.map((f) => ({ ...f, rgba: Buffer.from(f.rgba).toString('base64') })) };
}

async function check(page, engine, request, what = 'checkCase') {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve([`${engine}: no answer from the page within 60 s`]), 60000);
  });
  try {
    return await Promise.race([page.evaluate(([f, e, s]) => window[f](e, unpacked(s)), [what, engine, packed(request)]), timeout]);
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
    const other = JSON.parse(fs.readFileSync(path.join(work, folder, path.dirname(file), related), 'utf8'));
    sizes[new URL(other.meta.image, new URL(related, dataUrl)).href] = [other.meta.size.w, other.meta.size.h];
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
// indices. Several pages: PixiJS follows meta.related_multi_packs; Phaser
// reads them as one multiatlas file, or each page's data file on its own.
//
// KAPLAY and Excalibur read the frame data as Aseprite's: they need the frame
// tags (written with --animation), follow no other page, and find the frames
// by their place in the list, whatever their names. KAPLAY reads only the
// array form.
function enginesFor(json) {
  if (json.textures) return ['phaser', 'phaser4'];
  const indexNames = Array.isArray(json.frames) && json.frames.every((f, i) => f.filename === String(i));
  const engines = Array.isArray(json.frames) && !indexNames ? ['phaser', 'phaser4'] : ['phaser', 'phaser4', 'pixi'];
  if (Array.isArray(json.meta.frameTags) && !json.meta.related_multi_packs) {
    if (Array.isArray(json.frames)) engines.push('kaplay');
    engines.push('excalibur');
  }
  return engines;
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
  // KAPLAY and Excalibur have pages of their own; KAPLAY's is loaded afresh
  // for each check, as KAPLAY stops its game for good after an error.
  const asepritePages = {};
  for (const engine of ['kaplay', 'excalibur']) {
    asepritePages[engine] = await browser.newPage();
    asepritePages[engine].on('pageerror', (e) => pageErrors.push(`${engine} page: ${e}`));
    await asepritePages[engine].goto(`${origin}/${engine}.html`);
  }
  const pageOf = (engine) => asepritePages[engine] ?? (engine === 'phaser4' ? page4 : page);
  const engineCheck = async (engine, request) => {
    if (!asepritePages[engine]) return check(pageOf(engine), engine, request);
    if (engine === 'kaplay') await asepritePages.kaplay.goto(`${origin}/kaplay.html`);
    return check(asepritePages[engine], engine, request, 'checkAseprite');
  };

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
      const failures = await engineCheck(engine, request);
      let what = `${p.frames.length} frames, ${json.meta.size.w}x${json.meta.size.h}`;
      if (p.animations) {
        const played = !engine.startsWith('phaser') || phaserAnimations;
        what += played ? `, animations ${p.animations.map((a) => a.name).join(' ')}`
                       : ', frames; createFromAseprite cannot use their names';
        if (engine === 'pixi') what += ', no durations in PixiJS';
        if (engine === 'kaplay') what += ', no durations in KAPLAY';
      }
      report(failures.length === 0, `${engine} ${c.name} (${what})`, failures);
    }
  }
  // Packed sheets: the data checked here, then every engine that reads it.
  const probes = {};
  for (const c of packCases) {
    if (options.only && !c.name.includes(options.only)) continue;
    const p = packPlan(c);
    const read = packGlue(c, p);
    if (read.error) {
      report(false, `${c.name}: glue`, [read.error]);
      continue;
    }
    const { failures: data, onOnePage } = packDataFailures(c, p, read);
    report(data.length === 0, `data ${c.name}`, data);
    const option = (flag) => {
      const i = c.args.indexOf(flag);
      return i < 0 ? 0 : Number(c.args[i + 1]);
    };
    const multiatlas = Boolean(read.json.textures);
    const several = read.pages.length > 1;
    const animations = several && p.animations ? p.animations.filter((a) => onOnePage.includes(a)) : p.animations;
    const pageDataUrls = read.pages.map((page) => new URL(page.file, `${origin}/work/${c.name}/${read.dataName}`).href);
    const loader = multiatlas ? 'multiatlas' : several ? 'pages' : undefined;
    const request = checkRequest(c.name, read.dataName, { ...p, animations }, option('--extrude'), option('--spacing'),
                                 Boolean(p.animations), { loader, pageDataUrls, bleed: Boolean(c.bleed), anyOrder: several,
                                   trimmed: c.args.includes('--trim') });
    requests.set(c.name, request);
    for (const engine of c.engines ?? enginesFor(read.json)) {
      const failures = await engineCheck(engine, request);
      let what = `${p.frames.length} frames, ${read.pages.length} page${several ? 's' : ''}` +
                 ` ${read.pages.map((page) => `${page.size.w}x${page.size.h}`).join(' ')}`;
      if (animations?.length) what += `, animations ${animations.map((a) => a.name).join(' ')}`;
      if (several && p.animations?.length !== animations?.length) what += `, ${p.animations.length - animations.length} across pages`;
      report(failures.length === 0, `${engine} ${c.name} (${what})`, failures);
    }
    for (const limit of c.limits ?? []) {
      for (const engine of limit.engines) {
        const failures = await engineCheck(engine, request);
        const strays = failures.filter((f) => !f.startsWith(`${engine}: ${limit.about}: `));
        const ok = failures.length > 0 && strays.length === 0;
        report(ok, `${engine} ${c.name}: ${ok ? `${limit.what}, as the README says` : 'not as the README says'}`,
               ok ? [failures[0]] : failures.length ? strays : ['no failure reported']);
      }
    }
    if (c.probe) {
      const probe = await page.evaluate(([e, r]) => probeEdges(e, unpacked(r)), ['pixi', packed({ ...request, scale: 4 })]);
      probes[c.probe] = { name: c.name, ...probe };
    }
  }
  // Drawn 4 times larger with linear filtering from straight alpha, the
  // sprites' edges keep their own colours with --bleed; the same frames
  // without it darken there, which shows that the probe sees what --bleed
  // is for.
  for (const [probe, within] of [['bled', true], ['dark', false]]) {
    const result = probes[probe];
    if (!result) continue;
    if (result.error) {
      report(false, `pixi edges of ${result.name}`, [result.error]);
      continue;
    }
    const lines = Object.entries(result.frames).map(([name, w]) =>
      `${name}: ${w.edges} edge pixels; colour ${w.colour ?? '-'} at (${w.x ?? '-'},${w.y ?? '-'}) drawn ${w.drawn ?? '-'}, ` +
      `${w.distance} from the sprite's`);
    const frames = Object.values(result.frames);
    const worst = Math.max(...frames.map((w) => w.distance));
    // Each disc has some 40 pixels of edge at 4x: too few means no filtering.
    const ok = frames.every((w) => w.edges >= 20) && (within ? worst <= 8 : frames.every((w) => w.distance >= 40));
    report(ok, `pixi edges of ${result.name}, 4x, linear, straight alpha: ` +
               `${within ? 'within 8 of the sprite colours' : 'darkened by 40 or more'} (worst ${worst})`, ok ? [] : lines);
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
  if (!options.only || 'readme-aseprite'.includes(options.only)) {
    const example = asepriteReadmeExample(path.join(here, '../../README.md'));
    const dir = path.join(work, 'readme-aseprite');
    const written = example.error ? example : writeAsepriteReadmePages(dir, example, options.cli, artDir);
    if (written.error) {
      report(false, `readme: ${asepriteReadmeHeading}`, [written.error]);
    } else {
      const p = plan(readmeExpected);
      const request = { ...checkRequest('readme-aseprite', written.data, p, 0, 0, true), playing: readmeExpected.playing,
                        speed: 12 };
      for (const engine of ['kaplay', 'excalibur']) {
        const readmePage = await browser.newPage();
        const errors = [];
        readmePage.on('pageerror', (e) => errors.push(`${engine}: README code: ${e}`));
        await readmePage.goto(`${origin}/work/readme-aseprite/${engine}.html`);
        const failures = await check(readmePage, engine, request, 'checkAsepriteReadme');
        await readmePage.close();
        report(failures.length === 0 && errors.length === 0,
               `${engine} readme: the code of "${asepriteReadmeHeading}" plays ${readmeExpected.playing}`,
               [...errors, ...failures]);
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
      const failures = await engineCheck(engine, request);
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
      const failures = await engineCheck(engine, request);
      const strays = failures.filter((f) => !f.startsWith(`${engine}: ${control.about}:`));
      const ok = failures.length > 0 && strays.length === 0;
      report(ok, `${engine} control ${control.of}, ${control.what}: ${ok ? 'caught' : 'not caught as expected'}`,
             ok ? [failures[0]] : failures.length ? strays : ['no failure reported']);
    }
  }
  for (const [n, control] of packControls.entries()) {
    if (!requests.has(control.of)) continue;
    const request = requests.get(control.of);
    const dir = path.join(work, control.of);
    const source = request.dataUrl.slice(request.dataUrl.lastIndexOf('/') + 1);
    const json = JSON.parse(fs.readFileSync(path.join(dir, source), 'utf8'));
    control.change(json, (file) => JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8')));
    const name = `broken-pack-${n}.json`;
    fs.writeFileSync(path.join(dir, name), JSON.stringify(json));
    const dataUrl = `${origin}/work/${control.of}/${name}`;
    const broken = { ...request, id: `${control.of}/${name}`, dataUrl, animations: null,
                     pageDataUrls: request.pageDataUrls && [dataUrl, ...request.pageDataUrls.slice(1)] };
    for (const engine of enginesFor(json)) {
      const failures = await engineCheck(engine, broken);
      const strays = control.frames ? failures.filter((f) => !control.frames.some((frame) => f.includes(`frame ${frame} `))) : [];
      const ok = failures.length > 0 && strays.length === 0;
      report(ok, `${engine} control ${control.of}, ${control.what}: ${ok ? 'caught' : 'not caught as expected'}`,
             ok ? [failures[0]] : failures.length ? strays : ['no failure reported']);
    }
  }
  for (const [n, control] of asepriteControls.entries()) {
    if (!requests.has(control.of)) continue;
    const { request } = brokenCopy(control.of, `broken-aseprite-${n}.json`, control.change);
    for (const engine of control.fail ?? []) {
      const failures = await engineCheck(engine, request);
      const strays = failures.filter((f) => !control.about(f.slice(engine.length + 2)));
      const ok = failures.length > 0 && strays.length === 0;
      report(ok, `${engine} control ${control.of}, ${control.what}: ${ok ? 'caught' : 'not caught as expected'}`,
             ok ? [failures[0]] : failures.length ? strays : ['no failure reported']);
    }
    for (const engine of control.ignore ?? []) {
      const failures = await engineCheck(engine, request);
      report(failures.length === 0, `${engine} control ${control.of}, ${control.what}: ` +
             `${failures.length === 0 ? 'not read, as the README says' : 'read after all'}`, failures);
    }
  }
  for (const probe of pageAloneProbes) {
    if (!requests.has(probe.of)) continue;
    const request = requests.get(probe.of);
    for (const [n, dataUrl] of request.pageDataUrls.entries()) {
      const json = JSON.parse(fs.readFileSync(path.join(work, new URL(dataUrl).pathname.slice('/work/'.length)), 'utf8'));
      const names = Array.isArray(json.frames) ? json.frames.map((f) => f.filename) : Object.keys(json.frames);
      const frames = names.map((name) => request.frames.find((f) => f.name === name));
      // Each animation of the page, by the frames' places in the page's list.
      const animations = Object.keys(json.animations ?? {}).map((name) => {
        const a = request.animations.find((x) => x.name === name);
        return { ...a, frames: a.frames.map((k) => names.indexOf(request.frames[k].name)) };
      });
      const alone = { ...request, id: `${probe.of}/page-${n}`, dataUrl, frames, animations, loader: undefined,
                      pageDataUrls: undefined, anyOrder: false, pageSizes: undefined };
      for (const engine of probe.engines) {
        const failures = await engineCheck(engine, alone);
        const strays = failures.filter((f) => !f.startsWith(`${engine}: animation `));
        const ok = n === 0 ? failures.length === 0 : failures.length > 0 && strays.length === 0;
        const what = n === 0 ? 'frames and animations right' : 'frames right, animations not, as the README says';
        report(ok, `${engine} ${probe.of}, page ${n} alone: ${ok ? what : 'not as the README says'}`,
               ok ? failures.slice(0, 1) : n === 0 ? failures : failures.length ? strays : ['no failure reported']);
      }
    }
  }
  for (const refusal of asepriteRefusals) {
    if (!requests.has(refusal.of)) continue;
    for (const engine of refusal.engines) {
      const failures = await engineCheck(engine, requests.get(refusal.of));
      const ok = failures.length === 1 && / failed: /.test(failures[0]);
      report(ok, `${engine} ${refusal.of}, ${refusal.what}: ${ok ? 'not loaded, as the README says' : 'loaded after all'}`,
             ok ? [failures[0]] : failures);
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
