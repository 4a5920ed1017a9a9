// The packing bench's inputs, and the peer packers run on them.
//
//   node pack.mjs sets WORK KENNEY_DIR N_SYNTHETIC [N_SYNTHETIC...]
//       writes WORK/kenney.txt (the trimmed sizes of the Kenney frames, each
//       picture once), WORK/synthetic-N.txt (N mixed sizes, seeded) and the
//       PNG files that free-tex-packer-core needs for them
//   node pack.mjs peers WORK SET MAX_SIDE [maxrects-packer|free-tex-packer-core]
//       packs SET (kenney or synthetic-N) with free-tex-packer-core's
//       OptimalPacker and maxrects-packer's smart mode, no rotation, no
//       padding, pages of at most MAX_SIDE x MAX_SIDE (or only the one
//       named); prints one JSON line per peer: its pages, the pixels kept and
//       the occupancy
//   node pack.mjs whole OUT MAX_SIDE FRAME...
//       the whole command with free-tex-packer-core: the frame files packed
//       with trimming and identical-frame detection, its PNG and JSON
//       written into OUT
//
// A sizes file holds one rectangle a line, "WIDTH HEIGHT".
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { PNG } from "pngjs";
// maxrects-packer 2.7.4 says it is an ES module but names a UMD file as its
// main one, which node then finds empty: its ES build is taken by name.
import { MaxRectsPacker } from "maxrects-packer/dist/maxrects-packer.mjs";

const require = createRequire(import.meta.url);

function readPng(file) {
  return PNG.sync.read(fs.readFileSync(file));
}

// The bounding box of the pixels whose alpha is above zero; null when none is.
function trimmedBox(png) {
  let left = png.width, top = png.height, right = -1, bottom = -1;
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      if (png.data[(y * png.width + x) * 4 + 3] > 0) {
        left = Math.min(left, x); right = Math.max(right, x);
        top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
    }
  }
  return right < 0 ? null : { x: left, y: top, w: right - left + 1, h: bottom - top + 1 };
}

function keptPixels(png, box) {
  const rows = [];
  for (let y = box.y; y < box.y + box.h; y++) {
    const start = (y * png.width + box.x) * 4;
    rows.push(png.data.subarray(start, start + box.w * 4));
  }
  return Buffer.concat(rows);
}

function pngFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...pngFiles(full));
    else if (entry.name.endsWith(".png")) out.push(full);
  }
  return out;
}

// A small seeded generator (mulberry32), so the synthetic set is the same on
// every run.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Sprites of a game: many small ones, fewer middling and large ones, and
// some long thin ones each way.
function syntheticSizes(count, seed) {
  const random = generator(seed);
  const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const kind = random();
    if (kind < 0.5) sizes.push([between(8, 48), between(8, 48)]);
    else if (kind < 0.8) sizes.push([between(32, 128), between(32, 128)]);
    else if (kind < 0.95) sizes.push([between(96, 256), between(96, 256)]);
    else if (kind < 0.975) sizes.push([between(16, 64), between(128, 384)]);
    else sizes.push([between(128, 384), between(16, 64)]);
  }
  return sizes;
}

function writeSizes(file, sizes) {
  fs.writeFileSync(file, sizes.map(([w, h]) => `${w} ${h}\n`).join(""));
}

function readSizes(file) {
  return fs.readFileSync(file, "utf8").trim().split("\n").map((line) => line.split(" ").map(Number));
}

function makeSets(work, kenneyDir, counts) {
  fs.mkdirSync(work, { recursive: true });
  // Kenney: each frame trimmed to its visible pixels; a frame whose kept
  // pixels equal an earlier one's is left out (stored once), as quiltrex and
  // free-tex-packer-core (detectIdentical) both do.
  const seen = new Set();
  const kenney = [];
  const files = [];
  for (const file of pngFiles(kenneyDir)) {
    const png = readPng(file);
    const box = trimmedBox(png);
    if (!box) continue;
    const key = `${box.w}x${box.h}:` + keptPixels(png, box).toString("base64");
    if (seen.has(key)) continue;
    seen.add(key);
    kenney.push([box.w, box.h]);
    files.push(file);
  }
  writeSizes(path.join(work, "kenney.txt"), kenney);
  fs.writeFileSync(path.join(work, "kenney-files.txt"), files.join("\n") + "\n");
  console.error(`kenney: ${pngFiles(kenneyDir).length} frames, ${kenney.length} distinct after trimming`);
  // Synthetic: opaque pictures, each different, so that neither trimming nor
  // the detection of identical pictures changes them for free-tex-packer-core.
  for (const count of counts) {
    const sizes = syntheticSizes(count, 20261217);
    writeSizes(path.join(work, `synthetic-${count}.txt`), sizes);
    const dir = path.join(work, `synthetic-${count}`);
    if (fs.existsSync(path.join(dir, "done"))) continue;
    fs.mkdirSync(dir, { recursive: true });
    sizes.forEach(([w, h], i) => {
      const png = new PNG({ width: w, height: h });
      for (let p = 0; p < w * h; p++) {
        png.data[p * 4] = i & 255;
        png.data[p * 4 + 1] = (i >> 8) & 255;
        png.data[p * 4 + 2] = p & 255;
        png.data[p * 4 + 3] = 255;
      }
      fs.writeFileSync(path.join(dir, `f${String(i).padStart(5, "0")}.png`), PNG.sync.write(png));
    });
    fs.writeFileSync(path.join(dir, "done"), "");
  }
}

