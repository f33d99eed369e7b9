// The playground: the classes by family; for the chosen class its summary,
// box text, controls made from its description, live play through the
// worklet (web/processor.js) with a level and a limiter, a waveform and a
// spectrum, and a WAV download rendered offline as `./vx render` renders.
import { Library, Render, wavFile } from './vx.js';

const $ = (id) => document.getElementById(id);
const families = [
  ['gendy', 'breakpoint oscillators'],
  ['lfnoise', 'low-frequency noise'],
  ['dust', 'random impulses'],
  ['noise', 'noise colours'],
  ['chaos', 'chaotic generators'],
  ['utility', 'signal utilities'],
];
const sourceForms = {
  none: [],
  const: ['value'],
  sine: ['freq', 'amp'],
  saw: ['freq', 'amp'],
  square: ['freq', 'amp'],
  phasor: ['freq', 'amp'],
  impulse: ['amp'],
  noise: ['amp'],
  line: ['from', 'to'],
};

let classes = [];
let library = null;
let current = null; // the chosen class's description
let ctx = null, node = null, analyser = null, workletReady = null;
const inletValues = new Map(); // inlet -> [kind, value]: sent live, and at 0 s in the download
let seedValue = null;

// ------------------------------------------------------------ console

function log(text, isError = false) {
  const line = document.createElement('div');
  line.textContent = text;
  if (isError || /: error: /.test(text)) line.className = 'error';
  const c = $('console');
  c.append(line);
  while (c.childNodes.length > 200) c.firstChild.remove();
  c.scrollTop = c.scrollHeight;
}

// ------------------------------------------------------------ box text

function boxText() {
  return $('boxtext').value.trim();
}

// The chain's segment that holds the chosen class, as [start, end] in the text.
function segmentOf(text, name) {
  const re = /\|\d*/g;
  let start = 0, m;
  const segments = [];
  while ((m = re.exec(text))) {
    segments.push([start, m.index]);
    start = m.index + m[0].length;
  }
  segments.push([start, text.length]);
  return segments.find(([a, b]) => text.slice(a, b).trim().split(/\s+/)[0] === name) ?? null;
}

// The chosen class's box in the chain, from 1; 0 when it is not there.
function boxNumber() {
  const names = Library.classesOf(boxText());
  return names.indexOf(current.name) + 1;
}

function attrValue(name) {
  const seg = segmentOf(boxText(), current.name);
  if (!seg) return null;
  const words = boxText().slice(seg[0], seg[1]).trim().split(/\s+/);
  const i = words.indexOf('@' + name);
  return i >= 0 && i + 1 < words.length ? words[i + 1] : null;
}

// Writes "@name value" into the chosen class's box text.
function setAttrText(name, value) {
  const text = $('boxtext').value;
  const seg = segmentOf(text, current.name);
  if (!seg) return;
  let part = text.slice(seg[0], seg[1]);
  const re = new RegExp(`(^|\\s)@${name}\\s+\\S+`);
  if (re.test(part)) part = part.replace(re, `$1@${name} ${value}`);
  else part = part.replace(/\s*$/, '') + ` @${name} ${value}` + (seg[1] < text.length ? ' ' : '');
  $('boxtext').value = text.slice(0, seg[0]) + part + text.slice(seg[1]);
  showCommand();
}

// ------------------------------------------------------------ live messages

function send(text) {
  const k = boxNumber();
  if (!k) return;
  const message = boxText().includes('|') ? `${k}: ${text}` : text;
  if (node) node.port.postMessage({ type: 'message', text: message });
  else preview();
}

// Messages sent at 0 s in the download: the inlets' numbers and the seed.
function startMessages() {
  const k = boxNumber();
  if (!k) return [];
  const to = boxText().includes('|') ? `${k}: ` : '';
  const out = [];
  for (const [inlet, [kind, v]] of inletValues) out.push({ time: 0, text: `${to}${kind} ${v}${inlet ? ' ' + inlet : ''}` });
  if (seedValue !== null) out.push({ time: 0, text: `${to}seed ${seedValue}` });
  return out;
}

