// The playground page in headless Chromium, as a user meets it: the layouts
// at phone and laptop sizes (screenshots kept), the box text checked on
// every edit in the tool's words, play refusing what download refuses, the
// patch's round trip through the address, labels and the keyboard, the live
// meter, the speaker path (fades, DC blocker, limiter) and the message of a
// browser without WebAssembly or AudioWorklet.
// Usage: node page_test.mjs WEB_DIR VX_TOOL OUT_DIR
import { fail, finish, ok, serveWithTestPages } from './checks.mjs';
import { launch } from './chromium.mjs';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [webDir, tool, outDir] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });
const { server, base } = await serveWithTestPages(webDir);
const classes = JSON.parse(fs.readFileSync(path.join(webDir, 'classes.json'))).classes.map((c) => c.name);
const browser = await launch();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const js = (v) => JSON.stringify(v);

// The tool's refusal of a box text, without its "vx: " and its pointer to `vx list`.
function toolRefusal(text) {
  const r = spawnSync(tool, ['render', text, '--out', '-'], { encoding: 'utf8' });
  return r.stderr.trim().replace(/^vx: /, '').replace(/; vx list shows the classes$/, '');
}

async function open(hash, query = '') {
  await browser.open('about:blank');
  await browser.open(`${base}/index.html${query}${hash}`);
  return browser.waitFor('document.body.dataset.ready', 60);
}

// Sets the box text as typing does and waits for the check to settle.
async function type(text) {
  await browser.evaluate(`(() => { const b = document.getElementById('boxtext'); b.value = ${js(text)};
    b.dispatchEvent(new Event('input')); })()`);
  await settled();
}

// Waits until the page has checked its last edit.
const settled = () => browser.waitFor("document.body.dataset.checked === 'yes'", 30);

// Inked pixels of a canvas (not its background).
const inked = (id) => browser.evaluate(`(() => {
  const c = document.getElementById(${js(id)}), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 0x10) + Math.abs(d[i + 1] - 0x16) + Math.abs(d[i + 2] - 0x1c) > 60) ++n;
  return n;
})()`);
const text = (id) => browser.evaluate(`document.getElementById(${js(id)}).textContent`);

