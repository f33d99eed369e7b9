// The playground's server (web/serve.mjs) against odd requests: it answers
// every one and keeps serving, serves nothing reached through a link that
// leaves its folder, compresses what the browser accepts, answers
// revalidations with 304, and warns when it serves beyond this machine.
// Usage: node serve_test.mjs SERVE_MJS
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const [serveScript] = process.argv.slice(2);
let failures = 0;
const check = (ok, what) => {
  if (!ok) {
    ++failures;
    console.log(`FAIL ${what}`);
  }
};

// A folder with a page, a script, a link inside it and links out of it.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-serve-test-'));
const dir = path.join(tmp, 'web');
fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
const page = '<!doctype html><title>vx</title>' + '<p>playground</p>\n'.repeat(200);
fs.writeFileSync(path.join(dir, 'index.html'), page);
fs.writeFileSync(path.join(dir, 'app.js'), 'export const x = 1;\n'.repeat(300));
fs.writeFileSync(path.join(dir, 'sub', 'inside.txt'), 'inside\n');
fs.writeFileSync(path.join(tmp, 'secret.txt'), 'secret\n');
fs.symlinkSync(path.join(dir, 'sub', 'inside.txt'), path.join(dir, 'link-inside.txt'));
fs.symlinkSync('sub', path.join(dir, 'link-sub'));
fs.symlinkSync(path.join(tmp, 'secret.txt'), path.join(dir, 'link-out.txt'));
fs.symlinkSync('../secret.txt', path.join(dir, 'sub', 'relative-out.txt'));
fs.symlinkSync('/', path.join(dir, 'link-root'));
fs.symlinkSync(tmp, path.join(dir, 'link-parent'));

// Starts `node serve.mjs DIR 0 [HOST]`; resolves with the child, its port
// and what it said on each stream by then.
function start(host) {
  return new Promise((resolve, reject) => {
    const args = [serveScript, dir, '0'];
    if (host) args.push(host);
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/:(\d+)\/ /);
      if (m) resolve({ child, port: Number(m[1]), out: () => out, err: () => err });
    });
    child.stderr.on('data', (d) => (err += d));
    child.on('exit', (code) => reject(new Error(`the server exited ${code}: ${err}`)));
  });
}

// The body decoded, or null where it does not decode.
const decoded = (decode, body) => {
  try {
    return decode(body).toString();
  } catch {
    return null;
  }
};

// One request as written (no normalisation of the path), on its own
// connection; resolves with the status, headers and body.
function request(port, target, headers = {}, method = 'GET') {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const lines = [`${method} ${target} HTTP/1.1`, 'Host: 127.0.0.1', 'Connection: close'];
    for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
    socket.write(lines.join('\r\n') + '\r\n\r\n', 'latin1');
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      if (split < 0) return resolve({ status: 0, headers: {}, body: Buffer.alloc(0) });
      const head = all.subarray(0, split).toString('latin1').split('\r\n');
      const h = {};
      for (const l of head.slice(1)) {
        const i = l.indexOf(':');
        h[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
      }
      let body = all.subarray(split + 4);
      if (h['transfer-encoding'] === 'chunked') body = unchunk(body);
      resolve({ status: Number(head[0].split(' ')[1]), headers: h, body });
    });
  });
}

function unchunk(b) {
  const parts = [];
  for (let i = 0; ; ) {
    const end = b.indexOf('\r\n', i);
    const n = parseInt(b.subarray(i, end).toString('latin1'), 16);
    if (!n) return Buffer.concat(parts);
    parts.push(b.subarray(end + 2, end + 2 + n));
    i = end + 2 + n + 2;
  }
}