function summary(name, pages, kept, ms) {
  const area = pages.reduce((sum, [w, h]) => sum + w * h, 0);
  return { peer: name, pages, kept, area, occupancy: kept / area, ms };
}

async function freeTexPacker(work, set, side) {
  const { packAsync } = require("free-tex-packer-core");
  const files = set === "kenney"
    ? fs.readFileSync(path.join(work, "kenney-files.txt"), "utf8").trim().split("\n")
    : fs.readdirSync(path.join(work, set)).filter((n) => n.endsWith(".png")).sort().map((n) => path.join(work, set, n));
  const images = files.map((file, i) => ({ path: `f${i}.png`, contents: fs.readFileSync(file) }));
  const options = {
    textureName: "sheet", width: side, height: side, fixedSize: false, powerOfTwo: false,
    padding: 0, extrude: 0, allowRotation: false, detectIdentical: true, allowTrim: true,
    trimMode: "trim", alphaThreshold: 0, packer: "OptimalPacker", exporter: "JsonHash",
  };
  const start = performance.now();
  const out = await packAsync(images, options);
  const ms = performance.now() - start;
  const pages = [];
  let kept = 0;
  for (const file of out) {
    if (!file.name.endsWith(".json")) continue;
    const data = JSON.parse(file.buffer.toString());
    pages.push([data.meta.size.w, data.meta.size.h]);
    for (const frame of Object.values(data.frames)) kept += frame.frame.w * frame.frame.h;
  }
  return summary("free-tex-packer-core 0.3.9 OptimalPacker", pages, kept, ms);
}

function maxrectsPacker(sizes, side) {
  const packer = new MaxRectsPacker(side, side, 0,
    { smart: true, pot: false, square: false, allowRotation: false, border: 0 });
  const start = performance.now();
  packer.addArray(sizes.map(([w, h], i) => ({ width: w, height: h, data: i })));
  const ms = performance.now() - start;
  const pages = packer.bins.map((bin) => [bin.width, bin.height]);
  const placed = packer.bins.reduce((n, bin) => n + bin.rects.length, 0);
  if (placed !== sizes.length) throw new Error(`maxrects-packer placed ${placed} of ${sizes.length}`);
  const kept = sizes.reduce((sum, [w, h]) => sum + w * h, 0);
  return summary("maxrects-packer 2.7.4 smart", pages, kept, ms);
}

// The whole command as a user of free-tex-packer-core runs it: the frame
// files read, packed with trimming and identical-frame detection on, and its
// PNG pages and JSON written into OUT.
async function freeTexPackerWhole(out, side, files) {
  const { packAsync } = require("free-tex-packer-core");
  const images = files.map((file) => ({ path: path.basename(file), contents: fs.readFileSync(file) }));
  const options = {
    textureName: "sheet", width: side, height: side, fixedSize: false, powerOfTwo: false,
    padding: 0, extrude: 0, allowRotation: false, detectIdentical: true, allowTrim: true,
    trimMode: "trim", alphaThreshold: 0, packer: "OptimalPacker", exporter: "JsonHash",
  };
  fs.mkdirSync(out, { recursive: true });
  for (const file of await packAsync(images, options)) fs.writeFileSync(path.join(out, file.name), file.buffer);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === "sets") {
  const [work, kenneyDir, ...counts] = rest;
  makeSets(work, kenneyDir, counts.map(Number));
} else if (mode === "peers") {
  const [work, set, sideText, only] = rest;
  const side = Number(sideText);
  const sizes = readSizes(path.join(work, `${set}.txt`));
  if (!only || only === "maxrects-packer") console.log(JSON.stringify(maxrectsPacker(sizes, side)));
  if (!only || only === "free-tex-packer-core") console.log(JSON.stringify(await freeTexPacker(work, set, side)));
} else if (mode === "whole") {
  const [out, sideText, ...files] = rest;
  await freeTexPackerWhole(out, Number(sideText), files);
} else {
  console.error("usage: node pack.mjs sets WORK KENNEY_DIR N... | peers WORK SET MAX_SIDE [PEER] | " +
                "whole OUT MAX_SIDE FRAME...");
  process.exit(2);
}
