// The browser binding under node against the stand-in host: every case of
// cases.mjs and every class's example box rendered by web/vx.js and by `vx render` (build/tools/vx-tool),
// compared byte for byte as WAV files, console lines, notes on unread
// words and level report included; the refusals refused by both, in the same words; lengths beyond
// 2^31 samples counted as the tool counts them.
// Usage: node node_test.mjs WEB_DIR VX_TOOL
import { Library, Render, wavFile } from '../../web/vx.js';
import { withExamples, refusals, toolArgs, renderOptions } from './cases.mjs';
import { fail, finish } from './checks.mjs';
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
  const all = r.stderr.split('\n').filter((l) => l);
  const lines = all.filter((l) => !l.startsWith('level: ') && !l.startsWith('vx: '));
  const levels = all.filter((l) => l.startsWith('level: ') || l.startsWith('vx: warning: ') || l.startsWith('vx: note: '));
  return { code: r.status, wav: r.status === 0 ? fs.readFileSync(out) : null, lines, levels, stderr: r.stderr.trim() };
}

function renderWeb(c) {
  const lines = [];
  const r = new Render(library, { ...renderOptions(c), onConsole: (l) => lines.push(l) });
  const samples = r.renderAll();
  const levels = [...r.notes.map((n) => `vx: note: ${n}`), `level: ${r.levels.report}`,
    ...(r.levels.warning ? [`vx: ${r.levels.warning}`] : [])];
  return { wav: Buffer.from(wavFile(samples, r.rate)), lines, levels };
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i < 58 ? `header byte ${i}` : `sample ${Math.floor((i - 58) / 4)}`;
  return `length ${a.length} against ${b.length}`;
}

const failCase = (c, why) => fail(JSON.stringify(c), why);
for (const c of cases) {
  const expected = renderTool(c);
  if (expected.code !== 0) {
    failCase(c, `vx render failed: ${expected.lines.join(' | ')}`);
    continue;
  }
  let got;
  try {
    got = renderWeb(c);
  } catch (e) {
    failCase(c, `the binding refused it: ${e.message}`);
    continue;
  }
  if (!got.wav.equals(expected.wav)) failCase(c, `renders differ at ${firstDifference(got.wav, expected.wav)}`);
  else if (got.lines.join('\n') !== expected.lines.join('\n'))
    failCase(c, `console differs:\n  web: ${got.lines.join('\n       ')}\n  vx:  ${expected.lines.join('\n       ')}`);
  else if (got.levels.join('\n') !== expected.levels.join('\n'))
    failCase(c, `notes and level report differ:\n  web: ${got.levels.join(' / ')}\n  vx:  ${expected.levels.join(' / ')}`);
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
  // In the tool's words; the tool's pointer to `vx list` aside.
  const words = expected.stderr.replace(/^vx: /, '').replace(/; vx list shows the classes$/, '');
  if (expected.code !== 2) failCase(c, 'vx render did not refuse it');
  else if (!refused) failCase(c, 'the binding did not refuse it');
  else if (refused !== words) failCase(c, `refused with '${refused}', the tool with '${words}'`);
  else console.log(`ok   refused: ${JSON.stringify(c.text)}: ${refused}`);
}
// Lengths beyond 2^31 samples are counted as the tool counts them: an hour
// at 768 kHz is 2,764,800,000 samples, and its first vectors (a line over
// the whole length, whose slope needs the count) are the tool's first
// samples, read from its text output.
{
  const c = { text: 'vx.range~ @low -1 @high 1', rate: 768000, seconds: 3600, inputs: [[0, 'line:0:2764799999']] };
  const r = new Render(library, renderOptions(c));
  const got = [];
  for (let k = 0; k < 4; ++k) got.push(...r.next());
  r.close();
  const cmd = `"$0" render "$@" | head -n ${got.length}`;
  const args = toolArgs(c, '-').filter((a) => a !== '--out' && a !== '-');
  const t = spawnSync('sh', ['-c', cmd, tool, ...args, '--out', '-', '--quiet'], { encoding: 'utf8' });
  const expected = t.stdout.trim().split('\n').map(Number);
  const shown = got.map((v) => Number(v.toPrecision(9)));
  if (r.total !== 2764800000) failCase(c, `the binding plans ${r.total} samples, not 2764800000`);
  else if (expected.length !== got.length || shown.some((v, i) => v !== expected[i]))
    failCase(c, `first samples ${shown.slice(0, 4).join(' ')} ... ${shown.at(-1)}, the tool's ${expected.slice(0, 4).join(' ')} ... ${expected.at(-1)}`);
  else console.log(`ok   ${c.text} for ${r.total} samples: the tool's first ${got.length}`);
}
// Lengths the tool refuses the binding refuses in the tool's words; what
// the binding cannot hold at once (a WAV file above 4 GiB, which the tool
// writes as RF64) in words of its own, not with a script error.
{
  const c = { text: 'vx.dust~', rate: 768000, samples: 2 ** 33 };
  const t = spawnSync(tool, ['render', ...toolArgs(c, '-')], { encoding: 'utf8' });
  let why = '';
  try {
    new Render(library, renderOptions(c));
  } catch (e) {
    why = e.message;
  }
  if (`vx: ${why}` !== t.stderr.trim()) failCase(c, `refused with '${why}', the tool with '${t.stderr.trim()}'`);
  else console.log(`ok   refused as the tool refuses: ${why}`);
  try {
    wavFile({ length: 2 ** 30 }, 44100);
    failCase({ text: 'a WAV file of 2^30 samples' }, 'not refused');
  } catch (e) {
    if (e.constructor.name !== 'RenderError') failCase({ text: 'a WAV file of 2^30 samples' }, `not refused in words: ${e}`);
    else console.log(`ok   refused: ${e.message}`);
  }
}
fs.rmSync(tmp, { recursive: true, force: true });
finish(`of ${cases.length + refusals.length} cases failed`, `all ${cases.length + refusals.length} cases agree`);