try {
  // ---------------------------------------------------------------- layouts
  for (const [width, height, mobile, name] of [[390, 844, true, 'phone'], [1366, 768, false, 'laptop']]) {
    await browser.setViewport(width, height, mobile);
    let bad = 0;
    for (const c of classes) {
      if ((await open(`#${encodeURIComponent(c)}`)) !== '1') throw new Error(`the page did not start at ${c}`);
      await pause(150);
      const m = await browser.evaluate(`(() => {
        const bottom = (id) => document.getElementById(id).getBoundingClientRect().bottom;
        return { scroll: document.documentElement.scrollWidth, inner: innerWidth, play: bottom('play'), level: bottom('level'),
                 wave: bottom('wave'), spectrum: bottom('spectrum') };
      })()`);
      const below = ['play', 'level', 'wave', 'spectrum'].filter((k) => m[k] > height);
      if (m.scroll > m.inner || below.length) {
        fail(`${name} ${width}x${height} ${c}`, `${m.scroll > m.inner ? `scrolls sideways (${m.scroll} px wide); ` : ''}` +
             `${below.map((k) => `${k} ends at y = ${Math.round(m[k])}`).join(', ')}`);
        ++bad;
      }
      if (c === 'vx.gendy1~') await browser.screenshot(path.join(outDir, `${name}.png`));
    }
    if (!bad) ok(`${name} ${width}x${height}: no sideways scroll; play, level and both scopes on the first screen for all ${classes.length} classes`);
  }
  await browser.setViewport(1280, 900, false);

  // ---------------------------------------------------------------- the address
  // The URI-encoded box text alone opens that text; an unknown class is
  // named as the tool names it, and no other class is opened.
  await open('#vx.dust~%2050');
  const dust = { box: await browser.evaluate("document.getElementById('boxtext').value"), name: await text('name') };
  if (dust.box !== 'vx.dust~ 50' || dust.name !== 'vx.dust~') fail('#vx.dust~%2050', `opened ${js(dust)}`);
  else ok('#vx.dust~%2050 opens vx.dust~ 50');
  // The texts of arguments and attributes as every other description has
  // them: type, range, default and unit in that order.
  const argument = await text('reference');
  if (!argument.includes('argument density (float, default 0 impulses/s): mean number'))
    fail('the argument of vx.dust~', `the reference says '${argument}'`);
  await open('#vx.gendy1~');
  const ampdist = await browser.evaluate(`[...document.querySelectorAll('.control')]
    .find((c) => c.querySelector('.title').textContent === 'ampdist')?.querySelector('.range').textContent`);
  if (ampdist !== 'long, 0 to 6, default 0') fail('the attribute ampdist of vx.gendy1~', `its control says '${ampdist}'`);
  else ok(`texts of arguments and attributes as the descriptions have them: ${ampdist}`);
  await open('#vx.nosuch~');
  await settled();
  const nosuch = {
    box: await browser.evaluate("document.getElementById('boxtext').value"),
    name: await text('name'),
    error: await text('boxerror'),
    chosen: await browser.evaluate("document.querySelectorAll('nav button.chosen').length"),
    controls: await browser.evaluate("document.querySelectorAll('.control').length"),
  };
  const nosuchWords = toolRefusal('vx.nosuch~');
  if (nosuch.box !== 'vx.nosuch~' || nosuch.name !== 'vx.nosuch~' || nosuch.error !== nosuchWords || nosuch.chosen || nosuch.controls)
    fail('#vx.nosuch~', `opened ${js(nosuch)}; the tool says '${nosuchWords}'`);
  else ok(`#vx.nosuch~ opens no other class: ${nosuch.error}`);

  // A whole patch, through a fresh load of its address: every field back,
  // the same command line, the same download.
  await open('#vx.lfnoise1~%2030%20%7C%20vx.range~%20@low%20-0.5%20@high%200.5');
  await browser.evaluate(`(() => {
    const set = (el, v, ev = 'change') => { el.value = v; el.dispatchEvent(new Event(ev)); };
    set(document.querySelector('.control input[type=number]'), '7');
    const seed = [...document.querySelectorAll('.control')].find((c) => c.querySelector('.title').textContent === 'seed');
    seed.querySelector('input').value = '12';
    seed.querySelector('button').click();
    const row = document.querySelector('[data-source]');
    set(row.querySelector('select'), 'square');
    set(row.querySelector('input[title=freq]'), '110');
    set(row.querySelector('input[title=amp]'), '0.25');
    set(document.getElementById('seconds'), '0.75', 'input');
    set(document.getElementById('rate'), '48000', 'input');
    set(document.getElementById('vs'), '32', 'input');
  })()`);
  await settled();
  const fields = `(() => ({ box: document.getElementById('boxtext').value, command: document.getElementById('command').textContent,
    seconds: document.getElementById('seconds').value, rate: document.getElementById('rate').value, vs: document.getElementById('vs').value }))()`;
  const download = async () => {
    await browser.evaluate("window.vxLastRender = null; document.getElementById('render').click()");
    return browser.waitFor(`window.vxLastRender && (() => { let s = ''; for (const b of window.vxLastRender.wav) s += String.fromCharCode(b); return btoa(s); })()`, 30);
  };
  const before = { ...(await browser.evaluate(fields)), wav: await download() };
  const address = await browser.evaluate('location.href');
  await browser.open('about:blank');
  await browser.open(address);
  await browser.waitFor('document.body.dataset.ready', 60);
  await settled();
  const after = { ...(await browser.evaluate(fields)), wav: await download() };
  const differs = Object.keys(before).filter((k) => before[k] !== after[k]);
  if (differs.length)
    fail('address round trip', differs.map((k) => `${k}: ${k === 'wav' ? 'the download differs' : `${js(before[k])} became ${js(after[k])}`}`).join('; '));
  else if (!/--at 0 "1: float 7" --at 0 "1: seed 12"/.test(before.command) || !/--in 0=square:110:0.25/.test(before.command))
    fail('address round trip', `the patch was not set up: ${before.command}`);
  else ok(`address round trip: ${before.command}`);

  // ---------------------------------------------------------------- errors on every edit
  await open('#vx.gendy1~');
  await settled();
  const drawn = await inked('wave');
  await type('vx.gendy1~ @bogus 1');
  const bogus = { error: await text('boxerror'), wave: await inked('wave'), spectrum: await inked('spectrum'),
    invalid: await browser.evaluate("document.getElementById('boxtext').getAttribute('aria-invalid')"),
    live: await browser.evaluate("document.getElementById('boxerror').getAttribute('aria-live')") };
  const bogusWords = toolRefusal('vx.gendy1~ @bogus 1');
  if (bogus.error !== bogusWords || bogus.wave > 100 || bogus.spectrum > 100 || bogus.invalid !== 'true' || bogus.live !== 'polite')
    fail('a bad attribute typed', `${js(bogus)}; the tool says '${bogusWords}'; drawn before: ${drawn}`);
  else ok(`a bad attribute typed: '${bogus.error}' beside the box, announced, the scopes cleared`);
  await type('vx.gendy1~ @ampdist 2');
  if ((await text('boxerror')) !== '' || (await inked('wave')) < 500) fail('a mended box text', 'the error stays or nothing is drawn');
  else ok('a mended box text: the error goes, the scopes are drawn again');

  // Words the class does not read: the tool's note beside the box text.
  await type('vx.range~ low 200');
  const unread = await text('boxnote');
  if (unread !== "note: vx.range~ does not read 'low 200' (did you mean @low?)") fail('an unread word', `the note is '${unread}'`);
  else ok(`an unread word: ${unread}`);

  // A silent preview carries the tool's note.
  await type('vx.range~ @low 0 @high 0');
  const silentLabel = await browser.evaluate("document.getElementById('wave').getAttribute('aria-label')");
  if (silentLabel !== "waveform: silent: every sample is 0 (see the box's arguments and inputs)")
    fail('a silent preview', `the waveform says '${silentLabel}'`);
  else ok(`a silent preview: ${silentLabel}`);

  // Play refuses an unknown class as download does, with the nearest names.
  for (const bad of ['vx.gendy~', 'gendy1', '']) {
    await type(bad);
    const words = toolRefusal(bad);
    await browser.evaluate("document.getElementById('play').click()");
    await browser.waitFor(`document.getElementById('console').lastChild?.textContent === ${js(words)}`, 10).catch(() => {});
    const got = { error: await text('boxerror'), playing: await browser.evaluate("document.getElementById('play').classList.contains('playing')"),
      console: await browser.evaluate("document.getElementById('console').lastChild?.textContent ?? ''") };
    if (got.playing || got.error !== words || got.console !== words) fail(`play of '${bad}'`, `${js(got)}; the tool says '${words}'`);
    else ok(`play of '${bad}': ${words}`);
  }

  // A seed that is not whole: refused in the tool's words, while stopped and
  // while playing, and play goes on.
  await type('vx.dust~ 50');
  const seedWords = spawnSync(tool, ['render', 'vx.dust~ 50', '--at', '0', 'seed 1.5', '--out', '-'], { encoding: 'utf8' })
    .stderr.trim().replace(/^vx: /, '');
  const setSeed = (v) => browser.evaluate(`(() => {
    const seed = [...document.querySelectorAll('.control')].find((c) => c.querySelector('.title').textContent === 'seed');
    seed.querySelector('input').value = ${js(v)};
    seed.querySelector('button').click();
  })()`);
  await setSeed('1.5');
  await settled();
  const stoppedSeed = await text('boxerror');
  await setSeed('3');
  await settled();
  await browser.evaluate("document.getElementById('play').click()");
  await browser.waitFor("document.getElementById('play').classList.contains('playing')", 10).catch(() => {});
  await setSeed('2.5');
  await settled();
  await pause(300); // the worklet's answer to the live message
  const playingSeed = { error: await text('boxerror'),
    playing: await browser.evaluate("document.getElementById('play').classList.contains('playing')") };
  await browser.evaluate("document.getElementById('play').click()");
  await setSeed('3');
  const liveWords = seedWords.replace('1.5', '2.5');
  if (stoppedSeed !== seedWords || playingSeed.error !== liveWords || !playingSeed.playing)
    fail('a seed of 1.5', `stopped: '${stoppedSeed}', playing: ${js(playingSeed)}; the tool says '${seedWords}'`);
  else ok(`a seed of 1.5 or 2.5: '${seedWords}', and play goes on`);

  // An empty length is the tool's --seconds 0; the level line is the tool's.
  for (const [box, seconds] of [['vx.dust~ 50', ''], ['vx.range~ @low 0 @high 0', '0.1']]) {
    await type(box);
    await browser.evaluate(`(() => { const s = document.getElementById('seconds'); s.value = ${js(seconds)}; s.dispatchEvent(new Event('input')); })()`);
    await settled();
    const wav = Buffer.from(await download(), 'base64');
    const command = await text('command');
    const shown = command.replace(/^\.\/vx render /, '').replace(/ --out \S+$/, '');
    const file = path.join(outDir, 'page-levels.wav');
    const r = spawnSync('sh', ['-c', `"$0" render ${shown} --out "$1"`, tool, file], { encoding: 'utf8' });
    const toolLevels = r.stderr.split('\n').filter((l) => l.startsWith('level: ')).join('\n');
    const levels = await text('levels');
    if (seconds === '' && !/--seconds 0 /.test(command)) fail(`empty seconds`, `command ${command}`);
    else if (r.status !== 0 || !wav.equals(fs.readFileSync(file)) || levels !== toolLevels)
      fail(`download of ${box} for '${seconds}' s`, `${command}: ${levels} against the tool's ${toolLevels}`);
    else ok(`download of ${box} for '${seconds}' s: ${levels}`);
  }
  // A long download renders in pieces: the page shows its progress and the
  // button cancels it.
  await type('vx.whitenoise~');
  await browser.evaluate("(() => { const s = document.getElementById('seconds'); s.value = '600'; s.dispatchEvent(new Event('input')); })()");
  await settled();
  await browser.evaluate("window.vxLastRender = null; document.getElementById('render').click()");
  const progress = await browser.waitFor("/^rendering: \\d+%$/.test(document.getElementById('levels').textContent) && document.getElementById('levels').textContent", 20).catch(() => '');
  await browser.evaluate("document.getElementById('render').click()");
  const cancelled = await browser.waitFor("document.getElementById('levels').textContent === 'download cancelled'", 20).catch(() => false);
  const finished = await browser.evaluate('window.vxLastRender !== null');
  if (!progress || !cancelled || finished) fail('a long download', js({ progress, cancelled, finished }));
  else ok(`a long download shows its progress (${progress}) and is cancelled`);
  await browser.evaluate("(() => { const s = document.getElementById('seconds'); s.value = '2'; s.dispatchEvent(new Event('input')); })()");

  // ---------------------------------------------------------------- labels and keys
  await open('#vx.gendy1~%2012%20@ampdist%201');
  await settled();
  const unnamed = await browser.evaluate(`[...document.querySelectorAll('#object input, #object select, #object button, #transport *')]
    .filter((e) => /^(INPUT|SELECT|BUTTON)$/.test(e.tagName) && !e.hidden && e.offsetParent !== null)
    .filter((e) => !(e.getAttribute('aria-label') || e.getAttribute('aria-labelledby') || (e.labels && e.labels.length) ||
                     (e.tagName === 'BUTTON' && e.textContent.trim())))
    .map((e) => e.outerHTML.slice(0, 80))`);
  const canvases = await browser.evaluate(`[...document.querySelectorAll('canvas')].map((c) => c.getAttribute('role') + ': ' + c.getAttribute('aria-label'))`);
  const consoleRole = await browser.evaluate("document.getElementById('console').getAttribute('role')");
  if (unnamed.length) fail('labels', `controls without a name: ${unnamed.join(' | ')}`);
  else if (canvases.some((c) => !/^img: (waveform|spectrum): \S/.test(c)) || consoleRole !== 'log')
    fail('text alternatives', `${canvases.join(' | ')}; console role ${consoleRole}`);
  else ok(`every control named; ${canvases.join('; ')}; the console a log`);
  // An integer slider moves by one per arrow key, into the box text.
  await browser.evaluate("document.querySelector('.control input[type=range]').focus()");
  await browser.press('ArrowRight');
  await pause(200);
  const stepped = await browser.evaluate("document.getElementById('boxtext').value");
  if (stepped !== 'vx.gendy1~ 12 @ampdist 2') fail('integer slider', `one arrow key gave '${stepped}'`);
  else ok('an integer slider steps by 1: @ampdist 1 -> 2');
  // Space plays and stops where it does not type.
  await browser.evaluate('document.activeElement.blur()');
  await browser.press(' ');
  await browser.waitFor("document.getElementById('play').classList.contains('playing')", 10).catch(() => {});
  const spacePlays = await browser.evaluate("document.getElementById('play').classList.contains('playing')");
  await browser.press(' ');
  await pause(200);
  const spaceStops = !(await browser.evaluate("document.getElementById('play').classList.contains('playing')"));
  await browser.evaluate("document.getElementById('boxtext').focus()");
  await browser.press(' ');
  await pause(200);
  const typing = await browser.evaluate("document.getElementById('play').classList.contains('playing')");
  if (!spacePlays || !spaceStops || typing) fail('Space', js({ spacePlays, spaceStops, playsWhileTyping: typing }));
  else ok('Space plays and stops, and types in the box text');

  // ---------------------------------------------------------------- the live meter
  await open('#vx.range~%20@low%20200%20@high%20800');
  await browser.evaluate("document.getElementById('play').click()");
  const warning = await browser.waitFor("document.getElementById('meterwarning').textContent", 10).catch(() => '');
  const meter = await text('meter');
  await browser.evaluate("document.getElementById('play').click()");
  const afterStop = await text('meterwarning');
  if (afterStop) fail('live meter', `the warning stays after stop: ${afterStop}`);
  else if (!/^warning: \d+ samples beyond full scale \(peak \d/.test(warning) || !/^peak [\d.]+ dBFS, RMS [\d.]+ dBFS, DC [\d.]+ dBFS \(blocked on the speakers\)$/.test(meter))
    fail('live meter', `meter '${meter}', warning '${warning}'`);
  else ok(`live meter: ${meter}; ${warning}`);

  // ---------------------------------------------------------------- the speaker path
  await browser.open(`${base}/test/worklet.html`);
  await browser.waitFor('window.ready === true', 30);
  const rate = 48000;
  // Constant DC far past full scale: a fade in from 0, never beyond -6 dBFS,
  // and no DC left after a second.
  const dc = await browser.evaluate(`speakerCase(${js({ text: 'vx.range~ @low 3 @high 3', rate, seconds: 1.2 })})`);
  const tail = dc.slice(-4800);
  const dcOk = dc[0] === 0 && Math.abs(dc[100]) < Math.abs(dc[400]) && Math.max(...dc.map(Math.abs)) <= 0.5 &&
    Math.max(...tail.map(Math.abs)) < 0.01;
  if (!dcOk) fail('speaker path', `DC 3: first ${dc.slice(0, 3)}, at 100 ${dc[100]}, at 400 ${dc[400]}, peak ${Math.max(...dc.map(Math.abs))}, tail ${Math.max(...tail.map(Math.abs))}`);
  else ok('speaker path: a DC of +3 fades in, stays within -6 dBFS and is blocked');
  // A stop fades out within 10 ms, then silence.
  const stop = await browser.evaluate(`speakerCase(${js({ text: 'vx.whitenoise~', rate, seconds: 0.5, stopAt: 0.25 })})`);
  const at = Math.round(0.25 * rate);
  const peakOf = (a) => Math.max(...a.map(Math.abs));
  const [beforeStop, fading, afterFade] = [stop.slice(at - 2400, at), stop.slice(at, at + 480), stop.slice(at + 2400)];
  if (!(peakOf(beforeStop) > 0.05) || peakOf(afterFade) !== 0 || !(peakOf(fading.slice(-48)) < peakOf(fading.slice(0, 48))))
    fail('speaker path', `stop: before ${peakOf(beforeStop)}, fading ${peakOf(fading.slice(0, 48))} to ${peakOf(fading.slice(-48))}, after ${peakOf(afterFade)}`);
  else ok('speaker path: a stop fades out, then silence');
  if (browser.errors.length) fail('page', `console errors: ${browser.errors.join(' | ')}`);
  browser.errors.length = 0;

  // ---------------------------------------------------------------- browsers without
  for (const [missing, script, words] of [
    ['WebAssembly', 'delete globalThis.WebAssembly;', /no WebAssembly/],
    ['AudioWorklet', 'delete globalThis.AudioWorkletNode;', /no AudioWorklet: live play is not available here/],
  ]) {
    const id = await browser.beforeLoad(script);
    await open('#vx.dust~%2050');
    const shown = { message: await text('unsupported'), hidden: await browser.evaluate("document.getElementById('unsupported').hidden"),
      play: await browser.evaluate("document.getElementById('play').disabled") };
    await browser.removeBeforeLoad(id);
    if (!words.test(shown.message) || shown.hidden || !shown.play || browser.errors.length)
      fail(`a browser without ${missing}`, `${js(shown)}; console errors: ${browser.errors.join(' | ')}`);
    else ok(`a browser without ${missing}: ${shown.message}`);
    browser.errors.length = 0;
  }
} catch (e) {
  fail('page', `${e.stack}\n${browser.stderr()}`);
} finally {
  await browser.close();
  server.close();
}
finish('page checks failed', 'the page works');
