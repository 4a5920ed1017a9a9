// In-page half of the engine test: loads one sheet and its frame data into
// Phaser 3, Phaser 4 (each in a page of its own, as both are the global
// Phaser) or PixiJS 8 and compares every frame the engine cut out with the
// frame it was glued from. run.mjs drives it through checkCase().
//
// Each frame is checked against its source frame:
//  - "cut":   the rectangle the engine parsed from the JSON, applied to the
//             exact, unpremultiplied bytes (decoded without colour conversion
//             or premultiplication) of the page the engine took it from, must
//             hold exactly the source frame's RGBA bytes at the trim offset
//             the engine parsed, alpha and the colour of transparent pixels
//             included (with bleed, transparent pixels may have any colour);
//             every source pixel outside it must be fully transparent;
//  - "drawn": the engine draws the frame at its source size into a
//             transparent target, with WebGL, a trimmed frame's pixels where
//             the engine puts them (Phaser: an Image drawn into a
//             DynamicTexture; PixiJS: renderer.extract.pixels of a Sprite over
//             its texture's orig rectangle). Such pixels are premultiplied, so
//             these are compared premultiplied: alpha exactly, each colour
//             channel within 1 of round(c * a / 255);
//  - "read":  in Phaser, small frames are also read back through
//             textures.getPixel (a 2D canvas), compared the same way.
// Frames padded by extrusion must have each edge pixel of their kept pixels
// repeated outward that many times; with spacing and no extrusion the pixels
// just outside a frame must be transparent black.
//
// When the frame data holds animations, each animation the engine builds from
// it must list the frames expected, in order, each holding the pixels of the
// source frame at that place (cut and drawn, as above). Phaser builds them
// with anims.createFromAseprite from the frame tags and plays them on a
// sprite, stepped by hand through each frame's duration; PixiJS takes them
// from sheet.animations (of every page) into an AnimatedSprite, shown frame by
// frame. PixiJS keeps no durations.
'use strict';

const exact = {
  gl: null,

  context() {
    if (!this.gl) {
      this.gl = document.createElement('canvas').getContext('webgl2');
      if (!this.gl) throw new Error('this Chromium offers no WebGL2 context');
    }
    return this.gl;
  },

  // The image at url as {width, height, data}: RGBA bytes, top row first,
  // exactly as stored in the file.
  async pixels(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`fetching ${url}: HTTP ${response.status}`);
    const bitmap = await createImageBitmap(await response.blob(),
                                           { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    const gl = this.context();
    const { width, height } = bitmap;
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
    const framebuffer = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    // The texture's first row is the image's top row, and readPixels returns
    // the framebuffer's row 0 first: no flip.
    const data = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(framebuffer);
    gl.deleteTexture(texture);
    bitmap.close();
    return { width, height, data };
  },
};

function pixelText(p) {
  return `(${p[0]},${p[1]},${p[2]},${p[3]})`;
}

function premultiplied(p) {
  const a = p[3];
  return [Math.round(p[0] * a / 255), Math.round(p[1] * a / 255), Math.round(p[2] * a / 255), a];
}

// The first pixel where got differs from the expected frame, as text, or null.
// get(x, y) returns [r, g, b, a] or null when the engine has no such pixel.
// mode 'exact' compares bytes; 'premultiplied' compares premultiplied values,
// where gotIsPremultiplied says whether get already returns them.
function firstDifference(frame, get, mode, gotIsPremultiplied) {
  for (let y = 0; y < frame.height; ++y) {
    for (let x = 0; x < frame.width; ++x) {
      const i = (y * frame.width + x) * 4;
      const want = frame.rgba.slice(i, i + 4);
      const got = get(x, y);
      if (!got) return `no pixel (${x},${y}) in the engine's frame; expected ${pixelText(want)}`;
      if (mode === 'exact') {
        if (!want.every((v, c) => v === got[c])) {
          return `first differing pixel (${x},${y}): expected ${pixelText(want)} got ${pixelText(got)}`;
        }
      } else {
        const w = premultiplied(want);
        const g = gotIsPremultiplied ? got : premultiplied(got);
        if (w[3] !== g[3] || [0, 1, 2].some((c) => Math.abs(w[c] - g[c]) > 1)) {
          const drawn = gotIsPremultiplied ? '' : ` (drawn ${pixelText(got)})`;
          return `first differing pixel (${x},${y}): expected ${pixelText(want)}, premultiplied ${pixelText(w)}; ` +
                 `got premultiplied ${pixelText(g)}${drawn}`;
        }
      }
    }
  }
  return null;
}

function sheetPixel(sheet, x, y) {
  if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) return null;
  const i = (y * sheet.width + x) * 4;
  return Array.from(sheet.data.slice(i, i + 4));
}

