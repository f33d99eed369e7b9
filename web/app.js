// The playground: the classes by family; for the chosen class its summary,
// box text (checked on every edit, in the tool's words), controls made from
// its description, live play through the worklet (web/processor.js) with a
// level, a meter and a speaker path of its own, a waveform and a spectrum,
// and a WAV download rendered offline as `./vx render` renders. The whole
// patch lives in the address, so that a link opens it again.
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
const previewSeconds = 0.5;

let classes = [];
// What the page shows of each class's arguments and attributes, as every
// other description has it (texts.json, made by vx-describe).
let texts = {};
let library = null;
let current = null; // the chosen class's description; null when the box text names no known class
let ctx = null, node = null, waveAnalyser = null, spectrumAnalyser = null, workletReady = null;
const inletValues = new Map(); // inlet -> [kind, value]: sent live, and at 0 s in the download
const sources = new Map(); // signal inlet -> test signal ("none", "sine:220:0.5")
let seedValue = null;

// ------------------------------------------------------------ console and errors

function log(text, isError = false) {
  const line = document.createElement('div');
  line.textContent = text;
  if (isError || /: error: /.test(text)) line.className = 'error';
  const c = $('console');
  c.append(line);
  while (c.childNodes.length > 200) c.firstChild.remove();
  c.scrollTop = c.scrollHeight;
}

function showError(id, text) {
  if ($(id).textContent !== (text ?? '')) $(id).textContent = text ?? '';
  if (id === 'boxerror') $('boxtext').setAttribute('aria-invalid', text ? 'true' : 'false');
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
  return current ? Library.classesOf(boxText()).indexOf(current.name) + 1 : 0;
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
}

// The first class of the chain that there is, or null.
function classOfText(text) {
  for (const name of Library.classesOf(text)) {
    const c = classes.find((k) => k.name === name);
    if (c) return c;
  }
  return null;
}

// ------------------------------------------------------------ the patch and the address

// Box text, seed, inlet values, test signals and the render's length, rate
// and vector size, as "text=...&seed=...&in1=float:3&src0=sine:220:0.5&seconds=2&sr=44100&vs=64".
function patchParams() {
  const p = new URLSearchParams();
  p.set('text', $('boxtext').value);
  if (seedValue !== null) p.set('seed', seedValue);
  for (const [k, [kind, v]] of [...inletValues].sort((a, b) => a[0] - b[0])) p.set(`in${k}`, `${kind}:${v}`);
  for (const [k, s] of [...sources].sort((a, b) => a[0] - b[0])) p.set(`src${k}`, s);
  p.set('seconds', $('seconds').value);
  p.set('sr', $('rate').value);
  p.set('vs', $('vs').value);
  return p;
}

function writeAddress() {
  const hash = '#' + patchParams().toString();
  if (location.hash !== hash) history.replaceState(null, '', hash);
}

// The patch of the address: the full form, or the URI-encoded box text alone
// ("#vx.dust~%2050"); null when there is none.
function readAddress() {
  const h = location.hash.slice(1);
  if (!h) return null;
  if (!h.startsWith('text=')) {
    try {
      return { text: decodeURIComponent(h) };
    } catch {
      return { text: h };
    }
  }
  const p = new URLSearchParams(h);
  const numbered = (prefix) =>
    [...p].filter(([k]) => new RegExp(`^${prefix}\\d+$`).test(k)).map(([k, v]) => [Number(k.slice(prefix.length)), v]);
  return {
    text: p.get('text') ?? '',
    seed: p.get('seed'),
    inlets: numbered('in').map(([k, v]) => [k, v.split(':')]).filter(([, kv]) => kv.length === 2),
    sources: numbered('src'),
    seconds: p.get('seconds'),
    rate: p.get('sr'),
    vs: p.get('vs'),
  };
}

function openPatch(patch) {
  $('boxtext').value = patch.text;
  if (patch.seconds != null) $('seconds').value = patch.seconds;
  if (patch.rate != null) $('rate').value = patch.rate;
  if (patch.vs != null) $('vs').value = patch.vs;
  setClass(classOfText(patch.text), patch);
  edited(true);
}

function choose(name) {
  const c = classes.find((k) => k.name === name);
  openPatch({ text: c?.example ?? name });
}

// ------------------------------------------------------------ live messages

