// In-page half of the engine test: loads one sheet and its frame data into
// Phaser 3 or PixiJS and compares every frame the engine cut out with the frame
// it was glued from. run.mjs drives it through checkCase().
//
// Each frame is checked twice:
//  - "cut":   the rectangle the engine parsed from the JSON, applied to the
//             sheet's exact, unpremultiplied bytes (decoded without colour
//             conversion or premultiplication), must hold exactly the source
//             frame's RGBA bytes, alpha and the colour of transparent pixels
//             included;
//  - "drawn": the engine draws or reads back the frame itself (Phaser's
//             textures.getPixel, a 2D canvas; PixiJS's renderer.extract.pixels
//             of a Sprite, WebGL). Browsers keep such pixels premultiplied, so
//             these are compared premultiplied: alpha exactly, each colour
//             channel within 1 of round(c * a / 255).
// Frames padded by extrusion must have each edge pixel repeated outward that
// many times; with spacing and no extrusion the pixels just outside a frame
// must be transparent black.
//
// When the frame data holds animations, each animation the engine builds from
// it must list the frames expected, in order, each holding the pixels of the
// source frame at that place (cut and drawn, as above). Phaser builds them
// with anims.createFromAseprite from the frame tags and plays them on a
// sprite, stepped by hand through each frame's duration; PixiJS takes them
// from sheet.animations into an AnimatedSprite, shown frame by frame. PixiJS
// keeps no durations.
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

// The pixels just outside a frame's rectangle: with extrusion each edge pixel
// repeated outward `extrude` times (the corners beyond are not looked at); with
// spacing and no extrusion, one transparent black pixel, where the sheet has one.
function paddingDifference(sheet, rect, frame, extrude, spacing) {
  const frameAt = (x, y) => frame.rgba.slice((y * frame.width + x) * 4, (y * frame.width + x) * 4 + 4);
  const depth = extrude > 0 ? extrude : spacing > 0 ? 1 : 0;
  const clamp = (v, hi) => Math.max(0, Math.min(hi - 1, v));
  for (let d = 1; d <= depth; ++d) {
    const ring = [];
    for (let x = 0; x < frame.width; ++x) ring.push([x, -d], [x, frame.height - 1 + d]);
    for (let y = 0; y < frame.height; ++y) ring.push([-d, y], [frame.width - 1 + d, y]);
    for (const [x, y] of ring) {
      const got = sheetPixel(sheet, rect.x + x, rect.y + y);
      if (!got) continue;
      const want = extrude > 0 ? frameAt(clamp(x, frame.width), clamp(y, frame.height)) : [0, 0, 0, 0];
      if (!want.every((v, c) => v === got[c])) {
        const what = extrude > 0 ? `extruded edge pixel` : 'transparent spacing';
        return `${what} at (${x},${y}) of the frame, (${rect.x + x},${rect.y + y}) of the sheet: ` +
               `expected ${pixelText(want)} got ${pixelText(got)}`;
      }
    }
  }
  return null;
}