function framePixel(frame, x, y) {
  const i = (y * frame.width + x) * 4;
  return frame.rgba.slice(i, i + 4);
}

// The pages of the sheet read so far in this check, by URL, decoded exactly.
let pages = new Map();
function pagePixels(url) {
  if (!pages.has(url)) pages.set(url, exact.pixels(url));
  return pages.get(url);
}

// The frame as the engine parsed it: where its kept pixels lie on which page,
// and where they go in the source frame.
//   {x, y, w, h}: the kept pixels' rectangle on the page;
//   url: the page's image;
//   ox, oy: the kept pixels' place in the source frame (0, 0 untrimmed);
//   sw, sh: the source frame's size.
function rectText(rect) {
  const trim = rect.ox || rect.oy || rect.sw !== rect.w || rect.sh !== rect.h
    ? ` from ${rect.ox},${rect.oy} of ${rect.sw}x${rect.sh}` : '';
  const page = rect.url ? ` on ${rect.url.slice(rect.url.lastIndexOf('/') + 1)}` : '';
  return `(${rect.x},${rect.y} ${rect.w}x${rect.h}${trim}${page})`;
}

// The first pixel where the page's bytes under rect differ from the source
// frame's at the engine's trim offset, or a source pixel outside the kept
// rectangle that is not fully transparent. With bleed, fully transparent
// pixels have taken another colour: only their alpha is compared.
async function cutDifference(rect, frame, bleed) {
  if (rect.ox < 0 || rect.oy < 0 || rect.ox + rect.w > frame.width || rect.oy + rect.h > frame.height) {
    return `kept rectangle ${rect.w}x${rect.h} at ${rect.ox},${rect.oy} does not fit in the ` +
           `${frame.width}x${frame.height} source frame`;
  }
  const sheet = await pagePixels(rect.url);
  for (let y = 0; y < frame.height; ++y) {
    for (let x = 0; x < frame.width; ++x) {
      const want = framePixel(frame, x, y);
      const kx = x - rect.ox;
      const ky = y - rect.oy;
      if (kx < 0 || ky < 0 || kx >= rect.w || ky >= rect.h) {
        if (want[3] !== 0) return `source pixel (${x},${y}) ${pixelText(want)} lies outside the kept rectangle`;
        continue;
      }
      const got = sheetPixel(sheet, rect.x + kx, rect.y + ky);
      if (!got) return `no pixel (${x},${y}) on the page; expected ${pixelText(want)}`;
      const same = bleed && want[3] === 0 ? got[3] === 0 : want.every((v, c) => v === got[c]);
      if (!same) return `first differing pixel (${x},${y}): expected ${pixelText(want)} got ${pixelText(got)}`;
    }
  }
  return null;
}

// The pixels just outside the kept rectangle on the page: with extrusion each
// edge pixel repeated outward `extrude` times (the corners beyond are not
// looked at); with spacing and no extrusion, one transparent black pixel, where
// the page has one. (With bleed a transparent pixel may have any colour.)
async function paddingDifference(rect, frame, extrude, spacing, bleed) {
  const depth = extrude > 0 ? extrude : spacing > 0 ? 1 : 0;
  if (depth === 0) return null;
  const sheet = await pagePixels(rect.url);
  const keptAt = (x, y) => framePixel(frame, rect.ox + x, rect.oy + y);
  const clamp = (v, hi) => Math.max(0, Math.min(hi - 1, v));
  for (let d = 1; d <= depth; ++d) {
    const ring = [];
    for (let x = 0; x < rect.w; ++x) ring.push([x, -d], [x, rect.h - 1 + d]);
    for (let y = 0; y < rect.h; ++y) ring.push([-d, y], [rect.w - 1 + d, y]);
    for (const [x, y] of ring) {
      const got = sheetPixel(sheet, rect.x + x, rect.y + y);
      if (!got) continue;
      const want = extrude > 0 ? keptAt(clamp(x, rect.w), clamp(y, rect.h)) : [0, 0, 0, 0];
      const same = bleed && want[3] === 0 ? got[3] === 0 : want.every((v, c) => v === got[c]);
      if (!same) {
        const what = extrude > 0 ? `extruded edge pixel` : 'transparent spacing';
        return `${what} at (${x},${y}) of the kept pixels, (${rect.x + x},${rect.y + y}) of the page: ` +
               `expected ${pixelText(want)} got ${pixelText(got)}`;
      }
    }
  }
  return null;
}

// Frames read back pixel by pixel through a 2D canvas (Phaser's
// textures.getPixel) cost a canvas read each: only small frames are read so.
const readLimit = 64 * 64;