function send(text) {
  const k = boxNumber();
  if (!k || !node) return;
  const message = boxText().includes('|') ? `${k}: ${text}` : text;
  node.port.postMessage({ type: 'message', text: message });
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
  if (boxNumber() !== 1) return [];
  return [...sources].filter(([, s]) => s !== 'none').sort((a, b) => a[0] - b[0]).map(([inlet, source]) => ({ inlet, source }));
}

// ------------------------------------------------------------ controls

let controlCount = 0;

function number(value, step, label) {
  const i = document.createElement('input');
  i.type = 'number';
  i.step = step;
  i.value = value;
  i.id = `control-${++controlCount}`;
  if (label) i.setAttribute('aria-label', label);
  return i;
}

// A box with a title (the label of `field`), a line on its range and help.
function control(title, unit, range, help, field) {
  const div = document.createElement('div');
  div.className = 'control';
  const t = document.createElement('label');
  t.className = 'title';
  t.id = `${field.id}-title`;
  t.htmlFor = field.id;
  t.textContent = title;
  if (unit) {
    const u = document.createElement('span');
    u.className = 'unit';
    u.textContent = ' ' + unit;
    t.append(u);
  }
  const r = document.createElement('div');
  r.className = 'range';
  r.textContent = range;
  div.append(t, r);
  div.title = help;
  return div;
}

