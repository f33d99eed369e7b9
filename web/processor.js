// The AudioWorklet processor of the playground: runs a chain of boxes
// (web/vx.js) with the browser's render quantum, 128 samples, as the
// vector size, at the context's rate. Output 0 goes to the loudspeakers
// through the level, a DC blocker, a limiter at -6 dBFS and fades in and
// out; output 1 is the last box's outlet as it is, for the analysers and
// the tests. While it plays, the tool's level numbers of output 1 go to
// the page every tenth of a second.
import { Library, Render } from './vx.js';

const ceiling = 0.5; // -6 dBFS
const release = 0.9995; // per sample, back towards unity gain
const fadeSeconds = 0.01;
const blockerHz = 10; // the DC blocker's corner
const meterSeconds = 0.1;

// One library for every processor of the context, so that a play after a
// stop takes up the loaded copies of the modules that the last one left.
let library = null;

class VxProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { modules, names, start, level } = options.processorOptions;
    this.modules = modules;
    this.names = names;
    this.library = null;
    this.render = null;
    this.ended = false; // stopped: the processor can go
    this.level = level ?? 0.1;
    this.gain = 1; // the limiter's
    this.fade = 0; // 0 to 1: in after a start, out after a stop
    this.fading = 1; // +1 in, -1 out
    this.fadeStep = 1 / (fadeSeconds * sampleRate);
    this.pole = 1 - (2 * Math.PI * blockerHz) / sampleRate;
    this.x1 = 0; // the DC blocker's last input and output
    this.y1 = 0;
    this.metered = 0; // samples in the meter
    this.port.onmessage = (e) => this.receive(e.data);
    // A render given here starts with the first quantum (offline contexts
    // render before any message could arrive).
    if (start) this.receive({ type: 'start', ...start });
  }

  report(type, data) {
    this.port.postMessage({ type, ...data });
  }

  receive(d) {
    try {
      if (d.type === 'start') {
        this.end();
        this.ended = false;
        library ??= new Library(null, this.names);
        for (const [name, module] of Object.entries(this.modules)) library.add(name, module);
        this.library = library;
        const r = new Render(this.library, {
          text: d.text,
          rate: sampleRate,
          vs: 128,
          chain: d.chain,
          take: d.take,
          inPlace: d.inPlace,
          inputs: d.inputs,
          messages: d.messages,
          samples: d.samples ?? Infinity,
          onConsole: (line) => this.report('console', { line }),
        });
        this.render = r;
        this.gain = 1;
        this.fade = 0;
        this.fading = 1;
        this.x1 = this.y1 = 0;
        this.metered = 0;
        this.report('started', {});
      } else if (d.type === 'message') {
        if (this.render) this.render.send(d.text, d.box ?? -1);
      } else if (d.type === 'stop') {
        // Fades out first; ends in process.
        this.fading = -1;
        if (!this.render) this.ended = true;
      } else if (d.type === 'level') {
        this.level = d.value;
      }
    } catch (e) {
      if (d.type === 'start') this.end();
      // A message refused leaves the render playing.
      this.report(d.type === 'message' && this.render ? 'refused' : 'error', { text: e.message });
    }
  }

  // Closes the render. After one of a set length (an offline context's)
  // the copies of the modules are let go as well, so that the browser can
  // collect them with the context: nothing plays after it.
  end() {
    const r = this.render;
    this.render = null;
    if (!r) return;
    r.close();
    if (Number.isFinite(r.total)) {
      if (library === this.library) library = null;
      this.library = null;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0], raw = outputs[1] && outputs[1][0];
    const r = this.render;
    if (!r || r.done >= r.total) {
      out.fill(0);
      if (raw) raw.fill(0);
      return !this.ended;
    }
    let v;
    try {
      v = r.next();
    } catch (e) {
      this.end();
      this.report('error', { text: e.message });
      return true;
    }
    if (raw) raw.set(v);
    const live = !Number.isFinite(r.total);
    if (live) this.meter(r);
    let g = this.gain, fade = this.fade, x1 = this.x1, y1 = this.y1;
    const { level, pole, fadeStep, fading } = this;
    for (let i = 0; i < out.length; ++i) {
      let x = v[i] * level;
      if (!Number.isFinite(x)) x = 0;
      // y[n] = x[n] - x[n-1] + pole y[n-1]: no DC reaches the speakers.
      const y = x - x1 + pole * y1;
      x1 = x;
      y1 = Number.isFinite(y) ? y : 0;
      const a = Math.abs(y1) * g;
      if (a > ceiling) g = ceiling / Math.abs(y1);
      out[i] = Math.max(-ceiling, Math.min(ceiling, y1 * g)) * fade;
      fade = Math.max(0, Math.min(1, fade + fading * fadeStep));
      g = 1 - (1 - g) * release;
    }
    this.gain = g;
    this.fade = fade;
    this.x1 = x1;
    this.y1 = y1;
    if (r.done >= r.total || (fading < 0 && fade === 0)) {
      this.end();
      if (fading < 0) this.ended = true;
      else this.report('done', { samples: r.total });
    }
    return true;
  }

  meter(r) {
    r.measure(r.view(r.boxes.length - 1, 'out'));
    this.metered += r.vs;
    if (this.metered < meterSeconds * sampleRate) return;
    this.metered = 0;
    const { peak, rms, dc, beyond, nonFinite, warning } = r.takeLevels();
    this.report('levels', { peak, rms, dc, beyond, nonFinite, warning });
  }
}

registerProcessor('vx-processor', VxProcessor);