// Compares the engine's frame list and every frame; returns the failures as
// text. frameOf(name) gives the frame as the engine parsed it (see rectText)
// or null; drawnOf(name, frame) its pixels as the engine draws it at its
// source size, get(x, y) (or text when it cannot); readOf, where given, its
// pixels as the engine reads them back otherwise, get(x, y) or null where the
// engine has no pixel.
async function compareFrames(engine, c, names, frameOf, drawnOf, drawnIsPremultiplied, readOf) {
  const failures = [];
  const expectedNames = c.frames.map((f) => f.name);
  const listed = c.anyOrder ? [...names].sort() : names;
  const expected = c.anyOrder ? [...expectedNames].sort() : expectedNames;
  if (JSON.stringify(listed) !== JSON.stringify(expected)) {
    failures.push(`frame names: expected ${JSON.stringify(expected)} got ${JSON.stringify(listed)}`);
  }
  const seen = new Set();
  for (const frame of c.frames) {
    const rect = frameOf(frame.name);
    if (!rect) {
      failures.push(`frame ${frame.name}: the engine has no such frame`);
      continue;
    }
    const where = `frame ${frame.name} ${rectText(rect)}`;
    if (!seen.has(rect.url)) {
      seen.add(rect.url);
      const size = c.pageSizes?.[rect.url];
      const page = await pagePixels(rect.url);
      if (size && (page.width !== size[0] || page.height !== size[1])) {
        failures.push(`page ${rect.url}: ${page.width}x${page.height}, its frame data says ${size[0]}x${size[1]}`);
      }
    }
    if (rect.sw !== frame.width || rect.sh !== frame.height) {
      failures.push(`${where}: source size ${rect.sw}x${rect.sh}, expected ${frame.width}x${frame.height}`);
    }
    const cut = await cutDifference(rect, frame, c.bleed);
    if (cut) failures.push(`${where} cut: ${cut}`);
    const drawn = drawnOf(frame.name, frame);
    if (typeof drawn === 'string') {
      failures.push(`${where} drawn: ${drawn}`);
    } else {
      const diff = firstDifference(frame, drawn, 'premultiplied', drawnIsPremultiplied);
      if (diff) failures.push(`${where} drawn: ${diff}`);
    }
    if (readOf && frame.width * frame.height <= readLimit) {
      const diff = firstDifference(frame, readOf(frame.name), 'premultiplied', false);
      if (diff) failures.push(`${where} read: ${diff}`);
    }
    const pad = await paddingDifference(rect, frame, c.extrude, c.spacing, c.bleed);
    if (pad) failures.push(`${where} padding: ${pad}`);
  }
  return failures.map((f) => `${engine}: ${f}`);
}

// Compares one animation the engine built with the frames expected: its
// length, its frame names, and the pixels of each of its frames. count is the
// engine's number of frames; nameAt(i), rectAt(i) and drawnAt(i) give frame
// i's name, its place (as frameOf of compareFrames) and drawn pixels.
async function compareAnimation(a, c, count, nameAt, rectAt, drawnAt, drawnIsPremultiplied) {
  const failures = [];
  const names = Array.from({ length: count }, (_, i) => nameAt(i));
  const expectedNames = a.frames.map((k) => c.frames[k].name);
  if (JSON.stringify(names) !== JSON.stringify(expectedNames)) {
    failures.push(`frames ${JSON.stringify(names)}, expected ${JSON.stringify(expectedNames)}`);
  }
  for (let i = 0; i < Math.min(count, a.frames.length); ++i) {
    const source = c.frames[a.frames[i]];
    const rect = rectAt(i);
    if (!rect) {
      failures.push(`frame ${i} (${names[i]}): no such frame in the sheet`);
      continue;
    }
    const where = `frame ${i} (${names[i]} at ${rect.x},${rect.y}; expected ${source.file ?? source.name})`;
    const cut = await cutDifference(rect, source, c.bleed);
    if (cut) failures.push(`${where} cut: ${cut}`);
    const diff = firstDifference(source, drawnAt(i), 'premultiplied', drawnIsPremultiplied);
    if (diff) failures.push(`${where} drawn: ${diff}`);
  }
  return failures.map((f) => `animation ${a.name}: ${f}`);
}

// The animations' names as the engine lists them, against those expected.
function animationNames(got, c) {
  const expected = c.animations.map((a) => a.name);
  const listed = c.anyOrder ? [...got].sort() : got;
  const wanted = c.anyOrder ? [...expected].sort() : expected;
  return JSON.stringify(listed) === JSON.stringify(wanted) ? []
    : [`animations ${JSON.stringify(listed)}, expected ${JSON.stringify(wanted)}`];
}

