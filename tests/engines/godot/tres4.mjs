// Godot 4's text resource format (.tres, format=3), read as Godot's
// documentation of it describes ("TSCN file format": a descriptor
// [gd_resource ...], then [ext_resource ...] and [sub_resource ...]
// sections, then [resource], each followed by key = value lines; ";" starts
// a comment; load_steps is the resources plus one), and a SpriteFrames in
// it checked against the source frames. No Godot 4 runs here: this is the
// check in its place.
import fs from 'node:fs';
import path from 'node:path';
import { decodePng } from '../png.mjs';

// ---- Pictures ---------------------------------------------------------------

// {width, height, rgba} of a PNG, an uncompressed TGA (24 or 32 bits) or a
// BMP (24 or 32 bits, no compression).
export function readPicture(file) {
  const bytes = fs.readFileSync(file);
  const extension = path.extname(file).toLowerCase();
  if (extension === '.png') return decodePng(bytes);
  if (extension === '.tga') {
    const start = 18 + bytes[0];
    const width = bytes.readUInt16LE(12);
    const height = bytes.readUInt16LE(14);
    const depth = bytes[16] / 8;
    const top = (bytes[17] & 0x20) !== 0;
    if (bytes[2] !== 2 || (depth !== 3 && depth !== 4)) throw new Error(`${file}: not an uncompressed true-colour TGA`);
    const rgba = new Array(width * height * 4);
    for (let y = 0; y < height; ++y) {
      const row = top ? y : height - 1 - y;
      for (let x = 0; x < width; ++x) {
        const at = start + (row * width + x) * depth;
        rgba.splice((y * width + x) * 4, 4, bytes[at + 2], bytes[at + 1], bytes[at], depth === 4 ? bytes[at + 3] : 255);
      }
    }
    return { width, height, rgba };
  }
  if (extension === '.bmp') {
    const start = bytes.readUInt32LE(10);
    const width = bytes.readInt32LE(18);
    const rawHeight = bytes.readInt32LE(22);
    const height = Math.abs(rawHeight);
    const depth = bytes.readUInt16LE(28) / 8;
    if (bytes.toString('latin1', 0, 2) !== 'BM' || (depth !== 3 && depth !== 4) || bytes.readUInt32LE(30) !== 0) {
      throw new Error(`${file}: not an uncompressed BMP of 24 or 32 bits`);
    }
    const stride = Math.ceil((width * depth) / 4) * 4;
    const rgba = new Array(width * height * 4);
    for (let y = 0; y < height; ++y) {
      const row = rawHeight < 0 ? y : height - 1 - y;
      for (let x = 0; x < width; ++x) {
        const at = start + row * stride + x * depth;
        rgba.splice((y * width + x) * 4, 4, bytes[at + 2], bytes[at + 1], bytes[at], 255);
      }
    }
    return { width, height, rgba };
  }
  throw new Error(`${file}: no reader for this kind of picture`);
}

// The smallest rectangle holding every pixel whose alpha is not 0, as
// Godot's Image.get_used_rect gives it.
function usedRect({ width, height, rgba }) {
  let left = width, top = height, right = -1, bottom = -1;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (rgba[(y * width + x) * 4 + 3] === 0) continue;
      left = Math.min(left, x); right = Math.max(right, x);
      top = Math.min(top, y); bottom = Math.max(bottom, y);
    }
  }
  return right < 0 ? { x: 0, y: 0, w: 0, h: 0 } : { x: left, y: top, w: right - left + 1, h: bottom - top + 1 };
}

// ---- The text ----------------------------------------------------------------

class ParseError extends Error {}

