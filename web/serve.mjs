// Serves a folder (build/web) on 127.0.0.1 with the types a browser wants
// for modules, scripts and WebAssembly; nothing outside the folder. Run as
// `node serve.mjs DIR [PORT]`, or imported (the browser tests add a route
// of their own through `extra`).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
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

export function serve(dir, port = 0, extra = null) {
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => {
    if (extra && extra(req, res)) return;
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.resolve(root, '.' + name);
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
      });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const [dir = '.', port = '8022'] = process.argv.slice(2);
  serve(dir, Number(port))
    .then((s) => console.log(`vx: the playground is at http://127.0.0.1:${s.address().port}/ (Ctrl-C stops)`))
    .catch((e) => {
      console.error(`vx: cannot serve on port ${port}: ${e.message}`);
      process.exit(2);
    });
}