// Compares the engine's frame list and every frame; returns the failures as text.
async function compareFrames(engine, c, names, frameOf, drawnOf, drawnIsPremultiplied, sheetUrl) {
  const failures = [];
  const expectedNames = c.frames.map((f) => f.name);
  if (JSON.stringify(names) !== JSON.stringify(expectedNames)) {
    failures.push(`frame names: expected ${JSON.stringify(expectedNames)} got ${JSON.stringify(names)}`);
  }
  const sheet = await exact.pixels(sheetUrl);
  if (sheet.width !== c.sheetWidth || sheet.height !== c.sheetHeight) {
    failures.push(`sheet ${sheetUrl}: ${sheet.width}x${sheet.height}, meta.size says ${c.sheetWidth}x${c.sheetHeight}`);
  }
  for (const frame of c.frames) {
    const rect = frameOf(frame.name);
    if (!rect) {
      failures.push(`frame ${frame.name}: the engine has no such frame`);
      continue;
    }
    const where = `frame ${frame.name} (${rect.x},${rect.y} ${rect.w}x${rect.h})`;
    if (rect.w !== frame.width || rect.h !== frame.height) {
      failures.push(`${where}: size ${rect.w}x${rect.h}, expected ${frame.width}x${frame.height}`);
    }
    const cut = firstDifference(frame, (x, y) => sheetPixel(sheet, rect.x + x, rect.y + y), 'exact');
    if (cut) failures.push(`${where} cut: ${cut}`);
    const drawn = drawnOf(frame.name, frame);
    if (typeof drawn === 'string') {
      failures.push(`${where} drawn: ${drawn}`);
    } else {
      const diff = firstDifference(frame, drawn, 'premultiplied', drawnIsPremultiplied);
      if (diff) failures.push(`${where} drawn: ${diff}`);
    }
    const pad = paddingDifference(sheet, rect, frame, c.extrude, c.spacing);
    if (pad) failures.push(`${where} padding: ${pad}`);
  }
  return failures.map((f) => `${engine}: ${f}`);
}

// Compares one animation the engine built with the frames expected: its
// length, its frame names, and the pixels of each of its frames. count is the
// engine's number of frames; nameAt(i), rectAt(i) and drawnAt(i) give frame i's
// name, rectangle in the sheet and drawn pixels (as for compareFrames).
function compareAnimation(a, c, sheet, count, nameAt, rectAt, drawnAt, drawnIsPremultiplied) {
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
    const cut = firstDifference(source, (x, y) => (x < rect.w && y < rect.h ? sheetPixel(sheet, rect.x + x, rect.y + y) : null),
                                'exact');
    if (cut) failures.push(`${where} cut: ${cut}`);
    const diff = firstDifference(source, drawnAt(i), 'premultiplied', drawnIsPremultiplied);
    if (diff) failures.push(`${where} drawn: ${diff}`);
  }
  return failures.map((f) => `animation ${a.name}: ${f}`);
}

// The animations' names as the engine lists them, against those expected.
function animationNames(got, c) {
  const expected = c.animations.map((a) => a.name);
  return JSON.stringify(got) === JSON.stringify(expected) ? []
    : [`animations ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`];
}

async function sheetUrlOf(dataUrl) {
  const response = await fetch(dataUrl);
  if (!response.ok) throw new Error(`fetching ${dataUrl}: HTTP ${response.status}`);
  const meta = (await response.json()).meta;
  return { url: new URL(meta.image, new URL(dataUrl, location.href)).href, meta };
}

let phaserScene = null;

// A frame as Phaser's texture manager reads it back: get(x, y) of its pixels.
function phaserDrawn(textures, key, name) {
  return (x, y) => {
    const p = textures.getPixel(x, y, key, name);
    return p ? [p.red, p.green, p.blue, p.alpha] : null;
  };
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
  const { url: sheetUrl } = await sheetUrlOf(c.dataUrl);
  const key = `sheet-${c.id}`;
  const failed = [];
  const onError = (file) => failed.push(file.src);
  await new Promise((resolve) => {
    // Frame data with animations is loaded as the README shows it: the
    // Aseprite loader keeps the JSON in the cache, where createFromAseprite
    // finds the frame tags.
    if (c.animations) scene.load.aseprite(key, sheetUrl, c.dataUrl);
    else scene.load.atlas(key, sheetUrl, c.dataUrl);
    scene.load.on('loaderror', onError);
    scene.load.once('complete', resolve);
    scene.load.start();
  });
  scene.load.off('loaderror', onError);
  if (failed.length || !scene.textures.exists(key)) {
    return [`phaser: load.atlas failed (${failed.join(', ') || key})`];
  }
  const texture = scene.textures.get(key);
  const failures = await compareFrames(
    'phaser', c, texture.getFrameNames(),
    (name) => {
      if (!texture.has(name)) return null;
      const f = texture.get(name);
      return { x: f.cutX, y: f.cutY, w: f.cutWidth, h: f.cutHeight };
    },
    (name) => {
      if (!texture.has(name)) return 'no such frame';
      return phaserDrawn(scene.textures, key, name);
    },
    false, sheetUrl);
  if (c.animations && c.phaserAnimations) failures.push(...(await phaserAnimations(scene, key, c, sheetUrl)));
  if (c.animations && !c.phaserAnimations) failures.push(...phaserWithoutIndexNames(scene, key, c));
  scene.textures.remove(key);
  scene.cache.json.remove(key);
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
  return found.length ? [`phaser: createFromAseprite found frames not named by their index: ${found.join('; ')}`] : [];
}

