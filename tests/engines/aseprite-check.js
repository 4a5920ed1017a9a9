// In-page half of the engine test for the engines that read the array or
// hash form as Aseprite frame data: KAPLAY (loadAseprite) and Excalibur (the
// AsepriteResource of @excaliburjs/plugin-aseprite). Loaded after check.js,
// whose exact decoding and comparisons it shares; run.mjs drives it through
// checkAseprite(), in kaplay.html or excalibur.html.
//
// Both engines take each frame's `frame` rectangle and the frame tags, and
// nothing else that places pixels: no frame names, no trim offset, no source
// size. A frame is drawn as its kept pixels alone, at their own size. So each
// frame the engine cut out is checked against the source frame's kept pixels:
//  - "cut":   the engine's rectangle applied to the exact bytes of the page
//             must hold the source frame's pixels at the place trimming kept
//             them (given by hand, 0,0 untrimmed, or, for frames of real art
//             whose trim nobody wrote down, the one place in the source that
//             holds them), every source pixel outside it fully transparent;
//  - "drawn": the engine draws the frame (KAPLAY: drawSprite into one of its
//             canvases, WebGL; Excalibur: the Sprite into its 2D canvas
//             context) and the pixels read back must be those kept pixels,
//             compared premultiplied: alpha exactly, colour within 1.
// Each animation the engine builds from the frame tags must hold the frames
// expected, in order, and play them, stepped by hand: KAPLAY at the rate it
// gives every animation (10 frames a second; it reads no durations),
// Excalibur for each frame's own `duration`.
'use strict';

// The kept pixels of source frame `frame` in the rectangle w x h at ox, oy,
// as a frame of their own.
function keptFrame(frame, ox, oy, w, h) {
  const rgba = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      if (ox + x >= frame.width || oy + y >= frame.height) continue;
      rgba.set(frame.rgba.slice(((oy + y) * frame.width + ox + x) * 4, ((oy + y) * frame.width + ox + x + 1) * 4),
               (y * w + x) * 4);
    }
  }
  return { width: w, height: h, rgba };
}

// Where in the source frame the engine's rectangle {x, y, w, h, url} keeps
// its pixels, with the cut difference there (null when none): the place
// written down for the frame (`kept`), 0,0 for an untrimmed sheet, or else
// the first place whose cut holds no difference.
async function keptPlace(rect, frame, c) {
  if (!c.trimmed) return { ox: 0, oy: 0, diff: await cutDifference({ ...rect, ox: 0, oy: 0 }, frame, c.bleed) };
  if (frame.kept) {
    const [ox, oy, w, h] = frame.kept;
    if (w !== rect.w || h !== rect.h) {
      return { ox, oy, diff: `${rect.w}x${rect.h}, expected the ${w}x${h} pixels trimming keeps` };
    }
    return { ox, oy, diff: await cutDifference({ ...rect, ox, oy }, frame, c.bleed) };
  }
  let first = null;
  for (let oy = 0; oy + rect.h <= frame.height; ++oy) {
    for (let ox = 0; ox + rect.w <= frame.width; ++ox) {
      const diff = await cutDifference({ ...rect, ox, oy }, frame, c.bleed);
      if (!diff) return { ox, oy, diff: null };
      first ??= diff;
    }
  }
  return { ox: 0, oy: 0, diff: `no place in the ${frame.width}x${frame.height} source frame holds these pixels` +
                               (first ? ` (at 0,0: ${first})` : '') };
}

// Checks one frame as the engine cut it out (rect, on the page rect.url) and
// draws it (drawn: get(x, y), or text when it cannot); returns failures.
async function compareKept(where, rect, frame, drawn, drawnIsPremultiplied, c) {
  const failures = [];
  const place = await keptPlace(rect, frame, c);
  const at = `${where} (${rect.x},${rect.y} ${rect.w}x${rect.h})`;
  if (place.diff) failures.push(`${at} cut: ${place.diff}`);
  if (typeof drawn === 'string') {
    failures.push(`${at} drawn: ${drawn}`);
  } else if (!place.diff) {
    const diff = firstDifference(keptFrame(frame, place.ox, place.oy, rect.w, rect.h), drawn, 'premultiplied',
                                 drawnIsPremultiplied);
    if (diff) failures.push(`${at} drawn: ${diff}`);
    const pad = await paddingDifference({ ...rect, ox: place.ox, oy: place.oy }, frame, c.extrude, c.spacing, c.bleed);
    if (pad) failures.push(`${at} padding: ${pad}`);
  }
  return failures;
}