// A slider beside a number field: by whole steps for an integer between two
// bounds, linear for other bounded values, logarithmic for frequencies with
// only a lower bound.
function slider(min, max, isLog, value, integer) {
  const s = document.createElement('input');
  s.type = 'range';
  if (integer && !isLog) {
    s.min = min;
    s.max = max;
    s.step = 1;
    s.value = value;
    return { s, to: (v) => v, from: (p) => Math.round(p) };
  }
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
  const integer = a.type === 'long' || a.type === 'char';
  const v0 = attrValue(a.name) ?? a.default;
  const num = number(v0, integer ? 1 : 'any');
  const div = control(a.name, a.unit, texts[current.name]?.attributes[a.name] ?? '', a.description, num);
  if (a.min !== undefined) num.min = a.min;
  if (a.max !== undefined) num.max = a.max;
  let sl = null;
  if (a.min !== undefined && a.max !== undefined) sl = slider(a.min, a.max, false, Number(v0), integer);
  else if (a.unit === 'Hz') sl = slider(Math.max(1, a.min ?? 1), 20000, true, Math.max(1, Number(v0)), false);
  const apply = (v) => {
    setAttrText(a.name, v);
    send(`@${a.name} ${v}`);
    edited();
  };
  if (sl) {
    sl.s.setAttribute('aria-labelledby', `${num.id}-title`);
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

function sendButton(text, label, apply) {
  const go = document.createElement('button');
  go.type = 'button';
  go.textContent = text;
  go.setAttribute('aria-label', label);
  go.addEventListener('click', apply);
  return go;
}

function inletControl(inlet, k) {
  const kind = inlet.takes.includes('float') ? 'float' : 'int';
  const given = inletValues.get(k);
  const num = number(given ? given[1] : '', kind === 'int' ? 1 : 'any');
  const div = control(`inlet ${k}: ${kind}`, '', inlet.description, inlet.description, num);
  // The creation argument of the same parameter gives a starting point.
  const arg = (current.arguments ?? [])[k];
  num.placeholder = arg && typeof arg.default === 'number' ? `e.g. ${arg.default}` : 'number';
  const apply = () => {
    if (num.value === '') return;
    inletValues.set(k, [kind, num.value]);
    send(`${kind} ${num.value}${k ? ' ' + k : ''}`);
    edited();
  };
  num.addEventListener('change', apply);
  div.append(num, sendButton('send', `send to inlet ${k}`, apply));
  return div;
}

function seedControl(message) {
  const num = number(seedValue ?? '', 1);
  const div = control('seed', '', 'a whole number', message.description, num);
  num.placeholder = 'e.g. 7';
  // Any text goes on to the check, which refuses a seed that is not whole in the tool's words.
  const apply = () => {
    if (num.value === '') return;
    seedValue = num.value;
    send(`seed ${num.value}`);
    edited();
  };
  div.append(num, sendButton('seed', 'send the seed', apply));
  return div;
}

function sourceControl(inlet, k) {
  const sel = document.createElement('select');
  sel.id = `control-${++controlCount}`;
  const div = control(`test signal, inlet ${k}`, '', 'as the tool\'s --in sources', inlet.description, sel);
  div.dataset.source = k;
  for (const f of Object.keys(sourceForms)) sel.add(new Option(f, f));
  const onlySignal = !inlet.takes.includes('float') && !inlet.takes.includes('int');
  const defaults = { value: 0.5, freq: 220, amp: onlySignal && current.name === 'vx.weaklynonlinear~' ? 0.004 : 0.5, from: -1, to: 1 };
  const fields = {};
  for (const f of ['value', 'freq', 'amp', 'from', 'to']) {
    const i = number(defaults[f], 'any', `${f} of the test signal of inlet ${k}`);
    i.title = f;
    i.placeholder = f;
    fields[f] = i;
  }
  // A given signal ("square:110:0.3") into the fields.
  const given = sources.get(k) ?? (onlySignal ? `sine:${defaults.freq}:${defaults.amp}` : 'none');
  const [form, ...values] = given.split(':');
  sel.value = sourceForms[form] ? form : 'none';
  (sourceForms[sel.value] ?? []).forEach((f, i) => {
    if (values[i] !== undefined) fields[f].value = values[i];
  });
  const store = () => {
    const parts = [sel.value, ...sourceForms[sel.value].map((f) => fields[f].value)];
    sources.set(k, parts.join(':'));
  };
  const show = () => {
    for (const [f, i] of Object.entries(fields)) i.hidden = !sourceForms[sel.value].includes(f);
  };
  const changed = () => {
    show();
    store();
    edited();
    restartIfPlaying();
  };
  sel.addEventListener('change', changed);
  for (const i of Object.values(fields)) i.addEventListener('change', changed);
  div.append(sel, ...Object.values(fields));
  show();
  store();
  return div;
}

// The controls of the chosen class; inlet values, seed and test signals
// from `patch` (an address), or none.
function buildControls(patch) {
  const box = $('controls');
  box.replaceChildren();
  inletValues.clear();
  sources.clear();
  seedValue = patch.seed ?? null;
  for (const [k, [kind, v]] of patch.inlets ?? []) inletValues.set(k, [kind, v]);
  for (const [k, s] of patch.sources ?? []) sources.set(k, s);
  if (!current) return;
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

function setClass(c, patch = {}) {
  current = c;
  for (const b of document.querySelectorAll('nav button')) {
    b.classList.toggle('chosen', !!c && b.dataset.name === c.name);
    if (c && b.dataset.name === c.name) b.setAttribute('aria-current', 'true');
    else b.removeAttribute('aria-current');
  }
  $('classpick').value = c ? c.name : '';
  $('name').textContent = c ? c.name : Library.classesOf(boxText())[0] ?? 'no class';
  $('summary').textContent = c ? c.summary : 'not a class of vx: see the list of classes';
  $('description').textContent = c?.description ?? '';
  const ref = $('reference');
  ref.replaceChildren();
  const add = (label, text) => {
    const p = document.createElement('p');
    const b = document.createElement('b');
    b.textContent = label;
    p.append(b, ' ', text);
    ref.append(p);
  };
  if (c) {
    for (const a of texts[c.name]?.arguments ?? []) add('argument', a);
    (c.inlets ?? []).forEach((i, k) => add(`inlet ${k}:`, i.description));
    add('outlet:', c.outlet ?? '');
  }
  // What was drawn belongs to the class before.
  clearScopes();
  $('levels').textContent = '';
  buildControls(patch);
}

function buildNav() {
  const nav = $('classes');
  const pick = $('classpick');
  pick.add(new Option('(none)', ''));
  for (const [family, title] of families) {
    const members = classes.filter((c) => c.family === family);
    if (!members.length) continue;
    const h = document.createElement('h3');
    h.textContent = title;
    nav.append(h);
    const group = document.createElement('optgroup');
    group.label = title;
    pick.append(group);
    for (const c of members) {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.name = c.name;
      b.textContent = c.name;
      b.title = c.summary;
      b.addEventListener('click', () => choose(c.name));
      nav.append(b);
      group.append(new Option(c.name, c.name));
    }
  }
  pick.addEventListener('change', () => pick.value && choose(pick.value));
}

// ------------------------------------------------------------ checking and the preview

// After every edit: the address, the command line, and the patch checked
// as a render would be, in the tool's words: the box text, messages and
// signals at once (beside the box text; the scopes cleared on an error),
// the download's length and rate after. While nothing plays the first half
// second is rendered into the scopes.
let editTimer = 0, checking = 0;
function edited(now = false) {
  const next = current && Library.classesOf(boxText()).includes(current.name) ? current : classOfText(boxText());
  if (next !== current) setClass(next);
  else if (!current) $('name').textContent = Library.classesOf(boxText())[0] ?? 'no class';
  showCommand();
  writeAddress();
  clearTimeout(editTimer);
  document.body.dataset.checked = 'no'; // "yes" once the check is shown (for the page test)
  editTimer = setTimeout(check, now ? 0 : 120);
}

async function check() {
  const ticket = ++checking;
  const o = renderOptions();
  let error = null, samples = null, rate = 0, note = null, notes = [];
  try {
    await library.loadChain(o.text);
    if (ticket !== checking) return;
    const r = new Render(library, { ...o, seconds: String(previewSeconds), onConsole: () => {} });
    notes = r.notes;
    if (node) r.close();
    else {
      samples = r.renderAll();
      rate = r.rate;
      // The tool's note on a render of zeros only, on the waveform.
      note = r.levels.report.split('; ').find((part) => part.startsWith('silent: ')) ?? null;
    }
  } catch (e) {
    error = e.message;
  }
  if (ticket !== checking) return;
  showError('boxerror', error);
  // The tool's notes on words the classes do not read, beside the box text too.
  showError('boxnote', notes.map((n) => `note: ${n}`).join('\n') || null);
  if (error) {
    clearScopes(`nothing to show: ${error}`);
    showError('downloaderror', null);
    document.body.dataset.checked = 'yes';
    return;
  }
  if (samples) {
    drawWave($('wave'), samples, null, note);
    drawSpectrum($('spectrum'), spectrumOf(samples), rate);
  }
  let lengthError = null;
  try {
    new Render(library, { ...o, onConsole: () => {} }).close();
  } catch (e) {
    lengthError = e.message;
  }
  showError('downloaderror', lengthError);
  document.body.dataset.checked = 'yes';
}

// ------------------------------------------------------------ live play

async function ensureAudio() {
  if (!window.AudioContext || !window.AudioWorkletNode) throw new Error(noWorklet);
  if (!ctx) {
    ctx = new AudioContext({ latencyHint: 'interactive' });
    waveAnalyser = ctx.createAnalyser();
    waveAnalyser.fftSize = 16384; // about a third of a second
    spectrumAnalyser = ctx.createAnalyser();
    spectrumAnalyser.fftSize = 4096;
    spectrumAnalyser.smoothingTimeConstant = 0.6;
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
  const o = renderOptions();
  // Checked as the download is, so that play names what is wrong the same way.
  try {
    await library.loadChain(text);
    new Render(library, { ...o, seconds: '0', onConsole: () => {} }).close();
  } catch (e) {
    showError('boxerror', e.message);
    log(e.message, true);
    return;
  }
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
      level: Number($('level').value),
      start: { text, inputs: inputs(), messages: startMessages() },
    },
  });
  const mine = node;
  node.port.onmessage = (e) => {
    const d = e.data;
    if (d.type === 'console') log(d.line);
    else if (d.type === 'levels' && mine === node) showMeter(d);
    else if (d.type === 'refused') {
      log(d.text, true);
      showError('boxerror', d.text);
    }
    else if (d.type === 'error') {
      log(d.text, true);
      showError('boxerror', d.text);
      if (mine === node) {
        setPlaying(false);
        stopNode();
      }
    }
  };
  node.connect(ctx.destination, 0);
  node.connect(waveAnalyser, 1);
  node.connect(spectrumAnalyser, 1);
  await ctx.resume();
  setPlaying(true);
}

// The processor fades out and ends; the node is let go after the fade.
function stopNode() {
  if (node) {
    const n = node;
    n.port.postMessage({ type: 'stop' });
    setTimeout(() => n.disconnect(), 60);
    node = null;
  }
  $('meter').textContent = 'peak, RMS and DC show while playing';
  $('meter').classList.remove('over');
  showError('meterwarning', null);
  overUntil = 0;
}

function setPlaying(on) {
  $('play').classList.toggle('playing', on);
  $('play').textContent = on ? '■ stop' : '▶ play';
  $('play').setAttribute('aria-pressed', on ? 'true' : 'false');
}

function togglePlay() {
  if (node) {
    stopNode();
    setPlaying(false);
    edited(true); // the preview again
  } else play().catch((e) => log(e.message, true));
}

function restartIfPlaying() {
  if (node) play().catch((e) => log(e.message, true));
}

// The live meter: the tool's numbers over the last tenth of a second of the
// outlet as it is (before level, DC blocker and limiter); past full scale
// the tool's warning stays up for two seconds, or until play stops.
let overUntil = 0;
function showMeter(d) {
  const db = (v) => (v > 0 ? `${(20 * Math.log10(v)).toFixed(1)} dBFS` : '-inf dBFS');
  // A DC of -20 dBFS or more is said to be kept from the speakers.
  $('meter').textContent = `peak ${db(d.peak)}, RMS ${db(d.rms)}, DC ${db(Math.abs(d.dc))}` +
    (Math.abs(d.dc) >= 0.1 ? ' (blocked on the speakers)' : '');
  const now = performance.now();
  if (d.warning) {
    overUntil = now + 2000;
    showError('meterwarning', `${d.warning}: the speakers get it limited`);
  } else if (now > overUntil) showError('meterwarning', null);
  $('meter').classList.toggle('over', now <= overUntil);
}

// ------------------------------------------------------------ drawing

const last = { wave: null, note: null, spectrum: null }; // what each canvas shows, to draw again at a new size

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

function clearScopes(why = 'nothing drawn yet') {
  last.wave = last.spectrum = null;
  clearCanvas($('wave'));
  clearCanvas($('spectrum'));
  $('wave').setAttribute('aria-label', `waveform: ${why}`);
  $('spectrum').setAttribute('aria-label', `spectrum: ${why}`);
}

// The canvases' pixels follow their size on the page.
function fitCanvases() {
  const dpr = window.devicePixelRatio || 1;
  for (const c of [$('wave'), $('spectrum')]) {
    const w = Math.max(1, Math.round(c.clientWidth * dpr)), h = Math.max(1, Math.round(c.clientHeight * dpr));
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    }
  }
  if (last.wave) drawWave($('wave'), last.wave, null, last.note);
  else clearCanvas($('wave'));
  if (last.spectrum) drawSpectrum($('spectrum'), ...last.spectrum);
  else clearCanvas($('spectrum'));
}