// The test signals, for the first box of the chain: only when that is the
// chosen class, whose inlets the controls show.
function inputs() {
  const out = [];
  if (boxNumber() !== 1) return out;
  for (const row of document.querySelectorAll('[data-source]')) {
    const form = row.querySelector('select').value;
    if (form === 'none') continue;
    const values = [...row.querySelectorAll('input')].filter((i) => !i.hidden).map((i) => i.value);
    out.push({ inlet: Number(row.dataset.source), source: [form, ...values].join(':') });
  }
  return out;
}

// ------------------------------------------------------------ controls

function number(value, step) {
  const i = document.createElement('input');
  i.type = 'number';
  i.step = step;
  i.value = value;
  return i;
}

function control(title, unit, range, help) {
  const div = document.createElement('div');
  div.className = 'control';
  div.innerHTML = `<div class="title"></div><div class="range"></div>`;
  div.querySelector('.title').textContent = title;
  if (unit) div.querySelector('.title').insertAdjacentHTML('beforeend', ` <span class="unit"></span>`), (div.querySelector('.unit').textContent = unit);
  div.querySelector('.range').textContent = range;
  div.title = help;
  return div;
}

// A slider beside a number field: linear between two bounds, logarithmic
// for frequencies with only a lower one.
function slider(min, max, isLog, value, integer) {
  const s = document.createElement('input');
  s.type = 'range';
  s.min = 0;
  s.max = 1000;
  const to = (v) => (isLog ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min)) * 1000;
  const from = (p) => {
    const v = isLog ? min * Math.pow(max / min, p / 1000) : min + (max - min) * (p / 1000);
    return integer ? Math.round(v) : Number(v.toPrecision(4));
  };
  s.value = to(value);
  return { s, to, from };
}

function attributeControl(a) {
  const range = a.min !== undefined && a.max !== undefined ? `${a.min} to ${a.max}` : a.min !== undefined ? `at least ${a.min}` : '';
  const div = control(a.name, a.unit, `${a.type}, default ${a.default}${range ? ', ' + range : ''}`, a.description);
  const integer = a.type === 'long' || a.type === 'char';
  const v0 = attrValue(a.name) ?? a.default;
  const num = number(v0, integer ? 1 : 'any');
  if (a.min !== undefined) num.min = a.min;
  if (a.max !== undefined) num.max = a.max;
  let sl = null;
  if (a.min !== undefined && a.max !== undefined) sl = slider(a.min, a.max, false, Number(v0), integer);
  else if (a.unit === 'Hz') sl = slider(Math.max(1, a.min ?? 1), 20000, true, Math.max(1, Number(v0)), false);
  const apply = (v) => {
    setAttrText(a.name, v);
    send(`@${a.name} ${v}`);
  };
  if (sl) {
    sl.s.addEventListener('input', () => {
      num.value = sl.from(Number(sl.s.value));
      apply(num.value);
    });
    div.append(sl.s);
  }
  num.addEventListener('change', () => {
    if (num.value === '') return;
    if (sl) sl.s.value = sl.to(Number(num.value));
    apply(num.value);
  });
  div.append(num);
  return div;
}

function inletControl(inlet, k) {
  const kind = inlet.takes.includes('float') ? 'float' : 'int';
  const div = control(`inlet ${k}: ${kind}`, '', inlet.signal ? 'a number (or a signal)' : 'a number', inlet.description);
  div.querySelector('.range').textContent = inlet.description;
  const num = number('', kind === 'int' ? 1 : 'any');
  // The creation argument of the same parameter gives a starting point.
  const arg = (current.arguments ?? [])[k];
  num.placeholder = arg && typeof arg.default === 'number' ? `e.g. ${arg.default}` : 'number';
  const go = document.createElement('button');
  go.type = 'button';
  go.textContent = 'send';
  const apply = () => {
    if (num.value === '') return;
    inletValues.set(k, [kind, num.value]);
    send(`${kind} ${num.value}${k ? ' ' + k : ''}`);
    showCommand();
  };
  num.addEventListener('change', apply);
  go.addEventListener('click', apply);
  div.append(num, go);
  return div;
}

