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
// `reset()` puts the memory back as it was after loading, so that one copy
// serves render after render: a browser reserves address space for every
// memory until its instance is collected, and runs out after a few dozen.
export class Plugin {
  constructor(module, onConsole = () => {}) {
    let memory = null;
    this.onConsole = onConsole;
    const instance = new WebAssembly.Instance(module, wasiImports(() => memory, (line) => this.onConsole(line)));
    this.x = instance.exports;
    memory = this.memory = this.x.memory;
    this.x._initialize();
    this.className = this.read(this.x.vxweb_class());
    // The only other state is the stack pointer, back at its start whenever
    // no call is under way (a trapped call leaves it moved: see Library.release).
    this.loaded = new Uint8Array(this.memory.buffer).slice();
  }
  reset() {
    const m = new Uint8Array(this.memory.buffer);
    m.set(this.loaded);
    m.fill(0, this.loaded.length); // as memory.grow gives it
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

// The compiled class modules, by class name; `fetchBytes(name)` gives a
// module's bytes (fetch in the page, a file read under node). Loaded copies
// of the modules are kept for the next render (acquire, release).
export class Library {
  constructor(fetchBytes, names = []) {
    this.fetchBytes = fetchBytes;
    this.names = names; // every class there is, for suggestions
    this.modules = new Map();
    this.idle = new Map(); // class name -> [Plugin] not in use
  }
  has(name) {
    return this.modules.has(name);
  }
  add(name, module) {
    if (!this.modules.has(name)) this.modules.set(name, module);
  }
  async load(name) {
    if (!this.modules.has(name)) {
      const bytes = await this.fetchBytes(name);
      this.modules.set(name, await WebAssembly.compile(bytes));
    }
    return this.modules.get(name);
  }
  // A copy of the class's module as if loaded afresh: an idle one reset, or a new one.
  acquire(name, onConsole) {
    const idle = this.idle.get(name);
    const p = idle && idle.length ? idle.pop() : null;
    if (!p) return new Plugin(this.modules.get(name), onConsole);
    p.reset();
    p.onConsole = onConsole;
    return p;
  }
  // Gives a copy back for later renders; one whose call trapped is dropped,
  // as its stack pointer is lost.
  release(p, trapped = false) {
    p.onConsole = () => {};
    if (trapped) return;
    if (!this.idle.has(p.className)) this.idle.set(p.className, []);
    this.idle.get(p.className).push(p);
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
//   The copies of the modules go back to the library when the render ends
//   (renderAll, an error) or is closed (close).
export class Render {
  constructor(library, opts) {
    this.library = library;
    this.onConsole = opts.onConsole ?? (() => {});
    this.done = 0;
    this.plugins = new Map(); // class name -> Plugin, shared by the boxes of that class
    this.closed = false;
    try {
      this.setUp(opts);
    } catch (e) {
      this.close(!(e instanceof RenderError));
      throw e;
    }
  }

  // Gives the modules' copies back; `trapped` when a call into one failed.
  close(trapped = false) {
    if (this.closed) return;
    this.closed = true;
    for (const p of this.plugins.values()) this.library.release(p, trapped);
    this.plugins.clear();
    if (trapped) this.library.parser = null;
  }

  setUp(opts) {
    const library = this.library;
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
    // The class names and attribute words of every box, checked as the tool
    // checks them before any box is made.
    this.classes.forEach((name, k) => {
      if (!name || name.startsWith('@')) return; // the host explains these
      if (library.names.length) {
        parser.put([name, ...library.names].join('\n'));
        if (!parser.x.vxweb_check_class()) fail(prefix(k) + parser.result());
      }
      if (!library.has(name)) fail(`${prefix(k)}the module of ${name} is not loaded`);
      if (!this.plugins.has(name)) {
        const p = library.acquire(name, (line) => this.onConsole(line));
        p.x.vxweb_setup(this.rate, this.vs, plan.chain, plan.inPlace ? 1 : 0, plan.hostRate);
        this.plugins.set(name, p);
      }
      const p = this.plugins.get(name);
      p.put(boxes[k]);
      if (!p.x.vxweb_check_box()) fail(prefix(k) + p.result());
    });
    this.label = label;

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

    // The tool's notes on words the classes did not read ("vx.range~ does
    // not read 'low 200' (did you mean @low?)").
    this.notes = [];
    this.boxes.forEach(([p, id], k) => {
      p.put(`${label(k)}\n${boxes[k]}`);
      if (p.x.vxweb_notes(id)) this.notes.push(...p.result().split('\n'));
    });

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
    // In the order of delivery, each checked against its box as the tool checks it.
    this.messages = plan.messages.map((m) => {
      const box = m.box < 0 ? this.boxes.length - 1 : m.box;
      if (box >= this.boxes.length)
        fail(`message '${m.text}' is for box ${box + 1}, but the chain has ${this.boxes.length}`);
      this.check(box, m.text);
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

  check(k, text) {
    const [p, id] = this.boxes[k];
    p.put(`${this.label(k)}\n${text}`);
    if (!p.x.vxweb_check_message(id)) fail(p.result());
  }

  // Sends a message now (before the next vector), as a live control does.
  send(text, box = -1) {
    if (this.closed) fail('the render has ended');
    try {
      const m = this.parseMessage(0, text);
      if (box >= 0) m.box = box;
      this.check(m.box, m.text);
      this.deliver(m);
    } catch (e) {
      if (!(e instanceof RenderError)) this.close(true);
      throw e;
    }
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

  // Runs one vector; the last box's outlet (a view, valid until the next
  // call). An error ends the render.
  next() {
    if (this.closed) fail('the render has ended');
    try {
      return this.step();
    } catch (e) {
      this.close(!(e instanceof RenderError));
      throw e;
    }
  }

  step() {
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

  // Adds n samples of an outlet view (from next) to the level meter.
  measure(view, n = view.length) {
    const [p] = this.boxes[this.boxes.length - 1];
    p.x.vxweb_meter_add(view.byteOffset, n);
  }

  // The tool's level report of what was measured since the last call:
  // {report ("peak ... NaN/inf"), warning ("warning: ..." or ""), peak,
  // rms, dc, beyond, nonFinite}; the meter starts again.
  takeLevels() {
    const [p] = this.boxes[this.boxes.length - 1];
    const n = p.x.vxweb_meter_report();
    const [report, warning = ''] = p.read(p.x.vxweb_result(), n).split('\n');
    const [peak, rms, dc, beyond, nonFinite] = [0, 1, 2, 3, 4].map((k) => p.x.vxweb_meter_value(k));
    p.x.vxweb_meter_reset();
    return { report, warning, peak, rms, dc, beyond, nonFinite };
  }

  // The whole render, offline, with its level report (levels); then the
  // render is closed.
  renderAll() {
    const out = this.allocate();
    this.renderSpan(out, 0, this.total);
    this.finish();
    return out;
  }

  // The same in pieces of about `ms` milliseconds, awaiting `pause()`
  // between them and calling `progress(done, total)` after each, so that a
  // page stays alive; null (the render closed) once `cancelled()` is true.
  async renderInPieces({ pause, progress = () => {}, cancelled = () => false, ms = 50 }) {
    const out = this.allocate();
    let at = 0, step = this.vs;
    while (at < this.total) {
      const t0 = Date.now();
      at = this.renderSpan(out, at, Math.min(this.total, at + step));
      // Pieces of about `ms`, whatever the classes cost.
      step = Math.max(this.vs, Math.round((step * ms) / Math.max(1, Date.now() - t0)));
      progress(at, this.total);
      await pause();
      if (cancelled()) {
        this.close();
        return null;
      }
    }
    this.finish();
    return out;
  }

  allocate() {
    try {
      return new Float32Array(this.total);
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      this.close();
      fail(`render length of ${this.total} samples is more than the browser can hold at once ` +
           '(`vx render` writes it to a file)');
    }
  }

  // Samples from `at` to `until` (or a little past it, at most the end) into
  // `out`, measured; the position reached.
  renderSpan(out, at, until) {
    while (at < until) {
      const v = this.next();
      const n = Math.min(this.vs, this.total - at);
      out.set(n === this.vs ? v : v.subarray(0, n), at);
      this.measure(v, n);
      at += n;
    }
    return at;
  }

  finish() {
    this.levels = this.takeLevels();
    this.close();
  }

  unsent() {
    return this.messages.filter((m) => !m.sent);
  }
}

export { RenderError };

// A mono 32-bit float WAV file as `vx render --out FILE.wav` writes it: fmt
// (18 bytes), fact and data chunks.
// Beyond 4 GiB the tool writes RF64, which this does not: refused.
export function wavFile(samples, rate) {
  const headerRate = Math.max(1, Math.round(rate));
  const data = samples.length * 4;
  if (data + 64 > 0xffffffff)
    fail(`a WAV file of ${samples.length} samples is above 4 GiB (\`vx render\` writes it as RF64)`);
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
