// The browser binding's renderer: loads the class modules (one per class,
// each holding the stand-in host's code and one class), makes the boxes of
// a chain from box text, delivers timed messages, feeds test signals and
// runs the chain vector by vector, as `vx render` does. Runs under node
// (tests, benchmark), in the page (downloads) and in the worklet (live).
import { wasiImports } from './wasi.js';

// UTF-8 both ways; the worklet's scope has no TextEncoder or TextDecoder.
const utf8 = {
  encode(text) {
    if (globalThis.TextEncoder) return new TextEncoder().encode(text);
    const out = [];
    for (const ch of text) {
      const c = ch.codePointAt(0);
      if (c < 0x80) out.push(c);
      else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return Uint8Array.from(out);
  },
  decode(bytes) {
    if (globalThis.TextDecoder) return new TextDecoder().decode(bytes);
    let s = '';
    for (let i = 0; i < bytes.length; ) {
      const b = bytes[i];
      const n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      let c = n === 1 ? (b < 0x80 ? b : 0xfffd) : b & (0xff >> (n + 1));
      for (let k = 1; k < n; ++k) c = (c << 6) | ((bytes[i + k] ?? 0) & 63);
      s += String.fromCodePoint(c);
      i += n;
    }
    return s;
  },
};

// One loaded copy of a class's module: its own globals, as a plug-in loaded
// afresh has them. Text goes in and out through the module's buffers.
export class Plugin {
  constructor(module, onConsole = () => {}) {
    let memory = null;
    const instance = new WebAssembly.Instance(module, wasiImports(() => memory, onConsole));
    this.x = instance.exports;
    memory = this.memory = this.x.memory;
    this.x._initialize();
    this.className = this.read(this.x.vxweb_class());
  }
  read(ptr, n) {
    const bytes = new Uint8Array(this.memory.buffer, ptr);
    const end = n === undefined ? bytes.indexOf(0) : n;
    return utf8.decode(bytes.slice(0, end));
  }
  put(text) {
    const bytes = utf8.encode(text);
    const ptr = this.x.vxweb_text(bytes.length);
    new Uint8Array(this.memory.buffer, ptr, bytes.length).set(bytes);
  }
  result() {
    return this.read(this.x.vxweb_result(), this.x.vxweb_result_size());
  }
  console() {
    const n = this.x.vxweb_console();
    return n ? this.read(this.x.vxweb_result(), n).split('\n').filter((l) => l) : [];
  }
  floats(ptr, n) {
    return new Float32Array(this.memory.buffer, ptr, n);
  }
}

// Edit distance, for "did you mean" on an unknown class name.
function distance(a, b) {
  const d = Array.from({ length: a.length + 1 }, (_, i) => [i]);
  for (let j = 1; j <= b.length; ++j) d[0][j] = j;
  for (let i = 1; i <= a.length; ++i)
    for (let j = 1; j <= b.length; ++j)
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
  return d[a.length][b.length];
}

export function nearestNames(word, names) {
  const core = (s) => s.replace(/^vx\./, '').replace(/~$/, '');
  return names
    .map((n) => [Math.min(distance(word, n), distance(core(word), core(n))), n])
    .filter(([d, n]) => d <= Math.max(2, Math.floor(core(n).length / 3)))
    .sort((a, b) => a[0] - b[0])
    .slice(0, 3)
    .map(([, n]) => n);
}

// The compiled class modules, by class name; `fetchBytes(name)` gives a
// module's bytes (fetch in the page, a file read under node).
export class Library {
  constructor(fetchBytes, names = []) {
    this.fetchBytes = fetchBytes;
    this.names = names; // every class there is, for suggestions
    this.modules = new Map();
  }
  has(name) {
    return this.modules.has(name);
  }
  add(name, module) {
    this.modules.set(name, module);
  }
  async load(name) {
    if (!this.modules.has(name)) {
      const bytes = await this.fetchBytes(name);
      this.modules.set(name, await WebAssembly.compile(bytes));
    }
    return this.modules.get(name);
  }
  any() {
    return this.modules.values().next().value;
  }
  // The class names a chain's box texts start with.
  static classesOf(text) {
    return text
      .split(/\|\d*/)
      .map((b) => b.trim().split(/\s+/)[0])
      .filter((w) => w && !w.startsWith('@'));
  }
  async loadChain(text) {
    const missing = [];
    for (const name of Library.classesOf(text)) {
      if (this.names.length && !this.names.includes(name)) missing.push(name);
      else await this.load(name);
    }
    return missing;
  }
}

class RenderError extends Error {}

function fail(why) {
  throw new RenderError(why);
}

// The command line of `vx render` for a render's options (no output).
export function renderArgs(opts) {
  const a = [opts.text, '--out', '-'];
  if (opts.samples !== undefined && Number.isFinite(opts.samples)) a.push('--samples', String(opts.samples));
  else a.push('--seconds', String(opts.samples === Infinity ? 1 : (opts.seconds ?? 1)));
  if (opts.rate !== undefined) a.push('--sr', String(opts.rate));
  if (opts.hostRate !== undefined) a.push('--host-sr', String(opts.hostRate));
  if (opts.vs !== undefined) a.push('--vs', String(opts.vs));
  if (opts.chain) a.push('--chain', String(opts.chain));
  if (opts.take) a.push('--take', String(opts.take));
  if (opts.inPlace) a.push('--inplace');
  for (const { inlet, source } of opts.inputs ?? []) a.push('--in', `${inlet}=${source}`);
  for (const { time, text } of opts.messages ?? []) a.push('--at', String(time), text);
  return a;
}

// A render of a chain, set up as `vx render` sets it up: the options are
// read by the render core of the tools (inside the modules), then the boxes
// made, connected and fed.
//   text:     "BOX TEXT [| BOX TEXT]..."
//   rate, vs: sample rate (default 44100) and vector size (default 64)
//   hostRate: the host's own rate, what sys_getsr answers (default: rate)
//   chain:    32 or 64 (default: the host's, 64); inPlace
//   take:     the K-th instance of each box since the modules were loaded
//   inputs:   [{inlet, source}] for the first box ("sine:440:0.5")
//   messages: [{time, text}], text as for --at ("2: float 20", "seed 7")
//   seconds or samples: length (samples: Infinity for live play)
export class Render {
  constructor(library, opts) {
    this.library = library;
    this.onConsole = opts.onConsole ?? (() => {});
    this.done = 0;
    this.plugins = new Map(); // class name -> Plugin, shared by the boxes of that class
    // Any module reads the command line, as the tool does.
    library.parser ??= new Plugin(library.any() ?? fail('no class module is loaded'));
    const parser = library.parser;
    const args = renderArgs(opts);
    if (args.some((a) => a.includes('\n'))) fail('a line break in the box text or a message');
    parser.put(args.join('\n'));
    if (!parser.x.vxweb_plan()) fail(parser.result());
    const plan = JSON.parse(parser.result());
    const { boxes, feeds } = plan;
    this.rate = plan.rate;
    this.vs = plan.vs;
    this.total = opts.samples === Infinity ? Infinity : plan.total;
    this.texts = boxes;
    this.feeds = feeds;
    const prefix = (k) => (boxes.length === 1 ? '' : `box ${k + 1}: `);
    const label = (k) => (boxes.length === 1 ? this.classes[k] : `box ${k + 1} (${this.classes[k]})`);

    this.classes = boxes.map((b) => b.trim().split(/\s+/)[0]);
    this.classes.forEach((name, k) => {
      if (!name || name.startsWith('@')) return; // the host explains these
      if (!library.has(name)) {
        const near = nearestNames(name, library.names);
        fail(`${prefix(k)}no such class: '${name}'${near.length ? ` (did you mean ${near.join(' or ')}?)` : ''}`);
      }
      if (!this.plugins.has(name)) {
        const p = new Plugin(library.modules.get(name), (line) => this.onConsole(line));
        p.x.vxweb_setup(this.rate, this.vs, plan.chain, plan.inPlace ? 1 : 0, plan.hostRate);
        this.plugins.set(name, p);
      }
    });

    // Earlier takes are made and dropped, so that each box is the instance
    // it would be in the K-th render since loading.
    const take = plan.take;
    this.console = [];
    for (let t = 1; t <= take; ++t) {
      if (t === take) for (const p of this.plugins.values()) p.console();
      const made = boxes.map((text, k) => {
        const p = this.plugins.get(this.classes[k]) ?? parser;
        p.put(text);
        const id = p.x.vxweb_create();
        if (id < 0) fail(prefix(k) + p.result());
        return [p, id];
      });
      if (t < take) for (const [p, id] of made) p.x.vxweb_delete(id);
      else this.boxes = made;
    }

    const inlets = this.boxes.map(([p, id]) => p.x.vxweb_signal_inlets(id));
    const connected = inlets.map(() => 0);
    for (let k = 0; k + 1 < this.boxes.length; ++k) {
      const inlet = feeds[k], has = inlets[k + 1];
      if (inlet >= has)
        fail(`${label(k + 1)} has no signal inlet ${inlet} to take the outlet of box ${k + 1}` +
             (has ? ` (it has ${has})` : ' (it has none)'));
      connected[k + 1] |= 1 << inlet;
    }
    this.sources = [];
    const [first, firstId] = this.boxes[0];
    for (const [inlet, source] of plan.inputs) {
      if (inlet >= inlets[0])
        fail(`${label(0)} has no signal inlet ${inlet}` + (inlets[0] ? ` (it has ${inlets[0]})` : ' (it has none)'));
      if (connected[0] & (1 << inlet)) fail(`inlet ${inlet} is given twice`);
      connected[0] |= 1 << inlet;
      first.put(source);
      const sid = first.x.vxweb_source(this.rate, Number.isFinite(this.total) ? this.total : 2 ** 31 - 1);
      if (sid < 0) fail(first.result());
      this.sources.push([sid, inlet]);
    }
    // In the order of delivery; each checked against its box when it is sent.
    this.messages = plan.messages.map((m) => {
      const box = m.box < 0 ? this.boxes.length - 1 : m.box;
      if (box >= this.boxes.length)
        fail(`message '${m.text}' is for box ${box + 1}, but the chain has ${this.boxes.length}`);
      return { ...m, box, sent: false };
    });

    for (const line of this.takeConsole()) this.onConsole(line);
    this.boxes.forEach(([p, id], k) => p.x.vxweb_dsp(id, connected[k]));
    void firstId;
  }

  takeConsole() {
    const lines = [];
    for (const p of this.plugins.values()) lines.push(...p.console());
    return lines;
  }

  // A message for box K (from 0; -1 the last), checked now: {time, box, text}.
  parseMessage(time, text) {
    const p = this.library.parser;
    p.put(text);
    const box = p.x.vxweb_message_box();
    if (box === -2) fail(p.result());
    if (box >= this.boxes.length)
      fail(`message '${text}' is for box ${box + 1}, but the chain has ${this.boxes.length}`);
    return { time, box: box < 0 ? this.boxes.length - 1 : box, text, sent: false };
  }

  // Sends a message now (before the next vector), as a live control does.
  send(text, box = -1) {
    const m = this.parseMessage(0, text);
    if (box >= 0) m.box = box;
    this.deliver(m);
  }

  deliver(m) {
    const [p, id] = this.boxes[m.box];
    const k = m.box;
    p.put(m.text);
    if (!p.x.vxweb_message(id)) fail((this.boxes.length === 1 ? '' : `box ${k + 1}: `) + p.result());
  }

  view(k, kind, inlet = 0) {
    const [p, id] = this.boxes[k];
    const ptr = kind === 'out' ? p.x.vxweb_output(id) : p.x.vxweb_input(id, inlet);
    return p.floats(ptr, this.vs);
  }

  // Runs one vector; the last box's outlet (a view, valid until the next call).
  next() {
    const { vs, done } = this;
    // Every message due by this vector, in time order.
    for (const m of this.messages) {
      if (m.sent) continue;
      if (m.time * this.rate > done) break;
      m.sent = true;
      this.deliver(m);
    }
    const [first, firstId] = this.boxes[0];
    for (const [sid, inlet] of this.sources)
      first.x.vxweb_source_fill(sid, first.x.vxweb_input(firstId, inlet), done, vs);
    for (let k = 0; k < this.boxes.length; ++k) {
      const [p, id] = this.boxes[k];
      if (k > 0) this.view(k, 'in', this.feeds[k - 1]).set(this.view(k - 1, 'out'));
      if (!p.x.vxweb_perform(id)) fail(`${this.classes[k]} has no perform routine`);
    }
    this.done += vs;
    for (const line of this.takeConsole()) this.onConsole(line);
    return this.view(this.boxes.length - 1, 'out');
  }

  // The whole render, offline.
  renderAll() {
    const out = new Float32Array(this.total);
    for (let at = 0; at < this.total; ) {
      const v = this.next();
      const n = Math.min(this.vs, this.total - at);
      out.set(n === this.vs ? v : v.subarray(0, n), at);
      at += n;
    }
    return out;
  }

  unsent() {
    return this.messages.filter((m) => !m.sent);
  }
}

export { RenderError };

// A mono 32-bit float WAV file as `vx render --out FILE.wav` writes it: fmt
// (18 bytes), fact and data chunks.
export function wavFile(samples, rate) {
  const headerRate = Math.max(1, Math.round(rate));
  const data = samples.length * 4;
  const bytes = new ArrayBuffer(58 + data);
  const v = new DataView(bytes);
  const tag = (at, s) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  tag(0, 'RIFF');
  v.setUint32(4, 50 + data, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, 18, true);
  v.setUint16(20, 3, true); // IEEE float
  v.setUint16(22, 1, true);
  v.setUint32(24, headerRate, true);
  v.setUint32(28, headerRate * 4, true);
  v.setUint16(32, 4, true);
  v.setUint16(34, 32, true);
  v.setUint16(36, 0, true);
  tag(38, 'fact');
  v.setUint32(42, 4, true);
  v.setUint32(46, samples.length, true);
  tag(50, 'data');
  v.setUint32(54, data, true);
  new Uint8Array(bytes, 58).set(new Uint8Array(samples.buffer, samples.byteOffset, data));
  return new Uint8Array(bytes);
}

// Peak, RMS and DC of a render, in dBFS, and the samples beyond full scale.
export function levels(samples) {
  let peak = 0, sum = 0, sq = 0, over = 0, bad = 0, n = 0;
  for (const s of samples) {
    if (!Number.isFinite(s)) { ++bad; continue; }
    const a = Math.abs(s);
    if (a > peak) peak = a;
    if (a > 1) ++over;
    sum += s;
    sq += s * s;
    ++n;
  }
  const db = (x) => (x > 0 ? (20 * Math.log10(x)).toFixed(1) : '-inf');
  const dc = n ? sum / n : 0;
  return `peak ${db(peak)} dBFS, RMS ${db(n ? Math.sqrt(sq / n) : 0)} dBFS, DC ${db(Math.abs(dc))} dBFS ` +
    `(${dc >= 0 ? '+' : ''}${dc.toPrecision(3)}), ${over} beyond +-1, ${bad} NaN/inf`;
}