const server = await start();
const { port } = server;
try {
  // Bad paths: a refusal each, and the server goes on.
  const bad = [
    ['/%00', [400]],
    ['/index.html%00.js', [400]],
    ['/sub/%00/inside.txt', [400]],
    ['/%zz', [400]],
    ['/%2e%2e/secret.txt', [403, 404]],
    ['/..%2fsecret.txt', [403, 404]],
    ['/sub/..%2f..%2fsecret.txt', [403, 404]],
    ['/nosuch.js', [404]],
    ['/sub', [404, 301]],
    ['/' + 'a'.repeat(5000), [404, 414]],
    ['/link-out.txt', [404]],
    ['/sub/relative-out.txt', [404]],
    ['/link-root/etc/hostname', [404]],
    ['/link-root/proc/self/environ', [404]],
    ['/link-parent/secret.txt', [404]],
  ];
  for (const [target, statuses] of bad) {
    const r = await request(port, target);
    const name = target.length > 60 ? `${target.slice(0, 20)}... (${target.length} characters)` : target;
    check(statuses.includes(r.status), `${name}: status ${r.status}, expected ${statuses.join(' or ')}`);
    check(!r.body.toString().includes('secret'), `${name}: served the file outside the folder`);
    const again = await request(port, '/');
    check(again.status === 200, `after ${name}: / gives ${again.status} (the server stopped?)`);
  }
  // Links that stay inside the folder are followed.
  for (const target of ['/link-inside.txt', '/link-sub/inside.txt']) {
    const r = await request(port, target);
    check(r.status === 200 && r.body.toString() === 'inside\n', `${target}: status ${r.status}`);
  }
  // Only reads.
  const post = await request(port, '/', {}, 'POST');
  check(post.status === 405, `POST: status ${post.status}, expected 405`);
  const head = await request(port, '/app.js', {}, 'HEAD');
  check(head.status === 200 && head.body.length === 0, `HEAD: status ${head.status}, ${head.body.length} bytes`);

  // Compression as the browser accepts it, the same bytes after decoding.
  const plain = await request(port, '/index.html');
  check(plain.status === 200 && plain.body.toString() === page, 'no Accept-Encoding: the page as it is');
  check(!plain.headers['content-encoding'], `no Accept-Encoding: encoded as ${plain.headers['content-encoding']}`);
  const encodings = [
    ['gzip', 'gzip', zlib.gunzipSync],
    ['gzip, deflate, br', 'br', zlib.brotliDecompressSync],
    ['br;q=0, gzip', 'gzip', zlib.gunzipSync],
    ['identity', undefined, (b) => b],
  ];
  for (const [accept, expected, decode] of encodings) {
    const r = await request(port, '/index.html', { 'Accept-Encoding': accept });
    check(r.headers['content-encoding'] === expected, `Accept-Encoding ${accept}: encoded as ${r.headers['content-encoding']}`);
    check(decoded(decode, r.body) === page, `Accept-Encoding ${accept}: the page decodes to itself`);
    check(/accept-encoding/i.test(r.headers.vary ?? ''), `Accept-Encoding ${accept}: no Vary`);
    if (expected) check(r.body.length < page.length / 4, `Accept-Encoding ${accept}: ${r.body.length} bytes`);
  }

  // Validators: 304 with no body while the file is the same, 200 once it changed.
  const first = await request(port, '/app.js', { 'Accept-Encoding': 'gzip' });
  const etag = first.headers.etag, modified = first.headers['last-modified'];
  check(Boolean(etag) && Boolean(modified), `validators: ETag ${etag}, Last-Modified ${modified}`);
  check(first.headers['cache-control'] === 'no-cache', `Cache-Control ${first.headers['cache-control']}`);
  const same = await request(port, '/app.js', { 'If-None-Match': etag, 'Accept-Encoding': 'gzip' });
  check(same.status === 304 && same.body.length === 0, `If-None-Match: status ${same.status}`);
  const listed = await request(port, '/app.js', { 'If-None-Match': `"other", ${etag}` });
  check(listed.status === 304, `If-None-Match with a list: status ${listed.status}`);
  const since = await request(port, '/app.js', { 'If-Modified-Since': modified });
  check(since.status === 304, `If-Modified-Since: status ${since.status}`);
  const older = await request(port, '/app.js', { 'If-Modified-Since': 'Thu, 01 Jan 1970 00:00:00 GMT' });
  check(older.status === 200, `If-Modified-Since 1970: status ${older.status}`);
  fs.writeFileSync(path.join(dir, 'app.js'), 'export const x = 2;\n'.repeat(300));
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(path.join(dir, 'app.js'), later, later);
  const changed = await request(port, '/app.js', { 'If-None-Match': etag, 'Accept-Encoding': 'gzip' });
  check(changed.status === 200 && changed.headers.etag !== etag, `changed file: status ${changed.status}`);
  check((decoded(zlib.gunzipSync, changed.body) ?? '').startsWith('export const x = 2;'), 'changed file: the new content');

  // Many clients at once, some of them never finishing their request.
  const idle = [];
  for (let i = 0; i < 20; ++i) {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.write('GET / HTTP/1.1\r\nHost: x\r\n');
    idle.push(s);
  }
  const many = await Promise.all(Array.from({ length: 50 }, () => request(port, '/app.js')));
  check(many.every((r) => r.status === 200), 'fifty requests at once');
  for (const s of idle) s.destroy();
  check(server.child.exitCode === null, 'the server still runs');
  check(!/beyond|0\.0\.0\.0/.test(server.out() + server.err()), 'a loopback server warns of nothing');
} finally {
  server.child.kill();
}

// Beyond loopback only on request, with a warning.
const wide = await start('0.0.0.0');
try {
  check(/0\.0\.0\.0/.test(wide.out()), `--host 0.0.0.0: ${wide.out()}`);
  await new Promise((r) => setTimeout(r, 200));
  check(/warning/i.test(wide.err()), `--host 0.0.0.0: no warning on stderr (${wide.err()})`);
  check((await request(wide.port, '/')).status === 200, '--host 0.0.0.0 serves');
} finally {
  wide.child.kill();
}

fs.rmSync(tmp, { recursive: true, force: true });
if (failures) {
  console.log(`${failures} failures`);
  process.exit(1);
}
console.log('serve: every odd request answered, links out refused, compression and validators as asked');