async function fetchJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`fetching ${url}: HTTP ${response.status}`);
  return response.json();
}

async function sheetUrlOf(dataUrl) {
  const meta = (await fetchJson(dataUrl)).meta;
  return { url: new URL(meta.image, new URL(dataUrl, location.href)).href, meta };
}

// ---- Phaser (3 or 4, whichever the page loaded) -------------------------

// The name failures carry: the page sets it to tell Phaser 4 from Phaser 3.
const phaserLabel = window.phaserLabel ?? 'phaser';

let phaserScene = null;

// A frame as Phaser's texture manager reads it back through a 2D canvas:
// get(x, y) of its pixels. Phaser has no pixel in a trimmed frame's cut
// margins: those read as transparent.
function phaserRead(textures, key, name) {
  const trimmed = textures.getFrame(key, name).data.trim;
  return (x, y) => {
    const p = textures.getPixel(x, y, key, name);
    if (p) return [p.red, p.green, p.blue, p.alpha];
    return trimmed ? [0, 0, 0, 0] : null;
  };
}

// A frame as Phaser draws it: an Image of the frame, origin at its top left,
// drawn by WebGL into a transparent DynamicTexture of the frame's source size,
// where Phaser places a trimmed frame's pixels at its trim offset. Returns
// get(x, y) of the premultiplied pixels, top row first.
let drawnCount = 0;
function phaserDrawn(scene, key, name) {
  const frame = scene.textures.getFrame(key, name);
  const width = frame.realWidth;
  const height = frame.realHeight;
  const target = scene.textures.addDynamicTexture(`drawn-${++drawnCount}`, width, height, false);
  const image = scene.make.image({ x: 0, y: 0, key, frame: name, add: false }).setOrigin(0, 0);
  target.clear();
  target.draw(image, 0, 0);
  if (target.render) target.render();  // Phaser 4 draws when told
  const gl = scene.game.renderer.gl;
  const framebuffer = (target.renderTarget ?? target.drawingContext).framebuffer.webGLFramebuffer;
  const before = gl.getParameter(gl.FRAMEBUFFER_BINDING);
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  const data = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
  gl.bindFramebuffer(gl.FRAMEBUFFER, before);
  image.destroy();
  target.destroy();
  // Phaser 3 draws a DynamicTexture top row first into its framebuffer,
  // Phaser 4 bottom row first, as WebGL keeps textures.
  const topFirst = Phaser.VERSION.startsWith('3.');
  return (x, y) => {
    if (x >= width || y >= height) return null;
    const i = ((topFirst ? y : height - 1 - y) * width + x) * 4;
    return Array.from(data.slice(i, i + 4));
  };
}

// The URL each page image Phaser loaded came from (its image elements load
// from blob URLs of their own), filled by checkPhaser's loader.
const phaserImageUrls = new WeakMap();

function phaserFrameOf(texture, name, imageUrls = phaserImageUrls) {
  if (!texture.has(name)) return null;
  const f = texture.get(name);
  return { x: f.cutX, y: f.cutY, w: f.cutWidth, h: f.cutHeight, url: imageUrls.get(f.source.image),
           ox: f.x, oy: f.y, sw: f.realWidth, sh: f.realHeight };
}

async function phaser() {
  if (phaserScene) return phaserScene;
  phaserScene = await new Promise((resolve) => {
    new Phaser.Game({
      type: Phaser.WEBGL,
      width: 64,
      height: 64,
      banner: false,
      audio: { noAudio: true },
      scene: { create() { resolve(this); } },
    });
  });
  return phaserScene;
}