function seedControl(message) {
  const div = control('seed', '', 'a whole number', message.description);
  const num = number('', 1);
  num.placeholder = 'e.g. 7';
  const go = document.createElement('button');
  go.type = 'button';
  go.textContent = 'seed';
  go.addEventListener('click', () => {
    if (num.value === '' || !Number.isInteger(Number(num.value))) return;
    seedValue = num.value;
    send(`seed ${num.value}`);
    showCommand();
  });
  div.append(num, go);
  return div;
}

function sourceControl(inlet, k) {
  const div = control(`test signal, inlet ${k}`, '', 'as the tool\'s --in sources', inlet.description);
  div.dataset.source = k;
  const sel = document.createElement('select');
  for (const f of Object.keys(sourceForms)) sel.add(new Option(f, f));
  const onlySignal = !inlet.takes.includes('float') && !inlet.takes.includes('int');
  sel.value = onlySignal ? 'sine' : 'none';
  const defaults = { value: 0.5, freq: 220, amp: onlySignal && current.name === 'vx.weaklynonlinear~' ? 0.004 : 0.5, from: -1, to: 1 };
  const fields = {};
  for (const f of ['value', 'freq', 'amp', 'from', 'to']) {
    const i = number(defaults[f], 'any');
    i.title = f;
    i.placeholder = f;
    fields[f] = i;
  }
  const show = () => {
    for (const [f, i] of Object.entries(fields)) i.hidden = !sourceForms[sel.value].includes(f);
    showCommand();
  };
  sel.addEventListener('change', () => { show(); restartIfPlaying(); });
  for (const i of Object.values(fields)) i.addEventListener('change', () => { showCommand(); restartIfPlaying(); });
  div.append(sel, ...Object.values(fields));
  show();
  return div;
}

function buildControls() {
  const box = $('controls');
  box.replaceChildren();
  inletValues.clear();
  seedValue = null;
  for (const a of current.attributes ?? []) box.append(attributeControl(a));
  (current.inlets ?? []).forEach((inlet, k) => {
    if (inlet.takes.includes('float') || inlet.takes.includes('int')) box.append(inletControl(inlet, k));
  });
  const seed = (current.messages ?? []).find((m) => m.name === 'seed');
  if (seed) box.append(seedControl(seed));
  (current.inlets ?? []).forEach((inlet, k) => {
    if (inlet.signal) box.append(sourceControl(inlet, k));
  });
}

// ------------------------------------------------------------ choosing

function choose(name) {
  current = classes.find((c) => c.name === name) ?? classes[0];
  for (const b of document.querySelectorAll('nav button')) b.classList.toggle('chosen', b.dataset.name === current.name);
  $('name').textContent = current.name;
  $('summary').textContent = current.summary;
  $('description').textContent = current.description ?? '';
  const ref = $('reference');
  ref.replaceChildren();
  const add = (label, text) => {
    const p = document.createElement('p');
    p.innerHTML = '<b></b> ';
    p.firstChild.textContent = label;
    p.append(text);
    ref.append(p);
  };
  for (const a of current.arguments ?? []) add(`argument ${a.name}:`, a.description);
  (current.inlets ?? []).forEach((i, k) => add(`inlet ${k}:`, i.description));
  add('outlet:', current.outlet ?? '');
  $('boxtext').value = current.example ?? current.name;
  // What was drawn belongs to the class before.
  clearCanvas($('wave'));
  clearCanvas($('spectrum'));
  $('levels').textContent = '';
  if (location.hash.slice(1) !== current.name) history.replaceState(null, '', '#' + current.name);
  buildControls();
  showCommand();
  restartIfPlaying();
}