// ---- KAPLAY -------------------------------------------------------------

let kaplayGame = null;

// One game per page (run.mjs loads the page afresh for each check, as KAPLAY
// stops its game for good on an error), as large as the largest frame drawn.
// Its loop is paused: the animations are stepped by hand.
function kaplayContext() {
  if (!kaplayGame) {
    kaplayGame = window.kaplayInit({ width: 256, height: 256, pixelDensity: 1, crisp: true, global: false,
                                     loadingScreen: false, debug: true, background: [0, 0, 0] });
    kaplayGame.debug.paused = true;
  }
  return kaplayGame;
}

// A KAPLAY sprite's frame q (a quad in its texture atlas) as a rectangle of
// the sheet: KAPLAY copies each image it loads into a place of its atlas (or
// a texture of its own when too large), and the frames into that place.
function kaplayRect(k, tex, q, url) {
  const ax = q.x * tex.width;
  const ay = q.y * tex.height;
  let origin = { x: 0, y: 0 };
  for (const place of k._k.assets.packer.texturesPosition.values()) {
    if (place.texture !== tex) continue;
    const { position, size } = place;
    if (ax + 0.01 >= position.x && ax + 0.01 < position.x + size.x && ay + 0.01 >= position.y &&
        ay + 0.01 < position.y + size.y) {
      origin = position;
    }
  }
  return { x: Math.round(ax - origin.x), y: Math.round(ay - origin.y), w: Math.round(q.w * tex.width),
           h: Math.round(q.h * tex.height), url };
}

// Pixels KAPLAY draws with draw() into one of its canvases of its own size,
// read back: get(x, y) of premultiplied pixels, top row first.
function kaplayDrawn(k, draw) {
  const canvas = k.makeCanvas(k.width(), k.height());
  canvas.draw(draw);
  const image = canvas.toImageData();
  canvas.free();
  return (x, y) => {
    if (x >= image.width || y >= image.height) return null;
    const i = (y * image.width + x) * 4;
    return Array.from(image.data.slice(i, i + 4));
  };
}

function kaplayLoaded(asset) {
  return new Promise((resolve, reject) => {
    asset.onLoad(resolve);
    asset.onError(reject);
  });
}

// The animation's frames as the sprite component plays them: each step
// forward one frame, at KAPLAY's rate for it. 1% before a frame's time is up
// it must still show that frame, at its end the next (the first again after
// the last). Returns the sheet frames shown and failures.
function kaplayPlaying(k, obj, a, sheetFrames, options = {}) {
  const failures = [];
  const anim = obj.getAnim(a.name);
  if (typeof anim === 'number') {
    // A frame tag of one frame: KAPLAY shows that frame, still.
    obj.play(a.name);
    if (obj.frame !== sheetFrames[0]) failures.push(`shows frame ${obj.frame}, expected ${sheetFrames[0]}`);
    return failures;
  }
  if (anim.speed !== 10 || anim.loop !== true) {
    failures.push(`speed ${anim.speed} frames a second and loop ${anim.loop}; expected KAPLAY's 10 and true`);
  }
  obj.play(a.name, options);
  const step = (seconds) => {
    k._k.app.state.dt = seconds;
    k.debug.stepFrame();
  };
  const period = 1 / (options.speed ?? anim.speed);
  for (let i = 0; i <= sheetFrames.length && failures.length === 0; ++i) {
    const want = sheetFrames[i % sheetFrames.length];
    if (obj.frame !== want) failures.push(`playing, step ${i}: the sprite shows frame ${obj.frame}, expected ${want}`);
    step(period * 0.99);
    if (obj.frame !== want) failures.push(`playing, step ${i}: 1% early the sprite shows frame ${obj.frame}, expected ${want}`);
    step(period);
  }
  obj.stop();
  return failures;
}

