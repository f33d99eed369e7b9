// What the check scripts here share: the failures, said as they happen, with
// the summary and exit code at the end, and the build's page served with the
// test pages of this folder under /test/.
import { serve } from '../../web/serve.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

let failures = 0;

export function fail(what, why) {
  ++failures;
  console.log(`FAIL ${what}: ${why}`);
}

export function ok(what) {
  console.log(`ok   ${what}`);
}

// Says `${n} ${failed}` where n checks failed, else `passed`, and exits 1 or 0.
export function finish(failed, passed) {
  console.log(failures ? `${failures} ${failed}` : passed);
  process.exit(failures ? 1 : 0);
}

// The build's web folder on a free port of 127.0.0.1, and any file of this
// folder under /test/; the server and the address it answers at.
export async function serveWithTestPages(webDir) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const server = await serve(webDir, 0, (req, res) => {
    if (!req.url.startsWith('/test/')) return false;
    const file = path.join(here, path.basename(req.url.slice(6)));
    if (!fs.existsSync(file)) return false;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fs.readFileSync(file));
    return true;
  });
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}