async function checkPhaser(c) {
  const scene = await phaser();
  // One texture, or with loader 'pages' one per page's data file in hash or
  // array form, each loaded on its own (Phaser does not follow
  // related_multi_packs).
  const dataUrls = c.loader === 'pages' ? c.pageDataUrls : [c.dataUrl];
  const keys = dataUrls.map((_, i) => (c.loader === 'pages' ? `sheet-${c.id}#${i}` : `sheet-${c.id}`));
  const failed = [];
  const onError = (file) => failed.push(file.src);
  const imageFiles = [];
  const onLoad = (file) => { if (file.type === 'image') imageFiles.push(file); };
  const onProcessed = () => {
    for (const file of imageFiles) if (file.data) phaserImageUrls.set(file.data, new URL(file.src, location.href).href);
  };
  scene.load.on('load', onLoad);
  scene.load.on('filecomplete', onProcessed);
  const sheetUrls = c.loader === 'multiatlas' ? [] : await Promise.all(dataUrls.map(async (u) => (await sheetUrlOf(u)).url));
  await new Promise((resolve) => {
    scene.load.on('loaderror', onError);
    scene.load.once('complete', resolve);
    // Frame data with animations is loaded as the README shows it: the
    // Aseprite loader keeps the JSON in the cache, where createFromAseprite
    // finds the frame tags. Several pages come as one multiatlas file, whose
    // images Phaser finds in the folder given.
    keys.forEach((key, i) => {
      if (c.loader === 'multiatlas') scene.load.multiatlas(key, c.dataUrl, new URL('.', c.dataUrl).href);
      else if (c.animations) scene.load.aseprite(key, sheetUrls[i], dataUrls[i]);
      else scene.load.atlas(key, sheetUrls[i], dataUrls[i]);
    });
    scene.load.start();
  });
  scene.load.off('loaderror', onError);
  scene.load.off('load', onLoad);
  scene.load.off('filecomplete', onProcessed);
  const missing = keys.filter((key) => !scene.textures.exists(key));
  if (failed.length || missing.length) {
    return [`${phaserLabel}: load.${c.loader === 'multiatlas' ? 'multiatlas' : c.animations ? 'aseprite' : 'atlas'} ` +
            `failed (${failed.join(', ') || missing.join(', ')})`];
  }
  const keyOf = (name) => keys.find((key) => scene.textures.get(key).has(name));
  const failures = await compareFrames(
    phaserLabel, c, keys.flatMap((key) => scene.textures.get(key).getFrameNames()),
    (name) => (keyOf(name) ? phaserFrameOf(scene.textures.get(keyOf(name)), name) : null),
    (name) => (keyOf(name) ? phaserDrawn(scene, keyOf(name), name) : 'no such frame'),
    true,
    (name) => (keyOf(name) ? phaserRead(scene.textures, keyOf(name), name) : () => null));
  if (c.animations && c.phaserAnimations) failures.push(...(await phaserAnimations(scene, keys, c)));
  if (c.animations && !c.phaserAnimations) failures.push(...phaserWithoutIndexNames(scene, keys[0], c));
  for (const key of keys) {
    scene.textures.remove(key);
    scene.cache.json.remove(key);
  }
  return failures;
}

// What the README says of frames not named by their index: createFromAseprite
// does not find them. Its animations come out empty (hash form: no entry has
// the index as its key) or show the sheet's first frame throughout (array
// form: it takes the entries by index, then asks the texture for frames named
// by the indices, and gets the first frame instead).
function phaserWithoutIndexNames(scene, key, c) {
  const created = scene.anims.createFromAseprite(key);
  const found = created.filter((a) => a.frames.some((f) => f.frame.name !== c.frames[0].name))
                       .map((a) => `${a.key}: ${JSON.stringify(a.frames.map((f) => f.frame.name))}`);
  for (const a of created) scene.anims.remove(a.key);
  return found.length ? [`${phaserLabel}: createFromAseprite found frames not named by their index: ${found.join('; ')}`] : [];
}

// Builds the animations from the frame tags and checks each: its frames, their
// durations, and a sprite playing it, looped, stepped by hand: 1 ms before a
// frame's duration is up it must still show that frame, at its end the next
// (the first again after the last).
async function phaserAnimations(scene, keys, c) {
  const created = keys.flatMap((key) => scene.anims.createFromAseprite(key));
  const failures = animationNames(created.map((a) => a.key), c).map((f) => `${phaserLabel}: ${f}`);
  for (const a of c.animations) {
    const anim = scene.anims.get(a.name);
    if (!anim) continue;
    const frames = anim.frames;
    const own = await compareAnimation(
      a, c, frames.length,
      (i) => frames[i].textureFrame,
      (i) => phaserFrameOf(scene.textures.get(frames[i].textureKey), frames[i].textureFrame),
      (i) => phaserDrawn(scene, frames[i].textureKey, frames[i].textureFrame),
      true);
    const durations = frames.map((f) => f.duration);
    if (JSON.stringify(durations) !== JSON.stringify(a.durations)) {
      own.push(`animation ${a.name}: durations ${JSON.stringify(durations)} ms, expected ${JSON.stringify(a.durations)}`);
    }
    if (frames.length === 0) {
      failures.push(...own.map((f) => (f.startsWith(`${phaserLabel}: `) ? f : `${phaserLabel}: ${f}`)));
      continue;
    }
    // All in one go, with no await: the game loop cannot step the sprite meanwhile.
    const sprite = scene.add.sprite(32, 32, frames[0].textureKey).play({ key: a.name, repeat: -1 });
    const names = a.frames.map((k) => c.frames[k].name);
    let time = 0;
    const showing = (want) => {
      if (sprite.frame.name !== want) {
        own.push(`animation ${a.name}: playing, at ${time} ms the sprite shows frame ${sprite.frame.name}, expected ${want}`);
      }
    };
    showing(names[0]);
    for (let i = 0; i < names.length && own.length === 0; ++i) {
      sprite.anims.update(0, a.durations[i] - 1);
      time += a.durations[i] - 1;
      showing(names[i]);
      sprite.anims.update(0, 1);
      time += 1;
      showing(names[(i + 1) % names.length]);
    }
    sprite.destroy();
    failures.push(...own.map((f) => (f.startsWith(`${phaserLabel}: `) ? f : `${phaserLabel}: ${f}`)));
  }
  for (const a of created) scene.anims.remove(a.key);
  return failures;
}