const font = (c) => `${Math.round(11 * (c.width / c.clientWidth || 1))}px sans-serif`;

// Min/max per pixel column, scaled to the peak (at least full scale).
function drawWave(c, data, seconds = null, note = null) {
  last.wave = data;
  last.note = note;
  const g = clearCanvas(c);
  let peak = 0;
  for (const s of data) if (Number.isFinite(s) && Math.abs(s) > peak) peak = Math.abs(s);
  const scale = Math.max(1, peak);
  const y = (v) => c.height / 2 - (v / scale) * (c.height / 2 - 4);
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
  g.font = font(c);
  g.fillText(scale > 1 ? `±${scale.toPrecision(3)}` : '±1', 4, 12 * (c.width / c.clientWidth || 1));
  if (note) {
    g.fillStyle = '#ffcf6f';
    g.textAlign = 'center';
    g.fillText(note, c.width / 2, c.height / 2 - 8 * (c.width / c.clientWidth || 1), c.width - 8);
    g.textAlign = 'start';
  }
  const db = peak > 0 ? `${(20 * Math.log10(peak)).toFixed(1)} dBFS` : 'silent';
  c.setAttribute('aria-label', `waveform${seconds ? ` of the last ${seconds} s` : ''}: ${note ?? `peak ${db}`}`);
}