// While nothing plays, the first half second of the box, rendered offline,
// shows in the waveform and spectrum, so a class can be seen before it is
// heard. Errors in the box text are left to play and download to report.
let previewing = 0;
async function preview() {
  if (node || !library) return;
  const ticket = ++previewing;
  try {
    const o = { ...renderOptions(), seconds: 0.5 };
    await library.loadChain(o.text);
    if (ticket !== previewing || node) return;
    const r = new Render(library, { ...o, onConsole: () => {} });
    const samples = r.renderAll();
    if (ticket !== previewing || node) return;
    drawWave($('wave'), samples);
    drawSpectrum($('spectrum'), spectrumOf(samples), r.rate);
  } catch {
    // nothing to show
  }
}

function buildNav() {
  const nav = $('classes');
  for (const [family, title] of families) {
    const members = classes.filter((c) => c.family === family);
    if (!members.length) continue;
    const h = document.createElement('h3');
    h.textContent = title;
    nav.append(h);
    for (const c of members) {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.name = c.name;
      b.textContent = c.name;
      b.title = c.summary;
      b.addEventListener('click', () => choose(c.name));
      nav.append(b);
    }
  }
}

// ------------------------------------------------------------ live play

async function ensureAudio() {
  if (!ctx) {
    ctx = new AudioContext({ latencyHint: 'interactive' });
    analyser = ctx.createAnalyser();
    analyser.fftSize = 4096;
    analyser.smoothingTimeConstant = 0.6;
    workletReady = ctx.audioWorklet.addModule('processor.js');
  }
  await workletReady;
}

async function modulesFor(text) {
  await library.loadChain(text);
  const modules = {};
  for (const name of Library.classesOf(text)) if (library.has(name)) modules[name] = library.modules.get(name);
  return modules;
}

async function play() {
  const text = boxText();
  await ensureAudio();
  const modules = await modulesFor(text);
  stopNode();
  node = new AudioWorkletNode(ctx, 'vx-processor', {
    numberOfInputs: 0,
    numberOfOutputs: 2,
    outputChannelCount: [1, 1],
    processorOptions: {
      modules,
      names: classes.map((c) => c.name),
      start: { text, inputs: inputs(), messages: startMessages() },
    },
  });
  node.port.onmessage = (e) => {
    const d = e.data;
    if (d.type === 'console') log(d.line);
    else if (d.type === 'error') { log(d.text, true); setPlaying(false); stopNode(); }
  };
  node.connect(ctx.destination, 0);
  node.connect(analyser, 1);
  node.port.postMessage({ type: 'level', value: Number($('level').value) });
  await ctx.resume();
  setPlaying(true);
}

function stopNode() {
  if (node) {
    node.port.postMessage({ type: 'stop' });
    node.disconnect();
    node = null;
  }
}

function setPlaying(on) {
  $('play').classList.toggle('playing', on);
  $('play').textContent = on ? '■ stop' : '▶ play';
}

function restartIfPlaying() {
  if (node) play().catch((e) => log(e.message, true));
  else preview();
}

// ------------------------------------------------------------ drawing

function clearCanvas(c) {
  const g = c.getContext('2d');
  g.fillStyle = '#10161c';
  g.fillRect(0, 0, c.width, c.height);
  g.strokeStyle = '#2b3742';
  g.beginPath();
  g.moveTo(0, c.height / 2);
  g.lineTo(c.width, c.height / 2);
  g.stroke();
  return g;
}

// Min/max per pixel column, scaled to the peak (at least full scale).
function drawWave(c, data) {
  const g = clearCanvas(c);
  let peak = 1;
  for (const s of data) if (Number.isFinite(s) && Math.abs(s) > peak) peak = Math.abs(s);
  const y = (v) => c.height / 2 - (v / peak) * (c.height / 2 - 4);
  g.strokeStyle = '#6fd3ff';
  g.beginPath();
  const per = data.length / c.width;
  for (let x = 0; x < c.width; ++x) {
    let lo = Infinity, hi = -Infinity;
    for (let i = Math.floor(x * per); i < Math.max(Math.floor((x + 1) * per), Math.floor(x * per) + 1) && i < data.length; ++i) {
      const s = Number.isFinite(data[i]) ? data[i] : 0;
      lo = Math.min(lo, s);
      hi = Math.max(hi, s);
    }
    if (lo === Infinity) continue;
    g.moveTo(x + 0.5, y(hi) - 0.5);
    g.lineTo(x + 0.5, y(lo) + 0.5);
  }
  g.stroke();
  g.fillStyle = '#8899aa';
  g.font = '11px sans-serif';
  g.fillText(peak > 1 ? `±${peak.toPrecision(3)}` : '±1', 4, 12);
}

