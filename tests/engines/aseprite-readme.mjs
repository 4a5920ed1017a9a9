// The README's KAPLAY and Excalibur example, run as it stands there: its
// batch command on the art folders and each engine's code in a page of its
// own beside the sheet, for checkAsepriteReadme in aseprite-check.js.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const asepriteReadmeHeading = 'KAPLAY and Excalibur';

// The subsection's command and code blocks, or a failure.
export function asepriteReadmeExample(readmeFile) {
  const text = fs.readFileSync(readmeFile, 'utf8');
  const start = text.indexOf(`\n### ${asepriteReadmeHeading}\n`);
  if (start < 0) return { error: `README.md has no section "${asepriteReadmeHeading}"` };
  const end = text.slice(start + 1).search(/\n##+ /);
  const blocks = [...text.slice(start, end < 0 ? undefined : start + 1 + end).matchAll(/```(\w+)\n([\s\S]*?)```/g)]
    .map((m) => ({ lang: m[1], code: m[2] }));
  const command = blocks.find((b) => b.lang === 'sh');
  const kaplay = blocks.find((b) => b.lang === 'js' && b.code.includes("from 'kaplay'"));
  const excalibur = blocks.find((b) => b.lang === 'js' && b.code.includes("from 'excalibur'"));
  if (!command || !kaplay || !excalibur) {
    return { error: `README.md's "${asepriteReadmeHeading}" lacks its sh, KAPLAY or Excalibur block` };
  }
  const args = command.code.replace(/\\\n/g, ' ').trim().split(/\s+/);
  if (args[0] !== 'quiltrex-cli') return { error: `README.md's command does not start with quiltrex-cli: ${args[0]}` };
  return { args: args.slice(1), kaplay: kaplay.code, excalibur: excalibur.code };
}

// Writes DIR: the art folders, the sheet from the README's command, and a
// page for each engine's code, whose modules (through stand-ins for 'kaplay',
// 'excalibur' and the plugin) keep the game, engines and resources the code
// makes. Returns the data file's name, or a failure.
export function writeAsepriteReadmePages(dir, example, cli, artDir) {
  fs.mkdirSync(dir);
  fs.cpSync(artDir, path.join(dir, 'art'), { recursive: true });
  const run = spawnSync(cli, example.args, { cwd: dir, encoding: 'utf8' });
  if (run.status !== 0) {
    return { error: `quiltrex-cli ${example.args.join(' ')} in ${dir} exited ${run.status ?? run.signal}: ${run.stderr.trim()}` };
  }
  fs.writeFileSync(path.join(dir, 'kaplay-kept.mjs'), `import kaplayOf from '/lib/kaplay.mjs';
export default function kaplay(...args) {
  const k = kaplayOf(...args);
  window.readmeKaplay = k;
  return k;
}
`);
  fs.writeFileSync(path.join(dir, 'kaplay.html'), `<!doctype html>
<meta charset="utf-8">
<script type="importmap">{ "imports": { "kaplay": "./kaplay-kept.mjs" } }</script>
<script src="/check.js"></script>
<script src="/aseprite-check.js"></script>
<script type="module">
${example.kaplay}</script>
`);
  fs.writeFileSync(path.join(dir, 'excalibur-kept.mjs'), `export * from '/lib/excalibur.min.mjs';
import * as all from '/lib/excalibur.min.mjs';
window.ex = all;
export class Engine extends all.Engine {
  constructor(...args) { super(...args); window.readmeGames = [...(window.readmeGames ?? []), this]; }
}
`);
  fs.writeFileSync(path.join(dir, 'aseprite-kept.mjs'), `export * from '/lib/excalibur-aseprite.min.mjs';
import { AsepriteResource as Resource } from '/lib/excalibur-aseprite.min.mjs';
export class AsepriteResource extends Resource {
  constructor(...args) { super(...args); window.readmeResources = [...(window.readmeResources ?? []), this]; }
}
`);
  fs.writeFileSync(path.join(dir, 'excalibur.html'), `<!doctype html>
<meta charset="utf-8">
<script type="importmap">
{ "imports": { "excalibur": "./excalibur-kept.mjs", "@excaliburjs/plugin-aseprite": "./aseprite-kept.mjs" } }
</script>
<script src="/check.js"></script>
<script src="/aseprite-check.js"></script>
<script type="module">
${example.excalibur}</script>
`);
  const given = example.args.indexOf('--data');
  const output = example.args[Math.max(example.args.indexOf('-o'), example.args.indexOf('--output')) + 1];
  return { data: given >= 0 ? example.args[given + 1] : output.replace(/(\.[^./]*)?$/, '.json') };
}
