// The browser binding in headless Chromium: every case of cases.mjs and
// every class's example box through
// the playground's worklet processor in an OfflineAudioContext (render
// quantum 128, 48000 Hz), compared bit for bit with `vx render --vs 128
// --sr 48000`; then the page itself: the example of a class rendered and
// drawn, the canvases not empty, a screenshot, live play started and
// stopped, and no console error anywhere.
// Usage: node browser_test.mjs WEB_DIR VX_TOOL OUT_DIR
import { fail, finish, serveWithTestPages } from './checks.mjs';
import { launch } from './chromium.mjs';
import { withExamples, toolArgs, renderOptions } from './cases.mjs';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [webDir, tool, outDir] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });
const rate = 48000, vs = 128;
const cases = withExamples(JSON.parse(fs.readFileSync(path.join(webDir, 'classes.json'))).classes);

// The test page comes from this folder, everything else from the build.
const { server, base } = await serveWithTestPages(webDir);
const browser = await launch();

try {
  await browser.open(`${base}/test/worklet.html`);
  await browser.waitFor('window.ready === true', 30);
  for (const c0 of cases) {
    const c = { ...c0, rate, vs };
    const out = path.join(outDir, 'expected.wav');
    const r = spawnSync(tool, ['render', ...toolArgs(c, out)], { encoding: 'utf8' });
    if (r.status !== 0) {
      fail(c.text, `vx render failed: ${r.stderr}`);
      continue;
    }
    const expected = fs.readFileSync(out).subarray(58);
    const o = renderOptions(c);
    o.samples = Math.round(o.seconds * rate);
    if (o.samples === 0) continue; // an offline context has at least one frame
    let got;
    try {
      got = Buffer.from(await browser.evaluate(`renderCase(${JSON.stringify(o)})`), 'base64');
    } catch (e) {
      fail(c.text, e.message);
      continue;
    }
    if (!got.equals(expected)) {
      let i = 0;
      while (i < got.length && got[i] === expected[i]) ++i;
      fail(c.text, `the worklet's render differs from sample ${Math.floor(i / 4)} on (${got.length / 4} samples against ${expected.length / 4})`);
    } else console.log(`ok   worklet: ${c.text}`);
  }
  if (browser.errors.length) fail('worklet page', `console errors: ${browser.errors.join(' | ')}`);
  browser.errors.length = 0;

  // The page: a render drawn, then live play.
  await browser.open(`${base}/index.html?render=1#vx.gendy1~`);
  const state = await browser.waitFor("document.body.dataset.ready", 60);
  if (state !== '1') fail('page', 'did not start');
  const inked = await browser.evaluate(`(() => {
    const count = (id) => {
      const c = document.getElementById(id), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 0x10) + Math.abs(d[i + 1] - 0x16) + Math.abs(d[i + 2] - 0x1c) > 60) ++n;
      return n;
    };
    return { wave: count('wave'), spectrum: count('spectrum'), classes: document.querySelectorAll('nav button').length,
             controls: document.querySelectorAll('.control').length, levels: document.getElementById('levels').textContent };
  })()`);
  if (inked.wave < 500 || inked.spectrum < 200) fail('page', `canvases nearly empty after a render: ${JSON.stringify(inked)}`);
  if (inked.classes !== 19) fail('page', `${inked.classes} classes listed, not 19`);
  if (!/^level: peak/.test(inked.levels)) fail('page', `no level report: ${inked.levels}`);
  await browser.screenshot(path.join(outDir, 'page.png'));
  const png = fs.readFileSync(path.join(outDir, 'page.png'));
  if (png.length < 20000 || png.readUInt32BE(16) !== 1280) fail('page', `screenshot of ${png.length} bytes, width ${png.readUInt32BE(16)}`);
  // A download with controls set: the file is the one the command line shown gives.
  await browser.evaluate(`(() => {
    location.hash = '#vx.lfnoise1~';
    return new Promise((r) => setTimeout(r, 200));
  })()`);
  await browser.evaluate(`(() => {
    const set = (el, v) => { el.value = v; el.dispatchEvent(new Event('change')); };
    set(document.querySelector('.control input[type=number]'), '7');
    const seed = [...document.querySelectorAll('.control')].find((c) => c.querySelector('.title').textContent === 'seed');
    seed.querySelector('input').value = '12';
    seed.querySelector('button').click();
    const source = document.querySelector('[data-source] select');
    set(source, 'square');
    document.getElementById('seconds').value = '0.5';
    document.getElementById('vs').value = '32';
    document.getElementById('vs').dispatchEvent(new Event('input'));
    window.vxLastRender = null;
    document.getElementById('render').click();
  })()`);
  const download = await browser.waitFor(`window.vxLastRender && (() => {
    let s = '';
    for (const b of window.vxLastRender.wav) s += String.fromCharCode(b);
    return { wav: btoa(s), command: window.vxLastRender.command };
  })()`, 30);
  const shown = download.command.replace(/^\.\/vx render /, '').replace(/ --out \S+$/, '');
  const file = path.join(outDir, 'download.wav');
  const r = spawnSync('sh', ['-c', `"$0" render ${shown} --out "$1" --quiet`, tool, file], { encoding: 'utf8' });
  if (r.status !== 0) fail('page download', `the command shown fails: ${download.command}: ${r.stderr}`);
  else if (!fs.readFileSync(file).equals(Buffer.from(download.wav, 'base64')))
    fail('page download', `the file differs from that of ${download.command}`);
  else console.log(`ok   page download = ${download.command}`);

  await browser.evaluate("document.getElementById('play').click()");
  await browser.waitFor("document.getElementById('play').classList.contains('playing')", 20);
  await new Promise((r) => setTimeout(r, 800));
  await browser.evaluate("document.getElementById('play').click()");
  if (browser.errors.length) fail('page', `console errors: ${browser.errors.join(' | ')}`);
  else console.log(`ok   page: ${JSON.stringify(inked)}, screenshot ${path.join(outDir, 'page.png')}`);
} catch (e) {
  fail('browser', `${e.message}\n${browser.stderr()}`);
} finally {
  await browser.close();
  server.close();
}
finish('browser checks failed', `all ${cases.length} worklet renders agree; the page works`);