// dB values of bins 0..n-1 up to rate/2, on a logarithmic frequency axis.
function drawSpectrum(c, db, rate) {
  const g = clearCanvas(c);
  const fmin = 20, fmax = rate / 2;
  const x = (f) => (Math.log(f / fmin) / Math.log(fmax / fmin)) * c.width;
  const y = (d) => Math.min(c.height, Math.max(0, (-d / 120) * c.height));
  g.strokeStyle = '#2b3742';
  g.fillStyle = '#8899aa';
  g.font = '11px sans-serif';
  for (const f of [100, 1000, 10000]) {
    if (f >= fmax) continue;
    g.beginPath();
    g.moveTo(x(f), 0);
    g.lineTo(x(f), c.height);
    g.stroke();
    g.fillText(f >= 1000 ? `${f / 1000}k` : `${f}`, x(f) + 2, c.height - 4);
  }
  g.strokeStyle = '#ffcf6f';
  g.beginPath();
  let started = false;
  for (let i = 1; i < db.length; ++i) {
    const f = (i * fmax) / db.length;
    if (f < fmin) continue;
    const px = x(f), py = y(Number.isFinite(db[i]) ? db[i] : -200);
    if (started) g.lineTo(px, py);
    else g.moveTo(px, py), (started = true);
  }
  g.stroke();
}

// Averaged magnitude spectrum of 4096-sample Hann frames, half overlapping,
// in dB re a full-scale sine.
function spectrumOf(data) {
  const n = 4096, half = n / 2;
  const re = new Float64Array(n), im = new Float64Array(n), acc = new Float64Array(half);
  const w = Float64Array.from({ length: n }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
  const wsum = w.reduce((a, b) => a + b, 0);
  let frames = 0;
  for (let at = 0; at + n <= Math.max(data.length, n); at += half) {
    for (let i = 0; i < n; ++i) {
      const s = data[at + i] ?? 0;
      re[i] = (Number.isFinite(s) ? s : 0) * w[i];
      im[i] = 0;
    }
    fft(re, im);
    for (let k = 0; k < half; ++k) acc[k] += Math.hypot(re[k], im[k]);
    ++frames;
    if (frames > 400) break;
  }
  return Array.from(acc, (a) => 20 * Math.log10(Math.max((2 * a) / frames / wsum, 1e-12)));
}

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const a = (-2 * Math.PI) / len, wr = Math.cos(a), wi = Math.sin(a);
    for (let i = 0; i < n; i += len) {
      let cr = 1, ci = 0;
      for (let k = 0; k < len / 2; ++k) {
        const p = i + k, q = p + len / 2;
        const tr = re[q] * cr - im[q] * ci, ti = re[q] * ci + im[q] * cr;
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] += tr;
        im[p] += ti;
        [cr, ci] = [cr * wr - ci * wi, cr * wi + ci * wr];
      }
    }
  }
}

function drawLive() {
  if (node && analyser) {
    const t = new Float32Array(2048);
    analyser.getFloatTimeDomainData(t);
    drawWave($('wave'), t);
    const f = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(f);
    // The analyser's dB are re amplitude 1 per bin; a full-scale sine reads
    // about -6 dB with its Blackman window, so lift by that.
    drawSpectrum($('spectrum'), Array.from(f, (d) => d + 7.5), ctx.sampleRate);
  }
  requestAnimationFrame(drawLive);
}

// ------------------------------------------------------------ download

