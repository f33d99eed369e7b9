// A long session in one tab of headless Chromium, no reload: the playground
// played and stopped 150 times across five classes, with class switches
// while playing; then 150 worklet renders (an OfflineAudioContext each) in
// one page, every render of a case equal to its first. Each loaded module
// holds a memory that the browser reserves address space for; these runs
// end with "Out of memory" when old ones are kept.
// Usage: node session_test.mjs WEB_DIR
import { fail, finish, serveWithTestPages } from './checks.mjs';
import { launch } from './chromium.mjs';

const [webDir] = process.argv.slice(2);
const { server, base } = await serveWithTestPages(webDir);
const browser = await launch();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const consoleErrors = () =>
  browser.evaluate("[...document.querySelectorAll('#console .error')].map((e) => e.textContent).join(' | ')");

try {
  await browser.open(`${base}/index.html#vx.gendy1~`);
  if ((await browser.waitFor('document.body.dataset.ready', 60)) !== '1') throw new Error('the page did not start');
  const names = ['vx.gendy1~', 'vx.dust~', 'vx.lfnoise1~', 'vx.crackle~', 'vx.gendy3~'];
  const cycles = 150;
  let played = 0;
  for (let i = 0; i < cycles; ++i) {
    await browser.evaluate(`document.querySelector('nav button[data-name="${names[i % names.length]}"]').click()`);
    await browser.evaluate("document.getElementById('play').click()");
    try {
      await browser.waitFor("document.getElementById('play').classList.contains('playing')", 10);
    } catch {
      fail(`play ${i + 1}`, `did not start: ${await consoleErrors()}`);
      break;
    }
    await pause(60);
    // Every tenth play switches class while it plays (a restart).
    if (i % 10 === 9) {
      await browser.evaluate(`document.querySelector('nav button[data-name="${names[(i + 2) % names.length]}"]').click()`);
      await pause(60);
    }
    const errors = await consoleErrors();
    if (errors || !(await browser.evaluate("document.getElementById('play').classList.contains('playing')"))) {
      fail(`play ${i + 1}`, `stopped by itself: ${errors}`);
      break;
    }
    await browser.evaluate("document.getElementById('play').click()");
    ++played;
  }
  if (played === cycles) console.log(`ok   ${cycles} plays and stops across ${names.length} classes in one tab`);
  if (browser.errors.length) fail('page', `console errors: ${browser.errors.join(' | ')}`);
  browser.errors.length = 0;

  await browser.open(`${base}/test/worklet.html`);
  await browser.waitFor('window.ready === true', 30);
  const cases = ['vx.gendy1~ | vx.range~ @low -0.5 @high 0.5', 'vx.dust~ 300', 'vx.lfnoise2~ 40 | vx.mantissamask~ 3'];
  const first = new Map();
  const renders = 150;
  let i = 0;
  for (; i < renders; ++i) {
    const text = cases[i % cases.length];
    const o = { text, rate: 48000, vs: 128, samples: 4800, inputs: [], messages: [] };
    let got;
    try {
      got = await browser.evaluate(`renderCase(${JSON.stringify(o)})`);
    } catch (e) {
      fail(`worklet render ${i + 1}`, e.message.split('\n')[0]);
      break;
    }
    if (!first.has(text)) first.set(text, got);
    else if (first.get(text) !== got) {
      fail(`worklet render ${i + 1}`, `${text} differs from its first render`);
      break;
    }
  }
  if (i === renders) console.log(`ok   ${renders} worklet renders in one page, each equal to the first of its case`);
  if (browser.errors.length) fail('worklet page', `console errors: ${browser.errors.join(' | ')}`);
} catch (e) {
  fail('session', `${e.message}\n${browser.stderr()}`);
} finally {
  await browser.close();
  server.close();
}
finish('session checks failed', 'the long session works');
