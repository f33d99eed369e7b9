// Serves a folder (build/web) with the types a browser wants for modules,
// scripts and WebAssembly, and nothing outside the folder, not even through
// a symbolic link. Text and modules go compressed (brotli or gzip, as the
// browser accepts), and every file carries validators (ETag, Last-Modified)
// so that a reload costs a 304. On 127.0.0.1 unless a host is given. Run as
// `node serve.mjs DIR [PORT [HOST]]`, or imported (the browser tests add a
// route of their own through `extra`).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.wav': 'audio/wav',
};
// What shrinks when compressed (PNG and WAV files hardly do).
const compressible = new Set(['.html', '.js', '.mjs', '.css', '.json', '.wasm']);

const brotli = promisify(zlib.brotliCompress), gzip = promisify(zlib.gzip);
const compressors = {
  br: (data) => brotli(data, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 9 } }),
  gzip: (data) => gzip(data, { level: 9 }),
};

// The encoding to send, from an Accept-Encoding header: brotli, then gzip,
// whichever the browser gives a weight above 0 (by name or by `*`).
function chooseEncoding(header) {
  const weights = new Map();
  for (const part of String(header ?? '').split(',')) {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    if (!name) continue;
    let q = 1;
    for (const p of params) {
      const m = p.trim().match(/^q=([0-9.]+)$/);
      if (m) q = Number(m[1]);
    }
    weights.set(name, q);
  }
  for (const e of ['br', 'gzip']) {
    const q = weights.has(e) ? weights.get(e) : weights.get('*') ?? 0;
    if (q > 0) return e;
  }
  return null;
}

// True when an If-None-Match header names the tag (weak comparison).
function matchesTag(header, tag) {
  const bare = (t) => t.trim().replace(/^W\//, '');
  return header.split(',').some((t) => t.trim() === '*' || bare(t) === bare(tag));
}

const inside = (root, file) => file === root || file.startsWith(root + path.sep);

export function serve(dir, port = 0, extra = null, host = '127.0.0.1') {
  let root = path.resolve(dir);
  try {
    root = fs.realpathSync(root);
  } catch {
    // A folder made later is looked for where it was named.
  }
  // The compressed forms of each file, while it has the same tag.
  const packed = new Map();

  async function answer(req, res) {
    if (extra && extra(req, res)) return;
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (name.includes('\0')) {
      res.writeHead(400).end();
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.resolve(root, '.' + name);
    if (!inside(root, file)) {
      res.writeHead(403).end();
      return;
    }
    const notFound = () => res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
    // The file itself, its links followed: it must still be in the folder.
    let real, stat;
    try {
      real = await fs.promises.realpath(file);
      stat = await fs.promises.stat(real);
    } catch {
      notFound();
      return;
    }
    if (!inside(root, real) || !stat.isFile()) {
      notFound();
      return;
    }
    const ext = path.extname(real);
    const tag = `W/"${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}"`;
    const headers = {
      'Content-Type': types[ext] ?? 'application/octet-stream',
      'Cache-Control': 'no-cache',
      ETag: tag,
      'Last-Modified': stat.mtime.toUTCString(),
    };
    if (compressible.has(ext)) headers.Vary = 'Accept-Encoding';
    const unchanged = req.headers['if-none-match'] !== undefined
      ? matchesTag(req.headers['if-none-match'], tag)
      : Math.floor(stat.mtimeMs / 1000) * 1000 <= Date.parse(req.headers['if-modified-since'] ?? '');
    if (unchanged) {
      res.writeHead(304, headers).end();
      return;
    }
    let data = await fs.promises.readFile(real);
    const encoding = compressible.has(ext) ? chooseEncoding(req.headers['accept-encoding']) : null;
    if (encoding) {
      const key = `${real}\0${encoding}`;
      let entry = packed.get(key);
      if (!entry || entry.tag !== tag) {
        entry = { tag, data: await compressors[encoding](data) };
        packed.set(key, entry);
      }
      data = entry.data;
      headers['Content-Encoding'] = encoding;
    }
    headers['Content-Length'] = data.length;
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : data);
  }

  // No request ends the server: whatever fails is a 500 for that request.
  const server = http.createServer((req, res) => {
    answer(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500).end();
      else res.destroy();
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

// 127.0.0.0/8, ::1 and localhost reach only this machine.
function loopback(host) {
  return /^127\.\d+\.\d+\.\d+$/.test(host) || host === '::1' || host === 'localhost';
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const [dir = '.', port = '8022', host = '127.0.0.1'] = process.argv.slice(2);
  serve(dir, Number(port), null, host)
    .then((s) => {
      const shown = host.includes(':') ? `[${host}]` : host;
      console.log(`vx: the playground is at http://${shown}:${s.address().port}/ (Ctrl-C stops)`);
      if (!loopback(host)) {
        // Where another machine on the network finds it.
        const wildcard = host === '0.0.0.0' || host === '::';
        const addresses = wildcard
          ? Object.values(os.networkInterfaces()).flat()
              .filter((a) => !a.internal && (a.family === 'IPv4' || host === '::'))
              .map((a) => (a.family === 'IPv6' ? `[${a.address}]` : a.address))
          : [];
        console.error(`vx: warning: serving on ${host}, beyond this machine: anyone who can reach ` +
          `port ${s.address().port} can load the playground and every file of ${dir}` +
          (addresses.length ? ` (try http://${addresses[0]}:${s.address().port}/ on a phone)` : ''));
      }
    })
    .catch((e) => {
      console.error(`vx: cannot serve on ${host} port ${port}: ${e.message}`);
      process.exit(2);
    });
}