// ---- PixiJS 8 -----------------------------------------------------------

let pixiRenderer = null;

// The sprite as the renderer draws it at its texture's source size, a trimmed
// texture's pixels at their trim offset: get(x, y) of its premultiplied
// pixels.
function pixiDrawn(renderer, sprite) {
  const { orig } = sprite.texture;
  // A Rectangle of the PixiJS the sprite comes from (the README's page has
  // no global PIXI).
  const frame = new orig.constructor(0, 0, orig.width, orig.height);
  return extracted(renderer.extract.pixels({ target: sprite, frame }));
}

function extracted({ pixels, width, height }) {
  return (x, y) => {
    if (x >= width || y >= height) return null;
    const i = (y * width + x) * 4;
    return Array.from(pixels.slice(i, i + 4));
  };
}

// The spritesheets PixiJS made of the frame data at c.dataUrl and the pages
// it named in meta.related_multi_packs, each with its data file's URL.
function pixiSheets(sheet, c) {
  const related = sheet.data.meta.related_multi_packs ?? [];
  return [{ sheet, dataUrl: c.dataUrl },
          ...sheet.linkedSheets.map((s, i) => ({ sheet: s, dataUrl: new URL(related[i], c.dataUrl).href }))]
    .map((s) => ({ ...s, imageUrl: new URL(s.sheet.data.meta.image, s.dataUrl).href }));
}

function pixiFrameOf(texture, imageUrl) {
  return { x: texture.frame.x, y: texture.frame.y, w: texture.frame.width, h: texture.frame.height, url: imageUrl,
           ox: texture.trim?.x ?? 0, oy: texture.trim?.y ?? 0, sw: texture.orig.width, sh: texture.orig.height };
}

async function pixi() {
  if (!pixiRenderer) {
    pixiRenderer = await PIXI.autoDetectRenderer({ preference: 'webgl', width: 64, height: 64, backgroundAlpha: 0 });
  }
  return pixiRenderer;
}

async function checkPixi(c) {
  const renderer = await pixi();
  let sheet;
  try {
    sheet = await PIXI.Assets.load(c.dataUrl);
  } catch (e) {
    return [`pixi: Assets.load failed: ${e}`];
  }
  const sheets = pixiSheets(sheet, c);
  const textures = new Map();
  for (const s of sheets) {
    for (const [name, texture] of Object.entries(s.sheet.textures)) textures.set(name, { texture, url: s.imageUrl });
  }
  const failures = await compareFrames(
    'pixi', c, [...textures.keys()],
    (name) => (textures.has(name) ? pixiFrameOf(textures.get(name).texture, textures.get(name).url) : null),
    (name) => {
      if (!textures.has(name)) return 'no such frame';
      const sprite = new PIXI.Sprite(textures.get(name).texture);
      const drawn = pixiDrawn(renderer, sprite);
      sprite.destroy();
      return drawn;
    },
    true);
  if (c.animations) failures.push(...(await pixiAnimations(sheets, c)));
  await PIXI.Assets.unload(c.dataUrl);
  return failures;
}

// Plays an AnimatedSprite as the README does, at 12 frames a second, stepped by
// hand in ticks of 1/60 s: 4 ticks in it must still show its first frame, 6
// ticks in the second, and 1 tick into its second round the first again.
function pixiPlaying(a, sprite) {
  const n = a.frames.length;
  sprite.animationSpeed = 12 / 60;
  sprite.play();
  const failures = [];
  let ticks = 0;
  for (const [until, want] of [[4, 0], [6, 1 % n], [5 * n + 1, 0]]) {
    for (; ticks < until; ++ticks) sprite.update({ deltaTime: 1, deltaMS: 1000 / 60 });
    if (sprite.currentFrame !== want || sprite.texture !== sprite.textures[want]) {
      failures.push(`animation ${a.name}: playing, after ${ticks} ticks the sprite shows frame ${sprite.currentFrame}, expected ${want}`);
    }
  }
  sprite.stop();
  return failures;
}

