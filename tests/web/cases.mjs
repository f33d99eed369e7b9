// The cases the browser binding is checked on against the stand-in host:
// every class, both chains, chains of boxes, messages at times, test
// signals, takes, in-place vectors and denormal outputs. Each case gives
// the options of web/vx.js's Render, and from them the command line of
// `vx render`.
import { renderArgs } from '../../web/vx.js';

export const cases = [
  { text: 'vx.whitenoise~' },
  // Vectors of 1000, 48 and 300 take every group size of the block draw.
  { text: 'vx.whitenoise~', vs: 1000, seconds: 0.5 },
  { text: 'vx.clipnoise~', vs: 48, seconds: 0.5 },
  { text: 'vx.graynoise~', vs: 300, seconds: 0.5, chain: 32 },
  { text: 'vx.clipnoise~', chain: 32 },
  { text: 'vx.brownnoise~', messages: [[0.3, 'seed 5']] },
  { text: 'vx.pinknoise~', vs: 1, seconds: 0.2 },
  { text: 'vx.graynoise~', take: 2, messages: [[0.2, 'seed 4294967295']] },
  { text: 'vx.gendy1~ 12 @ampdist 1 @adparam 0.5', messages: [[0.5, '@ampdist 3']] },
  { text: 'vx.gendy2~ 8 @a 1.3 @c 0.2', chain: 32, messages: [[0.4, 'ampdist 2'], [0.6, 'seed 11']] },
  { text: 'vx.gendy3~ @freq 220', take: 2, messages: [[0.25, '@knum 4']] },
  { text: 'vx.gendy1~ 3 @minfreq 50 @maxfreq 3000 @durdist 1', rate: 48000, vs: 128 },
  { text: 'vx.lfnoise0~ 50', inputs: [[0, 'saw:2:200']] },
  { text: 'vx.lfclipnoise~ 100', messages: [[0.5, 'float 7']] },
  { text: 'vx.lfnoise1~ 30', chain: 32, messages: [[0.3, 'seed 9']] },
  { text: 'vx.lfnoise2~ 20', rate: 48000, vs: 128 },
  // A resampled subpatch: the host's own rate is not the chain's.
  { text: 'vx.gendy1~ 6 @knum 4294967301', rate: 88200, hostRate: 44100, seconds: 0.3 },
  { text: 'vx.weaklynonlinear~ @freq 2000 @initx 0.5 @reset 1', rate: 88200, hostRate: 44100, chain: 32, seconds: 0.3 },
  { text: 'vx.dust~ 200', messages: [[0.5, 'int 1000']] },
  // Delivered by time, those of one time in the order given.
  { text: 'vx.dust~ 300', messages: [[0.5, 'seed 7'], [0.25, 'float 50'], [0.25, 'seed 2'], [0, 'int 900']] },
  { text: 'vx.dust2~ 50', inputs: [[0, 'line:10:3000']], chain: 32 },
  { text: 'vx.logistic~ 3.7 2000', messages: [[0.3, 'float 3.9'], [0.6, 'float 500 1']] },
  { text: 'vx.crackle~ 1.9', messages: [[0.5, 'float 1.5']] },
  { text: 'vx.crackle~', inputs: [[0, 'sine:3:2']], chain: 32 },
  { text: 'vx.weaklynonlinear~ @freq 220', inputs: [[0, 'sine:110:0.004']], messages: [[0.5, '@reset 1']] },
  { text: 'vx.weaklynonlinear~ @alpha 0.1 @xexponent 0.5', inputs: [[0, 'sine:440']] },
  // Denormal outputs: a mask of tiny noise, and a range scaled into them.
  { text: 'vx.mantissamask~ 4', inputs: [[0, 'noise:1e-39']], messages: [[0.5, 'int 10 1']] },
  { text: 'vx.range~ @low -1e-38 @high 1e-38', inputs: [[0, 'sine:100']], inPlace: true },
  { text: 'vx.range~ @low 200 @high 2000 @mode 1', inputs: [[0, 'phasor:3']], chain: 32, inPlace: true },
  { text: 'vx.lfnoise1~ 4 | vx.range~ @low 200 @high 2000 | vx.lfnoise0~', seconds: 2, messages: [[1, '1: float 20']] },
  { text: 'vx.lfnoise0~ 2 | vx.range~ @low 100 @high 3000 |1 vx.logistic~ 3.7', chain: 32 },
  { text: 'vx.whitenoise~ | vx.mantissamask~ 3 | vx.range~ @low -0.5 @high 0.5', take: 3, messages: [[0.1, '2: int 1 1']] },
  { text: 'vx.gendy2~ | vx.range~ @low 0 @high 1 | vx.crackle~', messages: [[0.2, '3: float 1.8'], [0.4, '1: seed 3']] },
  // No samples, and samples that are all zero: the level report says so.
  { text: 'vx.dust~', seconds: 0 },
  { text: 'vx.range~ @low 0 @high 0', seconds: 0.1 },
  // Words a class does not read: the tool's notes.
  { text: 'vx.range~ low 200', seconds: 0.1 },
  { text: 'vx.gendy1~ ampdist 1 12', seconds: 0.1 },
  { text: 'vx.lfnoise1~ 30 | vx.range~ 7 @high 800', seconds: 0.1 },
  // Beyond full scale: the report's warning line.
  { text: 'vx.range~ @low 2 @high 3', seconds: 0.1 },
];

// Renders the binding must refuse, as the stand-in host does.
export const refusals = [
  { text: 'vx.dust~ @density 3' },
  { text: 'vx.gendy1~ @nosuch 1' },
  { text: 'vx.gendy1 12' },
  { text: 'vx.range~ | vx.whitenoise~' },
  { text: 'vx.dust~ 5', messages: [[0, 'seed x']] },
  { text: 'vx.dust~ 5', messages: [[0.5, 'bogus 1']] },
  { text: 'vx.gendy1~', messages: [[0, '@ampdist']] },
  { text: 'vx.gendy1~', messages: [[0, 'float 3 2']] },
  { text: 'vx.whitenoise~ | vx.range~', messages: [[0, '2: @hihg 3']] },
  { text: 'vx.gendy~' },
  { text: 'gendy1' },
  { text: '' },
  { text: 'vx.lfnoise0~ | vx.nosuch~' },
  { text: 'vx.dust~', inputs: [[0, 'sine']] },
  { text: 'vx.dust~', seconds: 3601 },
];

// The command line of `vx render` for a case, WAV output to `out`: the
// binding's own (web/vx.js), with the output.
export function toolArgs(c, out) {
  const a = renderArgs(renderOptions(c));
  a.splice(1, 2, '--out', out);
  return a;
}

// The cases with every class's example box (docs/classes.json) beside them,
// so that a class added later is rendered too.
export function withExamples(classes) {
  return [...cases, ...classes.filter((c) => c.example).map((c) => ({ text: c.example, seconds: 0.5 }))];
}

// The options of web/vx.js's Render for a case.
export function renderOptions(c) {
  return {
    text: c.text,
    seconds: c.seconds ?? 1,
    samples: c.samples,
    rate: c.rate ?? 44100,
    hostRate: c.hostRate,
    vs: c.vs ?? 64,
    chain: c.chain,
    take: c.take,
    inPlace: c.inPlace,
    inputs: (c.inputs ?? []).map(([inlet, source]) => ({ inlet, source })),
    messages: (c.messages ?? []).map(([time, text]) => ({ time, text })),
  };
}