async function checkKaplay(c) {
  const k = kaplayContext();
  const data = await fetchJson(c.dataUrl);
  const sheetUrl = new URL(data.meta.image, c.dataUrl).href;
  const key = `sheet-${c.id}`;
  try {
    await kaplayLoaded(k.loadAseprite(key, sheetUrl, c.dataUrl));
  } catch (e) {
    return [`kaplay: loadAseprite failed: ${e}`];
  }
  const sprite = k.getSprite(key).data;
  const failures = [];
  const rectOf = (n) => kaplayRect(k, sprite.tex, sprite.frames[n], sheetUrl);
  const drawFrame = (n) => kaplayDrawn(k, () => k.drawSprite({ sprite: key, frame: n, pos: k.vec2(0, 0), fixed: true }));
  if (sprite.frames.length !== c.frames.length) {
    failures.push(`${sprite.frames.length} frames, expected ${c.frames.length}`);
  }
  for (let n = 0; n < Math.min(sprite.frames.length, c.frames.length); ++n) {
    failures.push(...(await compareKept(`frame ${c.frames[n].name} (#${n})`, rectOf(n), c.frames[n], drawFrame(n), true, c)));
  }
  if (c.animations) {
    failures.push(...animationNames(Object.keys(sprite.anims), c));
    // The game object a game shows: the sprite component draws every frame
    // at the size of the sheet's first (stretched), so its drawn pixels are
    // compared where a frame has that size, drawSprite's elsewhere.
    const obj = k.add([k.sprite(key), k.pos(0, 0), k.fixed()]);
    const first = rectOf(0);
    for (const a of c.animations) {
      if (!(a.name in sprite.anims)) continue;
      const anim = sprite.anims[a.name];
      const range = typeof anim === 'number' ? [anim]
        : Array.from({ length: anim.to - anim.from + 1 }, (_, i) => anim.from + i);
      const own = [];
      if (JSON.stringify(range) !== JSON.stringify(a.frames)) {
        own.push(`frames ${JSON.stringify(range)}, expected ${JSON.stringify(a.frames)}`);
      }
      own.push(...kaplayPlaying(k, obj, a, range));
      for (const [i, n] of range.entries()) {
        const source = c.frames[a.frames[i]];
        if (n >= sprite.frames.length || !source) continue;
        const rect = rectOf(n);
        const sameSize = rect.w === first.w && rect.h === first.h;
        obj.frame = n;
        if (!sameSize && (Math.round(obj.width) !== first.w || Math.round(obj.height) !== first.h)) {
          own.push(`the sprite shows frame ${n} at ${obj.width}x${obj.height}, not at the first frame's ` +
                   `${first.w}x${first.h} as the README says KAPLAY does`);
        }
        const drawn = sameSize ? kaplayDrawn(k, () => obj.draw()) : drawFrame(n);
        const where = `frame ${i}, frame ${c.frames[n]?.name ?? n} of the sheet (expected ${source.file ?? source.name})`;
        own.push(...(await compareKept(where, rect, source, drawn, true, c)));
      }
      failures.push(...own.map((f) => `animation ${a.name}: ${f}`));
    }
    obj.destroy();
  }
  return failures.map((f) => `kaplay: ${f}`);
}

// ---- Excalibur ----------------------------------------------------------

function excaliburRect(sprite, url) {
  const v = sprite.sourceView;
  return { x: v.x, y: v.y, w: v.width, h: v.height, url };
}

// The Sprite drawn by Excalibur's 2D canvas context, at 0, 0 in a canvas of
// its size, read back: get(x, y) of unpremultiplied pixels.
function excaliburDrawn(sprite) {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, sprite.width);
  canvas.height = Math.max(1, sprite.height);
  const context = new ex.ExcaliburGraphicsContext2DCanvas({
    canvasElement: canvas, enableTransparency: true, backgroundColor: ex.Color.Transparent, antialiasing: false,
  });
  context.clear();
  sprite.draw(context, 0, 0);
  const image = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  return (x, y) => {
    if (x >= image.width || y >= image.height) return null;
    const i = (y * image.width + x) * 4;
    return Array.from(image.data.slice(i, i + 4));
  };
}