// Checks the animations of every page: each, as the README plays it, in an
// AnimatedSprite, then shown at each of its frames in turn.
async function pixiAnimations(sheets, c) {
  const renderer = await pixi();
  const animations = new Map();
  for (const s of sheets) {
    for (const [name, frames] of Object.entries(s.sheet.animations)) animations.set(name, { frames, s });
  }
  const failures = animationNames([...animations.keys()], c);
  for (const a of c.animations) {
    if (!animations.has(a.name)) continue;
    const { frames: textures, s } = animations.get(a.name);
    const missing = textures.findIndex((t) => !t);
    if (missing >= 0) {
      const name = s.sheet.data.animations[a.name][missing];
      failures.push(`animation ${a.name}: frame ${missing} (${name}): no such frame in the sheet`);
      continue;
    }
    const sprite = new PIXI.AnimatedSprite(textures);
    sprite.autoUpdate = false;
    failures.push(...pixiPlaying(a, sprite));
    failures.push(...(await compareAnimation(
      a, c, sprite.totalFrames,
      (i) => (sprite.textures[i] ? sprite.textures[i].label : undefined),
      (i) => (sprite.textures[i] ? pixiFrameOf(sprite.textures[i], s.imageUrl) : null),
      (i) => {
        sprite.gotoAndStop(i);
        return pixiDrawn(renderer, sprite);
      },
      true)));
    sprite.destroy();
  }
  return failures.map((f) => `pixi: ${f}`);
}

// How far the colours at a frame's edges stray from its own when PixiJS draws
// it `scale` times larger with linear filtering from a texture it keeps
// unpremultiplied (alphaMode 'no-premultiply-alpha', the page's bytes as they
// are, as engines that filter straight alpha keep them): for each frame, the
// largest distance (the largest difference in one channel) of a drawn pixel's
// colour, unpremultiplied, from the nearest colour of the frame's opaque
// pixels, over the drawn pixels of alpha 64 to 254 (`edges` of them).
// Filtering mixes in the colour of the transparent pixels around a sprite:
// black ones darken its edges.
async function probeEdges(engine, c) {
  try {
    return await probeEdgesInPixi(engine, c);
  } catch (e) {
    return { error: `${engine}: ${e && e.stack ? e.stack : e}` };
  }
}

async function probeEdgesInPixi(engine, c) {
  if (engine !== 'pixi') return { error: `${engine}: no edge probe` };
  const renderer = await pixi();
  // PixiJS's image loader decodes through createImageBitmap, premultiplied,
  // which loses the colour of fully transparent pixels before any upload.
  // The page's bytes go to the GPU here as they are in the file instead, as
  // a game would upload them to filter straight alpha.
  const data = await fetchJson(c.dataUrl);
  const page = await exact.pixels(new URL(data.meta.image, c.dataUrl).href);
  const source = new PIXI.BufferImageSource({
    resource: page.data, width: page.width, height: page.height, format: 'rgba8unorm',
    alphaMode: 'no-premultiply-alpha', scaleMode: 'linear',
  });
  const sheet = new PIXI.Spritesheet(new PIXI.Texture({ source }), data);
  await sheet.parse();
  const result = {};
  for (const frame of c.frames) {
    const texture = sheet.textures[frame.name];
    if (!texture) return { error: `pixi: no frame ${frame.name}` };
    const colours = [];
    for (let i = 0; i < frame.rgba.length; i += 4) {
      if (frame.rgba[i + 3] === 255) colours.push(frame.rgba.slice(i, i + 3));
    }
    // Scaled inside a container: extract draws its target in the target's own
    // space.
    const sprite = new PIXI.Sprite(texture);
    sprite.scale.set(c.scale);
    const holder = new PIXI.Container();
    holder.addChild(sprite);
    const region = new PIXI.Rectangle(0, 0, texture.orig.width * c.scale, texture.orig.height * c.scale);
    const drawn = extracted(renderer.extract.pixels({ target: holder, frame: region }));
    holder.destroy({ children: true });
    let worst = { distance: 0, edges: 0 };
    for (let y = 0; y < frame.height * c.scale; ++y) {
      for (let x = 0; x < frame.width * c.scale; ++x) {
        const p = drawn(x, y);
        if (p[3] < 64 || p[3] === 255) continue;
        ++worst.edges;
        const colour = [0, 1, 2].map((k) => Math.round((p[k] * 255) / p[3]));
        const distance = Math.min(...colours.map((o) => Math.max(...o.map((v, k) => Math.abs(v - colour[k])))));
        if (distance > worst.distance) worst = { ...worst, distance, x, y, drawn: pixelText(p), colour: colour.join(',') };
      }
    }
    result[frame.name] = worst;
  }
  sheet.destroy(true);
  return { frames: result };
}