// Builds the animations from the frame tags and checks each: its frames, their
// durations, and a sprite playing it, looped, stepped by hand: 1 ms before a
// frame's duration is up it must still show that frame, at its end the next
// (the first again after the last).
async function phaserAnimations(scene, key, c, sheetUrl) {
  const sheet = await exact.pixels(sheetUrl);
  const texture = scene.textures.get(key);
  const created = scene.anims.createFromAseprite(key);
  const failures = animationNames(created.map((a) => a.key), c).map((f) => `phaser: ${f}`);
  for (const a of c.animations) {
    const anim = scene.anims.get(a.name);
    if (!anim) continue;
    const frames = anim.frames;
    const own = compareAnimation(
      a, c, sheet, frames.length,
      (i) => frames[i].textureFrame,
      (i) => {
        const f = texture.has(frames[i].textureFrame) && texture.get(frames[i].textureFrame);
        return f ? { x: f.cutX, y: f.cutY, w: f.cutWidth, h: f.cutHeight } : null;
      },
      (i) => phaserDrawn(scene.textures, key, frames[i].textureFrame),
      false);
    const durations = frames.map((f) => f.duration);
    if (JSON.stringify(durations) !== JSON.stringify(a.durations)) {
      own.push(`animation ${a.name}: durations ${JSON.stringify(durations)} ms, expected ${JSON.stringify(a.durations)}`);
    }
    // All in one go, with no await: the game loop cannot step the sprite meanwhile.
    const sprite = scene.add.sprite(32, 32, key).play({ key: a.name, repeat: -1 });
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
    failures.push(...own.map((f) => (f.startsWith('phaser: ') ? f : `phaser: ${f}`)));
  }
  for (const a of created) scene.anims.remove(a.key);
  return failures;
}

let pixiRenderer = null;

// The sprite as the renderer draws it: get(x, y) of its premultiplied pixels.
function pixiDrawn(renderer, sprite) {
  const { pixels, width, height } = renderer.extract.pixels(sprite);
  return (x, y) => {
    if (x >= width || y >= height) return null;
    const i = (y * width + x) * 4;
    return Array.from(pixels.slice(i, i + 4));
  };
}