// Plays the animation stepped by hand: 1 ms before each frame's duration is
// up it must still show that frame, at its end the next (the first again
// after the last).
function excaliburPlaying(animation, durations) {
  const failures = [];
  animation.reset();
  animation.play();
  let token = 1;
  let time = 0;
  const n = animation.frames.length;
  for (let i = 0; i <= n && failures.length === 0; ++i) {
    const want = i % n;
    if (animation.currentFrameIndex !== want) {
      failures.push(`playing, at ${time} ms it shows frame ${animation.currentFrameIndex}, expected ${want}`);
      break;
    }
    const d = durations[want];
    animation.tick(d - 1, ++token);
    time += d - 1;
    if (animation.currentFrameIndex !== want) {
      failures.push(`playing, at ${time} ms it shows frame ${animation.currentFrameIndex}, expected ${want}`);
    }
    animation.tick(1, ++token);
    time += 1;
  }
  animation.pause();
  return failures;
}

async function checkExcalibur(c) {
  const resource = new ex.Plugin.Aseprite.AsepriteResource(c.dataUrl);
  try {
    await resource.load();
  } catch (e) {
    return [`excalibur: AsepriteResource.load failed: ${e}`];
  }
  const data = await fetchJson(c.dataUrl);
  const sheetUrl = new URL(data.meta.image, c.dataUrl).href;
  const failures = [];
  // Without a name, the plugin's animation of every frame in the data's order.
  const all = resource.getAnimation();
  if (all.frames.length !== c.frames.length) failures.push(`${all.frames.length} frames, expected ${c.frames.length}`);
  for (let n = 0; n < Math.min(all.frames.length, c.frames.length); ++n) {
    const { graphic, duration } = all.frames[n];
    const source = c.frames[n];
    failures.push(...(await compareKept(`frame ${source.name} (#${n})`, excaliburRect(graphic, sheetUrl), source,
                                        excaliburDrawn(graphic), false, c)));
    if (duration !== source.duration) failures.push(`frame ${source.name} (#${n}): duration ${duration}, expected ${source.duration}`);
  }
  if (c.animations) {
    const names = [...resource.data.animations.keys()].filter((name) => name !== 'ex.___all');
    failures.push(...animationNames(names, c));
    for (const a of c.animations) {
      if (!names.includes(a.name)) continue;
      const animation = resource.getAnimation(a.name);
      const own = [];
      if (animation.frames.length !== a.frames.length) {
        own.push(`${animation.frames.length} frames, expected ${a.frames.length}`);
      }
      const durations = animation.frames.map((f) => f.duration);
      if (JSON.stringify(durations) !== JSON.stringify(a.durations)) {
        own.push(`durations ${JSON.stringify(durations)} ms, expected ${JSON.stringify(a.durations)}`);
      }
      if (own.length === 0) own.push(...excaliburPlaying(animation, durations));
      for (let i = 0; i < Math.min(animation.frames.length, a.frames.length); ++i) {
        const source = c.frames[a.frames[i]];
        // The frame the animation shows there, drawn as an Actor draws it.
        animation.goToFrame(i);
        const sprite = animation.currentFrame.graphic;
        own.push(...(await compareKept(`frame ${i} (expected frame ${source.name} of the sheet, ${source.file ?? source.name})`,
                                       excaliburRect(sprite, sheetUrl), source, excaliburDrawn(sprite), false, c)));
      }
      failures.push(...own.map((f) => `animation ${a.name}: ${f}`));
    }
  }
  return failures.map((f) => `excalibur: ${f}`);
}

// Checks one case with KAPLAY or Excalibur (the request as checkCase's in
// check.js, with `trimmed` for sheets glued with --trim); returns the
// failures as text.
async function checkAseprite(engine, c) {
  try {
    pages = new Map();
    return engine === 'kaplay' ? await checkKaplay(c) : await checkExcalibur(c);
  } catch (e) {
    return [`${engine}: ${e && e.stack ? e.stack : e}`];
  }
}

// ---- The README's code --------------------------------------------------

