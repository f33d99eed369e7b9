// Headless Chromium driven over its DevTools protocol on a pipe (file
// descriptors 3 and 4), so that no socket and no package is needed: open a
// page, evaluate expressions in it, collect its console errors, take a
// screenshot, set its size, press keys, run a script before it loads. A new
// empty profile each time; --no-sandbox only as root.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function chromiumPath() {
  for (const p of [process.env.VX_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'])
    if (p && fs.existsSync(p)) return p;
  return null;
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--remote-debugging-pipe', '--autoplay-policy=no-user-gesture-required', '--mute-audio',
    '--window-size=1280,1500',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const child = spawn(chromiumPath(), [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr = (stderr + d).slice(-4000)));
  const toBrowser = child.stdio[3], fromBrowser = child.stdio[4];
  let next = 1, buffered = '';
  const pending = new Map(), listeners = [];
  fromBrowser.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (msg.id && pending.has(msg.id)) {
        const { resolve, reject } = pending.get(msg.id);
        pending.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message} ${msg.error.data ?? ''}`));
        else resolve(msg.result);
      } else for (const f of listeners) f(msg);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
    });

  const { targetInfos } = await send('Target.getTargets');
  const page = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  const errors = [];
  listeners.push((m) => {
    if (m.sessionId !== sessionId) return;
    if (m.method === 'Runtime.exceptionThrown') errors.push(m.params.exceptionDetails.exception?.description ?? m.params.exceptionDetails.text);
    if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
      errors.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
    if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') errors.push(`${m.params.entry.text} ${m.params.entry.url ?? ''}`);
  });
  const call = (method, params) => send(method, params, sessionId);
  await call('Runtime.enable');
  await call('Log.enable');
  await call('Page.enable');

  return {
    errors,
    async open(url) {
      await call('Page.navigate', { url });
    },
    // The value of an expression in the page (a promise is awaited).
    async evaluate(expression) {
      const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
      return r.result.value;
    },
    async waitFor(expression, seconds) {
      const until = Date.now() + seconds * 1000;
      for (;;) {
        let v = null;
        try {
          v = await this.evaluate(expression);
        } catch {
          // the page is still loading
        }
        if (v) return v;
        if (Date.now() > until) throw new Error(`timed out waiting for ${expression}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    // The page's size in CSS pixels; `mobile` as a phone shows a page.
    async setViewport(width, height, mobile = false) {
      await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile });
    },
    // A key pressed and let go where the focus is: ' ', 'ArrowRight', 'Enter'.
    async press(key) {
      const codes = { ' ': ['Space', 32], ArrowRight: ['ArrowRight', 39], ArrowLeft: ['ArrowLeft', 37], Enter: ['Enter', 13] };
      const [code, windowsVirtualKeyCode] = codes[key];
      const text = key === ' ' ? ' ' : key === 'Enter' ? '\r' : undefined;
      await call('Input.dispatchKeyEvent', { type: 'keyDown', key, code, windowsVirtualKeyCode, text });
      await call('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode });
    },
    // A script run before any of the page's own in every page opened after.
    async beforeLoad(source) {
      const { identifier } = await call('Page.addScriptToEvaluateOnNewDocument', { source });
      return identifier;
    },
    async removeBeforeLoad(identifier) {
      await call('Page.removeScriptToEvaluateOnNewDocument', { identifier });
    },
    async screenshot(file) {
      const { data } = await call('Page.captureScreenshot', { format: 'png' });
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
    },
    async close() {
      try {
        await send('Browser.close');
      } catch {
        // already gone
      }
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      fs.rmSync(profile, { recursive: true, force: true });
    },
    stderr: () => stderr,
  };
}