async function checkPixi(c) {
  if (!pixiRenderer) {
    pixiRenderer = await PIXI.autoDetectRenderer({ preference: 'webgl', width: 64, height: 64, backgroundAlpha: 0 });
  }
  const { url: sheetUrl } = await sheetUrlOf(c.dataUrl);
  let sheet;
  try {
    sheet = await PIXI.Assets.load(c.dataUrl);
  } catch (e) {
    return [`pixi: Assets.load failed: ${e}`];
  }
  const failures = await compareFrames(
    'pixi', c, Object.keys(sheet.textures),
    (name) => {
      const t = sheet.textures[name];
      return t ? { x: t.frame.x, y: t.frame.y, w: t.frame.width, h: t.frame.height } : null;
    },
    (name) => {
      const t = sheet.textures[name];
      if (!t) return 'no such frame';
      const sprite = new PIXI.Sprite(t);
      const drawn = pixiDrawn(pixiRenderer, sprite);
      sprite.destroy();
      return drawn;
    },
    true, sheetUrl);
  if (c.animations) failures.push(...(await pixiAnimations(sheet, c, sheetUrl)));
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

// Checks sheet.animations: each animation, as the README plays it, in an
// AnimatedSprite, then shown at each of its frames in turn.
async function pixiAnimations(spritesheet, c, sheetUrl) {
  const sheet = await exact.pixels(sheetUrl);
  const failures = animationNames(Object.keys(spritesheet.animations), c);
  for (const a of c.animations) {
    const textures = spritesheet.animations[a.name];
    if (!textures) continue;
    const missing = textures.findIndex((t) => !t);
    if (missing >= 0) {
      const name = spritesheet.data.animations[a.name][missing];
      failures.push(`animation ${a.name}: frame ${missing} (${name}): no such frame in the sheet`);
      continue;
    }
    const sprite = new PIXI.AnimatedSprite(textures);
    sprite.autoUpdate = false;
    failures.push(...pixiPlaying(a, sprite));
    failures.push(...compareAnimation(
      a, c, sheet, sprite.totalFrames,
      (i) => (sprite.textures[i] ? sprite.textures[i].label : undefined),
      (i) => {
        const t = sprite.textures[i];
        return t ? { x: t.frame.x, y: t.frame.y, w: t.frame.width, h: t.frame.height } : null;
      },
      (i) => {
        sprite.gotoAndStop(i);
        return pixiDrawn(pixiRenderer, sprite);
      },
      true));
    sprite.destroy();
  }
  return failures.map((f) => `pixi: ${f}`);
}

// Checks one case with one engine: {id, dataUrl, sheetWidth, sheetHeight,
// extrude, spacing, frames: [{name, width, height, rgba: [...]}], and for
// sheets of animations animations: [{name, frames: [indices into frames],
// durations: [ms]}] and phaserAnimations, false when createFromAseprite
// cannot find the frames by their names}. Returns the failures as text (none
// when every frame came out right).
async function checkCase(engine, c) {
  try {
    return engine === 'phaser' ? await checkPhaser(c) : await checkPixi(c);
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
  const { url: sheetUrl } = await sheetUrlOf(c.dataUrl);
  const sheet = await exact.pixels(sheetUrl);
  const failures = [];
  if (engine === 'phaser') {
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
    failures.push(...compareAnimation(
      a, c, sheet, frames.length, (i) => frames[i].textureFrame,
      (i) => ({ x: frames[i].frame.cutX, y: frames[i].frame.cutY, w: frames[i].frame.cutWidth, h: frames[i].frame.cutHeight }),
      (i) => phaserDrawn(game.textures, key, frames[i].textureFrame),
      false));
  } else {
    const app = await whenThere(() => window.readmeApps?.[0]);
    const sprite = await whenThere(() => window.readmeSprites?.find((s) => s.playing));
    if (!app || !sprite) return ['pixi: the README code shows no AnimatedSprite playing'];
    if (!app.stage.children.includes(sprite)) failures.push('the playing sprite is not on the stage');
    if (!sprite.loop) failures.push('the sprite does not loop');
    failures.push(...compareAnimation(
      a, c, sheet, sprite.totalFrames, (i) => sprite.textures[i].label,
      (i) => {
        const t = sprite.textures[i];
        return { x: t.frame.x, y: t.frame.y, w: t.frame.width, h: t.frame.height };
      },
      (i) => {
        sprite.gotoAndStop(i);
        return pixiDrawn(app.renderer, sprite);
      },
      true));
  }
  return failures.map((f) => (f.startsWith(`${engine}: `) ? f : `${engine}: ${f}`));
}

// Decodes a calibration image whose bytes run.mjs knows, to show that the
// exact path returns the file's bytes.
async function decodeExactly(url) {
  const { width, height, data } = await exact.pixels(url);
  return { width, height, data: Array.from(data) };
}