// dB values of bins 0..n-1 up to rate/2, on a logarithmic frequency axis,
// from 0 down to -120 dB.
function drawSpectrum(c, db, rate) {
  last.spectrum = [db, rate];
  const g = clearCanvas(c);
  const fmin = 20, fmax = rate / 2;
  const x = (f) => (Math.log(f / fmin) / Math.log(fmax / fmin)) * c.width;
  const y = (d) => Math.min(c.height, Math.max(0, (-d / 120) * c.height));
  const px = c.width / c.clientWidth || 1;
  g.strokeStyle = '#2b3742';
  g.fillStyle = '#8899aa';
  g.font = font(c);
  for (const f of [100, 1000, 10000]) {
    if (f >= fmax) continue;
    g.beginPath();
    g.moveTo(x(f), 0);
    g.lineTo(x(f), c.height);
    g.stroke();
    g.fillText(f >= 1000 ? `${f / 1000}k` : `${f}`, x(f) + 2, c.height - 4 * px);
  }
  for (const d of [-20, -40, -60, -80, -100]) {
    g.beginPath();
    g.moveTo(0, y(d));
    g.lineTo(c.width, y(d));
    g.stroke();
    g.fillText(`${d} dB`, 3 * px, y(d) - 2 * px);
  }
  g.strokeStyle = '#ffcf6f';
  g.beginPath();
  let started = false, top = -Infinity, topAt = 0;
  for (let i = 1; i < db.length; ++i) {
    const f = (i * fmax) / db.length;
    if (f < fmin) continue;
    const v = Number.isFinite(db[i]) ? db[i] : -200;
    if (v > top) (top = v), (topAt = f);
    if (started) g.lineTo(x(f), y(v));
    else g.moveTo(x(f), y(v)), (started = true);
  }
  g.stroke();
  c.setAttribute('aria-label', top > -120
    ? `spectrum: strongest near ${topAt < 1000 ? Math.round(topAt) + ' Hz' : (topAt / 1000).toPrecision(3) + ' kHz'} at ${top.toFixed(0)} dB`
    : 'spectrum: no energy above -120 dB');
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
  if (node && waveAnalyser) {
    const t = new Float32Array(waveAnalyser.fftSize);
    waveAnalyser.getFloatTimeDomainData(t);
    drawWave($('wave'), t, (t.length / ctx.sampleRate).toFixed(2));
    const f = new Float32Array(spectrumAnalyser.frequencyBinCount);
    spectrumAnalyser.getFloatFrequencyData(f);
    // The analyser's dB are re amplitude 1 per bin; a full-scale sine reads
    // about -6 dB with its Blackman window, so lift by that.
    drawSpectrum($('spectrum'), Array.from(f, (d) => d + 7.5), ctx.sampleRate);
  }
  requestAnimationFrame(drawLive);
}

