#!/usr/bin/env node
// Engine test: glues hand-built frames with quiltrex-cli for a table of cases,
// loads each sheet and its frame data into Phaser 3 and PixiJS in headless
// Chromium, and checks that every frame the engine cuts out holds exactly the
// source frame's pixels (see check.js for how they are read back).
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
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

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

// Frame k as RGBA bytes, top row first. No two pixels of all the frames share
// their colour: red tells the frame and the column, green the row, so that a
// shifted, swapped or wrongly sized rectangle shows as a wrong pixel, and
// transparent pixels keep a colour of their own.
function makeFrame(k) {
  const rgba = [];
  for (let y = 0; y < frameHeight; ++y) {
    for (let x = 0; x < frameWidth; ++x) {
      rgba.push(20 + 40 * k + x, 200 - 45 * y, (k * 53 + x * 29 + y * 71) % 256, alphaOf(k, x, y));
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

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An 8-bit RGBA PNG, no filtering, no colour chunks.
function encodePng({ width, height, rgba }) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; ++y) {
    rows[y * (1 + width * 4)] = 0;
    Buffer.from(rgba.slice(y * width * 4, (y + 1) * width * 4)).copy(rows, y * (1 + width * 4) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- Cases --------------------------------------------------------------

// Each case glues the frames with these batch-command options into sheet.png
// (an RGBA PNG) and is checked in both engines; PixiJS reads only the hash
// form of the frame data. `frames: 'png'` glues the PNG copies of the frames.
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

// Glues one case into work/NAME/; returns its data file's path or a failure.
function glue(c, frames) {
  const dir = path.join(work, c.name);
  fs.mkdirSync(dir);
  const sheet = path.join(dir, 'sheet.png');
  const data = path.join(dir, 'sheet.json');
  const args = ['-o', sheet, '--data', data, ...c.args, ...frames.map((f) => path.join(frameDir, f.name))];
  const run = spawnSync(options.cli, args, { encoding: 'utf8' });
  if (run.status !== 0) {
    const why = run.error ? String(run.error) : `exited ${run.status ?? run.signal}: ${run.stderr.trim()}`;
    return { error: `quiltrex-cli ${args.join(' ')} ${why}` };
  }
  return { data };
}

const files = new Map([
  ['/page.html', path.join(here, 'page.html')],
  ['/check.js', path.join(here, 'check.js')],
  ['/lib/phaser.min.js', path.join(here, 'node_modules/phaser/dist/phaser.min.js')],
  ['/lib/pixi.min.js', path.join(here, 'node_modules/pixi.js/dist/pixi.min.js')],
]);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json', '.png': 'image/png' };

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

// Runs checkCase in the page; a case that hangs (an engine that never reports
// its load) fails after a minute instead of holding up the whole run.
async function check(page, engine, request) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve([`${engine}: no answer from the page within 60 s`]), 60000);
  });
  try {
    return await Promise.race([page.evaluate(([e, s]) => checkCase(e, s), [engine, request]), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// What checkCase in the page needs for the frame data work/FOLDER/FILE.
function checkRequest(folder, file, json, frames, extrude, spacing) {
  return {
    id: `${folder}/${file}`,
    dataUrl: `${origin}/work/${folder}/${file}`,
    sheetWidth: json.meta.size.w,
    sheetHeight: json.meta.size.h,
    extrude,
    spacing,
    frames,
  };
}

// PixiJS reads the hash form only: it would name array entries by their index.
function enginesFor(json) {
  return Array.isArray(json.frames) ? ['phaser'] : ['phaser', 'pixi'];
}

let passed = 0;
let failed = 0;
const report = (ok, line, details = []) => {
  if (ok) ++passed;
  else ++failed;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${line}`);
  for (const d of details) console.log(`       ${d}`);
};

try {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(`${origin}/page.html`);

  const decoded = await page.evaluate((url) => decodeExactly(url), `${origin}/work/calibration.png`);
  const calibrated = decoded.width === calibration.width && decoded.height === calibration.height &&
                     decoded.data.every((v, i) => v === calibration.rgba[i]);
  report(calibrated, 'exact decoding of a PNG in this Chromium',
         calibrated ? [] : ['the page does not read PNG bytes back unchanged; no pixel check below can be trusted']);

  for (const c of cases) {
    if (options.only && !c.name.includes(options.only)) continue;
    const frames = frameSets[c.frames ?? 'tga'];
    const glued = glue(c, frames);
    if (glued.error) {
      report(false, `${c.name}: glue`, [glued.error]);
      continue;
    }
    const json = JSON.parse(fs.readFileSync(glued.data, 'utf8'));
    const option = (flag) => {
      const i = c.args.indexOf(flag);
      return i < 0 ? 0 : Number(c.args[i + 1]);
    };
    const request = checkRequest(c.name, 'sheet.json', json, frames, option('--extrude'), option('--spacing'));
    for (const engine of enginesFor(json)) {
      const failures = await check(page, engine, request);
      if (json.meta.format !== 'RGBA8888') failures.push(`meta.format is ${json.meta.format}, expected RGBA8888`);
      report(failures.length === 0, `${engine} ${c.name} (${frames.length} frames, ${request.sheetWidth}x${request.sheetHeight})`,
             failures);
    }
  }
  for (const [n, control] of controls.entries()) {
    if (options.only && !control.of.includes(options.only)) continue;
    const original = path.join(work, control.of, 'sheet.json');
    if (!fs.existsSync(original)) continue;
    const json = JSON.parse(fs.readFileSync(original, 'utf8'));
    const rects = Object.fromEntries(
      Array.isArray(json.frames) ? json.frames.map((f) => [f.filename, f.frame]) : Object.entries(json.frames).map(([k, f]) => [k, f.frame]));
    control.change(rects);
    const name = `broken-${n}.json`;
    fs.writeFileSync(path.join(work, control.of, name), JSON.stringify(json));
    const request = checkRequest(control.of, name, json, frameSets.tga, 0, 0);
    for (const engine of enginesFor(json)) {
      const failures = await check(page, engine, request);
      const strays = failures.filter((f) => !control.frames.some((frame) => f.includes(`frame ${frame} `)));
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