// Tokens: punctuation, strings ("..." with Godot's escapes), StringNames
// (&"..."), numbers, and names; comments and white space skipped.
function tokenize(text) {
  const tokens = [];
  let at = 0;
  let line = 1;
  const escapes = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', '"': '"', '\\': '\\' };
  while (at < text.length) {
    const c = text[at];
    if (c === '\n') { ++line; ++at; continue; }
    if (c === ' ' || c === '\t' || c === '\r') { ++at; continue; }
    if (c === ';') { while (at < text.length && text[at] !== '\n') ++at; continue; }
    if ('[]{}(),:='.includes(c)) { tokens.push({ kind: c, line }); ++at; continue; }
    if (c === '"' || (c === '&' && text[at + 1] === '"')) {
      const name = c === '&';
      at += name ? 2 : 1;
      let value = '';
      for (;;) {
        if (at >= text.length) throw new ParseError(`line ${line}: a string that does not end`);
        const d = text[at++];
        if (d === '"') break;
        if (d === '\n') ++line;
        if (d === '\\') {
          const e = text[at++];
          if (e === 'u') { value += String.fromCharCode(parseInt(text.slice(at, at + 4), 16)); at += 4; continue; }
          if (!(e in escapes)) throw new ParseError(`line ${line}: unknown escape \\${e}`);
          value += escapes[e];
          continue;
        }
        value += d;
      }
      tokens.push({ kind: name ? 'stringname' : 'string', value, line });
      continue;
    }
    const number = /^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(text.slice(at, at + 64));
    if (number) {
      const isFloat = /[.eE]/.test(number[0]);
      tokens.push({ kind: isFloat ? 'float' : 'int', value: Number(number[0]), line });
      at += number[0].length;
      continue;
    }
    const name = /^[A-Za-z_][A-Za-z0-9_/]*/.exec(text.slice(at, at + 256));
    if (name) { tokens.push({ kind: 'name', value: name[0], line }); at += name[0].length; continue; }
    throw new ParseError(`line ${line}: unexpected '${c}'`);
  }
  return tokens;
}

// The sections of the file: [{tag, fields: {key: value}, properties: [[key, value]]}].
function parse(text) {
  const tokens = tokenize(text);
  let k = 0;
  const peek = () => tokens[k];
  const take = (kind) => {
    const token = tokens[k];
    if (!token || token.kind !== kind) {
      throw new ParseError(`line ${token?.line ?? 'end'}: expected ${kind}, found ${token ? token.kind : 'the end'}`);
    }
    ++k;
    return token;
  };
  function value() {
    const token = tokens[k++];
    if (!token) throw new ParseError('a value expected at the end');
    switch (token.kind) {
      case 'int': case 'float': case 'string': case 'stringname':
        return { type: token.kind, value: token.value };
      case '[': {
        const items = [];
        while (peek()?.kind !== ']') {
          items.push(value());
          if (peek()?.kind !== ']') take(',');
        }
        take(']');
        return { type: 'array', items };
      }
      case '{': {
        const entries = [];
        while (peek()?.kind !== '}') {
          const key = value();
          take(':');
          entries.push([key, value()]);
          if (peek()?.kind !== '}') take(',');
        }
        take('}');
        return { type: 'dictionary', entries };
      }
      case 'name': {
        if (token.value === 'true' || token.value === 'false') return { type: 'bool', value: token.value === 'true' };
        if (token.value === 'null') return { type: 'nil' };
        take('(');
        const args = [];
        while (peek()?.kind !== ')') {
          args.push(value());
          if (peek()?.kind !== ')') take(',');
        }
        take(')');
        return { type: 'constructor', name: token.value, args };
      }
      default:
        throw new ParseError(`line ${token.line}: unexpected ${token.kind}`);
    }
  }
  const sections = [];
  while (k < tokens.length) {
    take('[');
    const section = { tag: take('name').value, fields: {}, properties: [], line: tokens[k - 1].line };
    while (peek()?.kind !== ']') {
      const key = take('name').value;
      take('=');
      if (key in section.fields) throw new ParseError(`line ${section.line}: ${key} given twice`);
      section.fields[key] = value();
    }
    take(']');
    while (k < tokens.length && peek().kind === 'name') {
      const key = take('name').value;
      take('=');
      section.properties.push([key, value()]);
    }
    sections.push(section);
  }
  return sections;
}

// ---- The checks ----------------------------------------------------------------

const isString = (v, type = 'string') => v?.type === type;
const rectOf = (v) => {
  if (v?.type !== 'constructor' || v.name !== 'Rect2' || v.args.length !== 4 ||
      !v.args.every((a) => a.type === 'int' || a.type === 'float')) return null;
  const [x, y, w, h] = v.args.map((a) => a.value);
  return { x, y, w, h };
};
const idOf = (v, name) =>
  v?.type === 'constructor' && v.name === name && v.args.length === 1 && v.args[0].type === 'string' ? v.args[0].value : null;
const entriesOf = (v) => (v?.type === 'dictionary' ? Object.fromEntries(v.entries.map(([key, value]) => [
  key.type === 'string' ? key.value : `(${key.type})`, value])) : null);