// ------------------------------------------------------------ download

// The render's options as the fields give them: an empty length is the
// tool's --seconds 0; an empty rate or vector size is the tool's default.
function renderOptions() {
  const field = (id) => $(id).value.trim();
  return {
    text: boxText(),
    seconds: field('seconds') === '' ? '0' : field('seconds'),
    rate: field('rate') === '' ? undefined : field('rate'),
    vs: field('vs') === '' ? undefined : field('vs'),
    inputs: inputs(),
    messages: startMessages(),
  };
}

function quote(s) {
  return `"${s.replace(/(["\\$`])/g, '\\$1')}"`;
}

function showCommand() {
  const o = renderOptions();
  let cmd = `./vx render ${quote(o.text)} --seconds ${o.seconds}`;
  if (o.rate !== undefined) cmd += ` --sr ${o.rate}`;
  if (o.vs !== undefined) cmd += ` --vs ${o.vs}`;
  for (const i of o.inputs) cmd += ` --in ${i.inlet}=${i.source}`;
  for (const m of o.messages) cmd += ` --at 0 ${quote(m.text)}`;
  cmd += ` --out ${fileName()}`;
  $('command').textContent = cmd;
}

function fileName() {
  return (Library.classesOf(boxText()).map((n) => n.replace(/^vx\./, '').replace(/~$/, '')).join('-') || 'vx') + '.wav';
}