function renderOptions() {
  return {
    text: boxText(),
    seconds: Number($('seconds').value),
    rate: Number($('rate').value),
    vs: Number($('vs').value),
    inputs: inputs(),
    messages: startMessages(),
  };
}

function quote(s) {
  return `"${s.replace(/(["\\$`])/g, '\\$1')}"`;
}

function showCommand() {
  if (!current) return;
  const o = renderOptions();
  let cmd = `./vx render ${quote(o.text)} --seconds ${o.seconds} --sr ${o.rate} --vs ${o.vs}`;
  for (const i of o.inputs) cmd += ` --in ${i.inlet}=${i.source}`;
  for (const m of o.messages) cmd += ` --at 0 ${quote(m.text)}`;
  cmd += ` --out ${fileName()}`;
  $('command').textContent = cmd;
}

function fileName() {
  return (Library.classesOf(boxText()).map((n) => n.replace(/^vx\./, '').replace(/~$/, '')).join('-') || 'vx') + '.wav';
}

async function renderDownload(save = true) {
  const o = renderOptions();
  if (!(o.seconds > 0 && o.seconds <= 600)) throw new Error('seconds: from 0.01 to 600');
  if (!(o.rate > 0 && o.rate <= 768000)) throw new Error('rate: above 0, at most 768000 Hz');
  if (!(Number.isInteger(o.vs) && o.vs >= 1 && o.vs <= 16384)) throw new Error('vector size: 1 to 16384');
  await library.loadChain(o.text); // Render names an unknown class with the nearest names
  const r = new Render(library, { ...o, onConsole: (line) => log(line) });
  const samples = r.renderAll();
  for (const m of r.unsent()) log(`message '${m.text}' falls after the end and was not sent`);
  drawWave($('wave'), samples);
  drawSpectrum($('spectrum'), spectrumOf(samples), r.rate);
  $('levels').textContent = 'level: ' + r.levels.report + (r.levels.warning ? '\n' + r.levels.warning : '');
  const wav = wavFile(samples, r.rate);
  window.vxLastRender = { wav, command: $('command').textContent }; // for the page test
  if (save) {
    const url = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName();
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }
  return samples;
}

// ------------------------------------------------------------ start

async function main() {
  classes = (await (await fetch('classes.json')).json()).classes;
  library = new Library(async (name) => {
    const r = await fetch(encodeURIComponent(name) + '.wasm');
    if (!r.ok) throw new Error(`cannot load ${name}.wasm: ${r.status}`);
    return r.arrayBuffer();
  }, classes.map((c) => c.name));
  buildNav();
  choose(decodeURIComponent(location.hash.slice(1)) || 'vx.gendy1~');

  $('play').addEventListener('click', () => {
    if (node) {
      stopNode();
      setPlaying(false);
    } else play().catch((e) => log(e.message, true));
  });
  $('level').addEventListener('input', () => {
    const v = Number($('level').value);
    $('levelvalue').textContent = v > 0 ? `${(20 * Math.log10(v)).toFixed(0)} dB` : 'off';
    if (node) node.port.postMessage({ type: 'level', value: v });
  });
  $('level').dispatchEvent(new Event('input'));
  $('boxtext').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      showCommand();
      restartIfPlaying();
    }
  });
  $('boxtext').addEventListener('input', showCommand);
  for (const id of ['seconds', 'rate', 'vs']) $(id).addEventListener('input', showCommand);
  $('render').addEventListener('click', () => renderDownload().catch((e) => log(e.message, true)));
  window.addEventListener('hashchange', () => {
    const name = decodeURIComponent(location.hash.slice(1));
    if (name && name !== current.name) choose(name);
  });
  requestAnimationFrame(drawLive);

  // ?render=1: render the example offline at once and draw it (the page test).
  if (new URLSearchParams(location.search).has('render')) {
    await renderDownload(false);
  }
  document.body.dataset.ready = '1';
}

main().catch((e) => {
  log(e.message, true);
  document.body.dataset.ready = 'failed';
});