// Checks, in a page running the README's code for KAPLAY or Excalibur (see
// aseprite-readme.mjs), what that code plays: c.playing, looped, on a sprite
// in the game, at c.speed frames a second (KAPLAY) or each frame for its
// duration (Excalibur), every frame drawn as the engine does; and that the
// code made every animation.
async function checkAsepriteReadme(engine, c) {
  try {
    pages = new Map();
    const failures = engine === 'kaplay' ? await kaplayReadme(c) : await excaliburReadme(c);
    return failures.map((f) => `${engine}: ${f}`);
  } catch (e) {
    return [`${engine}: ${e && e.stack ? e.stack : e}`];
  }
}

async function kaplayReadme(c) {
  const k = await whenThere(() => window.readmeKaplay);
  const obj = k && (await whenThere(() => k.get('*', { recursive: true }).find((o) => o.curAnim?.() === c.playing)));
  if (!obj) return [`the README code shows no sprite playing ${c.playing}`];
  k.debug.paused = true;
  const failures = [];
  const key = obj.sprite;
  const sprite = k.getSprite(key).data;
  const { url: sheetUrl } = await sheetUrlOf(c.dataUrl);
  failures.push(...animationNames(Object.keys(sprite.anims), c));
  const playing = obj.getCurAnim();
  if (playing.speed !== c.speed || !playing.loop) {
    failures.push(`the sprite plays at ${playing.speed} frames a second, loop ${playing.loop}; expected ${c.speed}, looped`);
  }
  const a = c.animations.find((x) => x.name === c.playing);
  const anim = sprite.anims[a.name];
  const range = Array.from({ length: anim.to - anim.from + 1 }, (_, i) => anim.from + i);
  if (JSON.stringify(range) !== JSON.stringify(a.frames)) {
    failures.push(`frames ${JSON.stringify(range)}, expected ${JSON.stringify(a.frames)}`);
  }
  failures.push(...kaplayPlaying(k, obj, a, range, { speed: playing.speed, loop: playing.loop }));
  const at = obj.pos;
  for (const [i, n] of range.entries()) {
    obj.frame = n;
    const drawn = kaplayDrawn(k, () => obj.draw());
    failures.push(...(await compareKept(`frame ${i}, frame ${n} of the sheet`,
                                        kaplayRect(k, sprite.tex, sprite.frames[n], sheetUrl), c.frames[a.frames[i]],
                                        (x, y) => drawn(x + at.x, y + at.y), true, c)));
  }
  return failures.map((f) => `animation ${a.name}: ${f}`);
}

async function excaliburReadme(c) {
  const game = await whenThere(() => window.readmeGames?.[0]);
  const actor = game && (await whenThere(() => game.currentScene.actors.find((x) => x.graphics.current instanceof ex.Animation)));
  const resource = await whenThere(() => window.readmeResources?.[0]);
  if (!actor || !resource) return ['the README code shows no actor playing an animation'];
  const failures = [];
  const names = [...resource.data.animations.keys()].filter((name) => name !== 'ex.___all');
  failures.push(...animationNames(names, c));
  const animation = actor.graphics.current;
  const a = c.animations.find((x) => x.name === c.playing);
  if (animation !== resource.getAnimation(a.name)) failures.push(`the actor does not play ${a.name}`);
  if (animation.strategy !== ex.AnimationStrategy.Loop) failures.push(`the animation's strategy is ${animation.strategy}, not loop`);
  if (!animation.isPlaying) failures.push('the animation is not playing');
  const durations = animation.frames.map((f) => f.duration);
  if (JSON.stringify(durations) !== JSON.stringify(a.durations)) {
    failures.push(`durations ${JSON.stringify(durations)} ms, expected ${JSON.stringify(a.durations)}`);
  }
  if (animation.frames.length !== a.frames.length) failures.push(`${animation.frames.length} frames, expected ${a.frames.length}`);
  game.stop();
  if (failures.length === 0) failures.push(...excaliburPlaying(animation, durations));
  const { url: sheetUrl } = await sheetUrlOf(c.dataUrl);
  for (let i = 0; i < Math.min(animation.frames.length, a.frames.length); ++i) {
    const sprite = animation.frames[i].graphic;
    failures.push(...(await compareKept(`frame ${i}`, excaliburRect(sprite, sheetUrl), c.frames[a.frames[i]],
                                        excaliburDrawn(sprite), false, c)));
  }
  return failures.map((f) => `animation ${a.name}: ${f}`);
}
