// The browser binding under node against the stand-in host: every case of
// cases.mjs and every class's example box rendered by web/vx.js and by `vx render` (build/tools/vx-tool),
// compared byte for byte as WAV files, console lines included; the
// refusals refused by both.
// Usage: node node_test.mjs WEB_DIR VX_TOOL
import { Library, Render, wavFile } from '../../web/vx.js';
import { withExamples, refusals, toolArgs, renderOptions } from './cases.mjs';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [webDir, tool] = process.argv.slice(2);
const classes = JSON.parse(fs.readFileSync(path.join(webDir, 'classes.json'))).classes;
const names = classes.map((c) => c.name);
const cases = withExamples(classes);
const library = new Library((name) => fs.promises.readFile(path.join(webDir, `${name}.wasm`)), names);
for (const name of names) await library.load(name);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-web-test-'));

function renderTool(c) {
  const out = path.join(tmp, 'tool.wav');
  const r = spawnSync(tool, ['render', ...toolArgs(c, out)], { encoding: 'utf8' });
  // The boxes' console lines; the tool's own (level report, warnings) aside.
  const lines = r.stderr.split('\n').filter((l) => l && !l.startsWith('level: ') && !l.startsWith('vx: '));
  return { code: r.status, wav: r.status === 0 ? fs.readFileSync(out) : null, lines };
}

function renderWeb(c) {
  const lines = [];
  const r = new Render(library, { ...renderOptions(c), onConsole: (l) => lines.push(l) });
  const samples = r.renderAll();
  return { wav: Buffer.from(wavFile(samples, r.rate)), lines };
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i < 58 ? `header byte ${i}` : `sample ${Math.floor((i - 58) / 4)}`;
  return `length ${a.length} against ${b.length}`;
}

let failures = 0;
const fail = (c, why) => {
  ++failures;
  console.log(`FAIL ${JSON.stringify(c)}: ${why}`);
};
for (const c of cases) {
  const expected = renderTool(c);
  if (expected.code !== 0) {
    fail(c, `vx render failed: ${expected.lines.join(' | ')}`);
    continue;
  }
  let got;
  try {
    got = renderWeb(c);
  } catch (e) {
    fail(c, `the binding refused it: ${e.message}`);
    continue;
  }
  if (!got.wav.equals(expected.wav)) fail(c, `renders differ at ${firstDifference(got.wav, expected.wav)}`);
  else if (got.lines.join('\n') !== expected.lines.join('\n'))
    fail(c, `console differs:\n  web: ${got.lines.join('\n       ')}\n  vx:  ${expected.lines.join('\n       ')}`);
  else console.log(`ok   ${c.text}${c.messages ? ` (${c.messages.length} messages)` : ''}`);
}
for (const c of refusals) {
  const expected = renderTool(c);
  let refused = null;
  try {
    renderWeb(c);
  } catch (e) {
    refused = e.message;
  }
  if (expected.code !== 2) fail(c, 'vx render did not refuse it');
  else if (!refused) fail(c, 'the binding did not refuse it');
  else console.log(`ok   refused: ${c.text}: ${refused}`);
}
fs.rmSync(tmp, { recursive: true, force: true });
console.log(failures ? `${failures} of ${cases.length + refusals.length} cases failed` : `all ${cases.length + refusals.length} cases agree`);
process.exit(failures ? 1 : 0);