// {problems: [text], checks: number} for the file of entry (run.mjs's
// expectation), whose res:// is root.
export function checkTres4(entry, root) {
  const problems = [];
  let checks = 0;
  const expect = (ok, problem) => { ++checks; if (!ok) problems.push(problem); return ok; };
  let sections;
  try {
    sections = parse(fs.readFileSync(entry.file, 'utf8'));
  } catch (error) {
    return { problems: [`not a text resource: ${error.message}`], checks };
  }

  // The descriptor, the external and internal resources, the resource, in order.
  const head = sections[0];
  if (!expect(head?.tag === 'gd_resource', 'the first section is no [gd_resource]')) return { problems, checks };
  expect(isString(head.fields.type) && head.fields.type.value === 'SpriteFrames', 'gd_resource type is not "SpriteFrames"');
  expect(head.fields.format?.type === 'int' && head.fields.format.value === 3, 'gd_resource format is not 3');
  expect(head.properties.length === 0, 'gd_resource has properties');
  const order = ['ext_resource', 'sub_resource', 'resource'];
  let last = 0;
  const external = new Map();
  const internal = new Map();
  let resource = null;
  for (const section of sections.slice(1)) {
    const place = order.indexOf(section.tag);
    if (!expect(place >= last, `line ${section.line}: [${section.tag}] out of place`)) continue;
    last = place;
    if (section.tag === 'ext_resource') {
      const { type, path: where, id } = section.fields;
      expect(isString(type) && type.value === 'Texture2D', `line ${section.line}: ext_resource type is not "Texture2D"`);
      expect(isString(where) && where.value.startsWith('res://'), `line ${section.line}: ext_resource path is no res:// path`);
      if (expect(isString(id) && !external.has(id.value), `line ${section.line}: ext_resource id missing or repeated`)) {
        external.set(id.value, where?.value);
      }
      expect(section.properties.length === 0, `line ${section.line}: ext_resource has properties`);
    } else if (section.tag === 'sub_resource') {
      const { type, id } = section.fields;
      expect(isString(type) && type.value === 'AtlasTexture', `line ${section.line}: sub_resource type is not "AtlasTexture"`);
      if (!expect(isString(id) && !internal.has(id.value), `line ${section.line}: sub_resource id missing or repeated`)) continue;
      const atlas = { margin: { x: 0, y: 0, w: 0, h: 0 }, filterClip: false };
      for (const [key, value] of section.properties) {
        if (key === 'atlas') {
          const ext = idOf(value, 'ExtResource');
          if (expect(ext !== null && external.has(ext), `line ${section.line}: atlas is no ExtResource of the file`)) {
            atlas.page = external.get(ext);
          }
        } else if (key === 'region' || key === 'margin') {
          const rect = rectOf(value);
          if (expect(rect !== null, `line ${section.line}: ${key} is no Rect2`)) atlas[key] = rect;
        } else if (key === 'filter_clip') {
          if (expect(value.type === 'bool', `line ${section.line}: filter_clip is no bool`)) atlas.filterClip = value.value;
        } else {
          expect(false, `line ${section.line}: AtlasTexture has no property ${key}`);
        }
      }
      internal.set(id.value, atlas);
    } else if (section.tag === 'resource') {
      expect(resource === null, 'more than one [resource]');
      resource = section;
    }
  }
  expect(head.fields.load_steps?.type === 'int' && head.fields.load_steps.value === external.size + internal.size + 1,
         `load_steps ${head.fields.load_steps?.value} is not ${external.size + internal.size + 1}`);
  if (!expect(resource !== null, 'no [resource]')) return { problems, checks };

  // The animations.
  const properties = Object.fromEntries(resource.properties);
  expect(resource.properties.length === 1, 'the resource has properties besides animations');
  if (!expect(properties.animations?.type === 'array', 'animations is no array')) return { problems, checks };
  const animations = new Map();
  for (const item of properties.animations.items) {
    const fields = entriesOf(item);
    if (!expect(fields !== null, 'an animation is no dictionary')) continue;
    expect(Object.keys(fields).sort().join() === 'frames,loop,name,speed', `animation keys ${Object.keys(fields)}`);
    if (!expect(isString(fields.name, 'stringname'), 'an animation name is no StringName')) continue;
    expect(fields.loop?.type === 'bool', `${fields.name.value}: loop is no bool`);
    expect(fields.speed?.type === 'float', `${fields.name.value}: speed is no float`);
    if (!expect(fields.frames?.type === 'array', `${fields.name.value}: frames is no array`)) continue;
    const frames = [];
    for (const frame of fields.frames.items) {
      const entries = entriesOf(frame);
      if (!expect(entries !== null && Object.keys(entries).sort().join() === 'duration,texture',
                  `${fields.name.value}: a frame is not {duration, texture}`)) continue;
      expect(entries.duration.type === 'float', `${fields.name.value}: a duration is no float`);
      const id = idOf(entries.texture, 'SubResource');
      if (!expect(id !== null && internal.has(id), `${fields.name.value}: texture ${id} is no SubResource of the file`)) continue;
      frames.push({ duration: entries.duration.value, atlas: internal.get(id) });
    }
    expect(!animations.has(fields.name.value), `animation ${fields.name.value} twice`);
    animations.set(fields.name.value, { loop: fields.loop?.value, speed: fields.speed?.value, frames });
  }
  if (problems.length > 0) return { problems, checks };

  // Against the source frames, as check.gd does in Godot 3.
  expect([...animations.keys()].sort().join('\n') === entry.animations.map((a) => a.name).sort().join('\n'),
         `animations ${[...animations.keys()]}, not ${entry.animations.map((a) => a.name)}`);
  const pages = new Map();
  const used = new Set();
  for (const want of entry.animations) {
    const got = animations.get(want.name);
    if (!got) continue;
    expect(got.loop === true, `${want.name} does not loop`);
    expect(got.speed === want.speed, `${want.name}: speed ${got.speed}, not ${want.speed}`);
    if (!expect(got.frames.length === want.frames.length,
                `${want.name}: ${got.frames.length} frames, not ${want.frames.length}`)) continue;
    got.frames.forEach((frame, i) => {
      const where = `${want.name} frame ${i}`;
      const { atlas } = frame;
      expect(frame.duration === want.frames[i].duration, `${where}: duration ${frame.duration}`);
      expect(atlas.filterClip === true, `${where}: filter_clip is off`);
      if (!expect(atlas.region && atlas.page, `${where}: no region or no texture`)) return;
      used.add(atlas.page);
      if (!pages.has(atlas.page)) pages.set(atlas.page, readPicture(path.join(root, atlas.page.slice('res://'.length))));
      const sheet = pages.get(atlas.page);
      const source = readPicture(want.frames[i].source);
      const kept = want.frames[i].trim ? usedRect(source) : { x: 0, y: 0, w: source.width, h: source.height };
      const { region, margin } = atlas;
      if (!expect(region.w === kept.w && region.h === kept.h, `${where}: region ${JSON.stringify(region)}, not ${kept.w} x ${kept.h}`)) return;
      if (!expect(margin.x === kept.x && margin.y === kept.y && margin.w === source.width - kept.w &&
                  margin.h === source.height - kept.h, `${where}: margin ${JSON.stringify(margin)} for ${JSON.stringify(kept)}`)) return;
      if (!expect(region.x >= 0 && region.y >= 0 && region.x + region.w <= sheet.width && region.y + region.h <= sheet.height,
                  `${where}: region ${JSON.stringify(region)} outside ${atlas.page}`)) return;
      for (let y = 0; y < source.height; ++y) {
        for (let x = 0; x < source.width; ++x) {
          const inside = x >= margin.x && x < margin.x + region.w && y >= margin.y && y < margin.y + region.h;
          const s = (y * source.width + x) * 4;
          const got = inside ? ((region.y + y - margin.y) * sheet.width + region.x + x - margin.x) * 4 : -1;
          const pixel = inside ? sheet.rgba.slice(got, got + 4) : [0, 0, 0, 0];
          const wanted = source.rgba.slice(s, s + 4);
          ++checks;
          if (pixel[3] === 0 && wanted[3] === 0) continue;
          if (pixel.join() !== wanted.join()) {
            problems.push(`${where}: pixel (${x}, ${y}) is ${pixel}, not ${wanted}`);
            return;
          }
        }
      }
    });
  }
  expect([...used].sort().join('\n') === [...entry.pages].sort().join('\n'), `pages ${[...used]}, not ${entry.pages}`);
  return { problems, checks };
}