// The download renders in pieces, so that the page answers meanwhile; the
// button cancels it until it is done.
let downloading = null; // {cancelled} while a download renders
async function renderDownload(save = true) {
  const o = renderOptions();
  const job = (downloading = { cancelled: false });
  $('render').textContent = '✕ cancel download';
  let r, samples, wav;
  try {
    await library.loadChain(o.text);
    r = new Render(library, { ...o, onConsole: (line) => log(line) });
    for (const n of r.notes) log(`note: ${n}`);
    samples = await r.renderInPieces({
      pause: () => new Promise((go) => setTimeout(go, 0)),
      progress: (done, total) => ($('levels').textContent = `rendering: ${Math.floor((100 * done) / total)}%`),
      cancelled: () => job.cancelled,
    });
    if (samples) wav = wavFile(samples, r.rate);
  } catch (e) {
    showError('downloaderror', e.message);
    log(e.message, true);
    return null;
  } finally {
    downloading = null;
    $('render').textContent = '⤓ download WAV';
  }
  if (!samples) {
    $('levels').textContent = 'download cancelled';
    return null;
  }
  showError('downloaderror', null);
  for (const m of r.unsent()) log(`message '${m.text}' at ${m.time} s falls after the end and was not sent`);
  if (!node) {
    drawWave($('wave'), samples);
    drawSpectrum($('spectrum'), spectrumOf(samples), r.rate);
  }
  $('levels').textContent = 'level: ' + r.levels.report + (r.levels.warning ? '\n' + r.levels.warning : '');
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

const noWasm = 'This browser has no WebAssembly, which the playground needs: nothing can be rendered or played here. ' +
  'A current Firefox, Chrome, Edge or Safari has it; `./vx render` renders the same samples.';
const noWorklet = 'This browser has no AudioWorklet: live play is not available here. Downloads and the scopes still work.';

function unsupported(text) {
  const p = $('unsupported');
  p.textContent = p.textContent ? `${p.textContent} ${text}` : text;
  p.hidden = false;
}

async function copyLink() {
  writeAddress();
  try {
    await navigator.clipboard.writeText(location.href);
    log(`link copied: ${location.href}`);
  } catch {
    log(`link (copy it from here): ${location.href}`);
  }
}

async function main() {
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.Instance !== 'function') {
    unsupported(noWasm);
    $('play').disabled = $('render').disabled = true;
    document.body.dataset.ready = 'unsupported';
    return;
  }
  if (!window.AudioContext || !window.AudioWorkletNode) {
    unsupported(noWorklet);
    $('play').disabled = true;
  }
  classes = (await (await fetch('classes.json')).json()).classes;
  texts = (await (await fetch('texts.json')).json()).classes;
  library = new Library(async (name) => {
    const r = await fetch(encodeURIComponent(name) + '.wasm');
    if (!r.ok) throw new Error(`cannot load ${name}.wasm: ${r.status}`);
    return r.arrayBuffer();
  }, classes.map((c) => c.name));
  // Any module reads a render's command line: one is there before the box
  // text names a class that is.
  await library.load(classes[0].name);
  buildNav();
  fitCanvases();
  openPatch(readAddress() ?? { text: classes.find((c) => c.name === 'vx.gendy1~')?.example ?? 'vx.gendy1~' });

  $('play').addEventListener('click', togglePlay);
  $('level').addEventListener('input', () => {
    const v = Number($('level').value);
    $('levelvalue').textContent = v > 0 ? `${(20 * Math.log10(v)).toFixed(0)} dB` : 'off';
    if (node) node.port.postMessage({ type: 'level', value: v });
  });
  $('level').dispatchEvent(new Event('input'));
  $('boxtext').addEventListener('input', () => edited());
  $('boxtext').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      edited(true);
      restartIfPlaying();
    }
  });
  for (const id of ['seconds', 'rate', 'vs']) $(id).addEventListener('input', () => edited());
  $('render').addEventListener('click', () => {
    if (downloading) downloading.cancelled = true;
    else renderDownload();
  });
  $('copylink').addEventListener('click', copyLink);
  // Space plays and stops, except where it types or presses.
  document.addEventListener('keydown', (e) => {
    if (e.key !== ' ' || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target.closest?.('input:not([type=range]), select, textarea, button, summary, a, [contenteditable]')) return;
    e.preventDefault();
    togglePlay();
  });
  window.addEventListener('hashchange', () => {
    const p = readAddress();
    if (p && location.hash !== '#' + patchParams().toString()) openPatch(p);
  });
  window.addEventListener('resize', fitCanvases);
  requestAnimationFrame(drawLive);

  // ?render=1: render the patch offline at once and draw it (the page test).
  if (new URLSearchParams(location.search).has('render')) await renderDownload(false);
  document.body.dataset.ready = '1';
}

main().catch((e) => {
  log(e.message, true);
  document.body.dataset.ready = 'failed';
});
