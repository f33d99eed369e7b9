// The benchmark of the browser binding under node: the boxes of bench/
// (the 32-bit chain, vector sizes 64 and 512, inputs as there), each
// module's perform routine called in a loop inside WebAssembly, in
// nanoseconds per sample, the median of 9 repetitions of 0.05 s as the
// native program gives its figures; with the native benchmark program
// given, the same boxes natively in the same run and the ratio.
// Usage: node bench/web_bench.mjs WEB_DIR [VX_BENCH] [FILTER]
import { Library, Plugin } from '../web/vx.js';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [webDir, nativeBench, filter = ''] = process.argv.slice(2);

// name, box text, constant on inlet 0 (connected) or none: as in bench/*_bench.cpp.
const boxes = [
  ['logistic', 'vx.logistic~'],
  ['logistic_every_sample', 'vx.logistic~ 3.9 44100'],
  ['crackle', 'vx.crackle~ 1.9'],
  ['weaklynonlinear', 'vx.weaklynonlinear~', 0.001],
  ['weaklynonlinear_folding', 'vx.weaklynonlinear~', 0.01],
  ['weaklynonlinear_nonlinear', 'vx.weaklynonlinear~ @alpha -0.3 @beta 0.1 @xexponent 2 @yexponent 1', 0.001],
  ['dust', 'vx.dust~'], ['dust_50', 'vx.dust~ 50'], ['dust_44100', 'vx.dust~ 44100'],
  ['dust2', 'vx.dust2~'], ['dust2_50', 'vx.dust2~ 50'], ['dust2_44100', 'vx.dust2~ 44100'],
  ...['gendy1', 'gendy2', 'gendy3'].flatMap((g) =>
    [0, 1, 2, 3, 4, 5, 6].map((k) => [`${g}_kind${k}`, `vx.${g}~ @ampdist ${k} @durdist ${k}`])),
  ...['lfnoise0', 'lfclipnoise', 'lfnoise1', 'lfnoise2'].flatMap((n) =>
    [[n, `vx.${n}~`], [`${n}_at_sample_rate`, `vx.${n}~ 44100`]]),
  ['whitenoise', 'vx.whitenoise~'], ['clipnoise', 'vx.clipnoise~'], ['brownnoise', 'vx.brownnoise~'],
  ['pinknoise', 'vx.pinknoise~'], ['graynoise', 'vx.graynoise~'],
  ['mantissamask', 'vx.mantissamask~ 8', 0.3],
  ['range_bipolar', 'vx.range~ @low 100 @high 1000', 0.3],
  ['range_unipolar', 'vx.range~ @low 100 @high 1000 @mode 1', 0.3],
].filter(([name]) => name.includes(filter));

const library = new Library(null);
async function plugin(name) {
  if (!library.has(name)) library.add(name, await WebAssembly.compile(fs.readFileSync(path.join(webDir, `${name}.wasm`))));
  return new Plugin(library.modules.get(name));
}

async function measure(text, input, vs) {
  const p = await plugin(text.split(' ')[0]);
  p.x.vxweb_setup(44100, vs, 32, 0, 0);
  p.put(text);
  const id = p.x.vxweb_create();
  if (id < 0) throw new Error(p.result());
  p.x.vxweb_dsp(id, input === undefined ? 0 : 1);
  if (input !== undefined) p.floats(p.x.vxweb_input(id, 0), vs).fill(input);
  let times = 16;
  p.x.vxweb_run(id, times); // warm up
  const run = () => {
    const t0 = process.hrtime.bigint();
    p.x.vxweb_run(id, times);
    return Number(process.hrtime.bigint() - t0);
  };
  for (let ns = run(); ns < 5e7; ns = run()) times *= ns < 5e6 ? 8 : 2;
  const figures = Array.from({ length: 9 }, () => run() / (times * vs)).sort((a, b) => a - b);
  return figures[4];
}

function native() {
  if (!nativeBench) return new Map();
  const names = boxes.map(([n]) => n).join('|');
  const out = path.join(os.tmpdir(), `vx-web-bench-${process.pid}.json`);
  const r = spawnSync(nativeBench, [`--benchmark_filter=^vx_box/(${names})/(64|512)$`,
    `--benchmark_out=${out}`, '--benchmark_out_format=json'], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${nativeBench} failed: ${r.stderr}`);
  const m = new Map();
  const results = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(out, { force: true });
  // The medians of the repetitions, or the single run.
  for (const b of results.benchmarks)
    if (b.aggregate_name === 'median' || (!b.aggregate_name && !(b.repetitions > 1)))
      m.set(b.run_name.replace(/^vx_box\//, ''), b.per_sample * 1e9);
  if (results.context.cpu_model) console.log(`CPU: ${results.context.cpu_model}`);
  return m;
}

const nativeTimes = native();
const rows = [];
for (const [name, text, input] of boxes)
  for (const vs of [64, 512]) {
    const wasm = await measure(text, input, vs);
    const nat = nativeTimes.get(`${name}/${vs}`);
    rows.push([`${name}/${vs}`, nat, wasm]);
  }
console.log(`${'box/vector size'.padEnd(34)} ${'native ns'.padStart(10)} ${'wasm ns'.padStart(10)} ${'ratio'.padStart(7)}`);
for (const [n, nat, wasm] of rows)
  console.log(`${n.padEnd(34)} ${(nat?.toFixed(2) ?? '-').padStart(10)} ${wasm.toFixed(2).padStart(10)} ${(nat ? (wasm / nat).toFixed(2) : '-').padStart(7)}`);
const ratios = rows.filter(([, nat]) => nat).map(([, nat, wasm]) => wasm / nat);
if (ratios.length) console.log(`ratio wasm/native: ${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}`);