// A request from run.mjs with each frame's pixels, sent as base64 text, as
// bytes again.
function unpacked(c) {
  return { ...c, frames: c.frames.map((f) => ({ ...f, rgba: Uint8Array.from(atob(f.rgba), (ch) => ch.charCodeAt(0)) })) };
}

// Checks one case with one engine: {id, dataUrl, sheetWidth, sheetHeight,
// extrude, spacing, frames: [{name, width, height, rgba: [...]}], and for
// sheets of animations animations: [{name, frames: [indices into frames],
// durations: [ms]}] and phaserAnimations, false when createFromAseprite
// cannot find the frames by their names}. Returns the failures as text (none
// when every frame came out right).
async function checkCase(engine, c) {
  try {
    pages = new Map();
    return engine.startsWith('phaser') ? await checkPhaser(c) : await checkPixi(c);
  } catch (e) {
    return [`${engine}: ${e && e.stack ? e.stack : e}`];
  }
}

// What value() gives once it gives something, or null after 30 s.
async function whenThere(value) {
  for (let waited = 0; waited < 30000; waited += 50) {
    const v = value();
    if (v) return v;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return null;
}

// Checks, in a page running the README's code for one engine (see run.mjs),
// what that code plays: c.playing, looped, on a sprite on the screen, with
// its frames and (in Phaser) durations; and that the code made every
// animation.
async function checkReadme(engine, c) {
  try {
    return await checkReadmeCode(engine, c);
  } catch (e) {
    return [`${engine}: ${e && e.stack ? e.stack : e}`];
  }
}

async function checkReadmeCode(engine, c) {
  const a = c.animations.find((x) => x.name === c.playing);
  pages = new Map();
  const { url: sheetUrl } = await sheetUrlOf(c.dataUrl);
  const failures = [];
  if (engine.startsWith('phaser')) {
    const game = await whenThere(() => window.readmeGames?.[0]);
    const scene = game && (await whenThere(() => game.scene.getScenes(true)[0]));
    const sprite = scene && (await whenThere(() => scene.children.list.find((o) => o.anims && o.anims.isPlaying)));
    if (!sprite) return ['phaser: the README code shows no sprite playing'];
    failures.push(...animationNames([...game.anims.anims.keys()], c));
    const anim = sprite.anims.currentAnim;
    if (anim.key !== c.playing) failures.push(`the sprite plays ${anim.key}, expected ${c.playing}`);
    if (sprite.anims.repeat !== -1) failures.push(`the sprite repeats ${sprite.anims.repeat} times, expected for ever (-1)`);
    const frames = anim.frames;
    const key = sprite.texture.key;
    const durations = frames.map((f) => f.duration);
    if (JSON.stringify(durations) !== JSON.stringify(a.durations)) {
      failures.push(`durations ${JSON.stringify(durations)} ms, expected ${JSON.stringify(a.durations)}`);
    }
    failures.push(...(await compareAnimation(
      a, c, frames.length, (i) => frames[i].textureFrame,
      // The README's sheet has one page.
      (i) => phaserFrameOf(game.textures.get(key), frames[i].textureFrame, { get: () => sheetUrl }),
      (i) => phaserDrawn(scene, key, frames[i].textureFrame),
      true)));
  } else {
    const app = await whenThere(() => window.readmeApps?.[0]);
    const sprite = await whenThere(() => window.readmeSprites?.find((s) => s.playing));
    if (!app || !sprite) return ['pixi: the README code shows no AnimatedSprite playing'];
    if (!app.stage.children.includes(sprite)) failures.push('the playing sprite is not on the stage');
    if (!sprite.loop) failures.push('the sprite does not loop');
    failures.push(...(await compareAnimation(
      a, c, sprite.totalFrames, (i) => sprite.textures[i].label,
      (i) => pixiFrameOf(sprite.textures[i], sheetUrl),
      (i) => {
        sprite.gotoAndStop(i);
        return pixiDrawn(app.renderer, sprite);
      },
      true)));
  }
  return failures.map((f) => (f.startsWith(`${engine}: `) ? f : `${engine}: ${f}`));
}

// Decodes a calibration image whose bytes run.mjs knows, to show that the
// exact path returns the file's bytes.
async function decodeExactly(url) {
  const { width, height, data } = await exact.pixels(url);
  return { width, height, data: Array.from(data) };
}
