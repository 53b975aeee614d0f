// Serves a built site folder on 127.0.0.1 (port 0: a free one, or --port N) and prints its URL.
// Static files only: regular files whose real path lies inside the folder (a link that leads out of
// it is not followed, a FIFO is never opened); stops on SIGINT or SIGTERM.
import { realpathSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile, realpath, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.map': 'application/json', '.png': 'image/png', '.glb': 'model/gltf-binary',
  '.ply': 'application/octet-stream',
};

// `extra` maps URL paths ("/bench-mesh.ply") to files served besides the folder's own.
export function serve(root, port = 0, extra = {}) {
  root = realpathSync(resolve(root));
  const server = createServer(async (request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      // A malformed escape ("/%") names no file; it must not end the server.
      response.writeHead(400, { 'Content-Type': 'text/plain' }).end('bad request');
      return;
    }
    const file = extra[path] ?? normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (!extra[path] && file !== root && !file.startsWith(root + sep)) { response.writeHead(403).end(); return; }
    try {
      // Where the name really leads, checked before anything is opened.
      const real = await realpath(file);
      if (!extra[path] && !real.startsWith(root + sep)) { response.writeHead(403).end(); return; }
      if (!(await stat(real)).isFile()) throw new Error('not a regular file');
      const body = await readFile(real);
      response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    }
  });
  return new Promise((resolveListen, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolveListen(server));
  });
}

// Run as a program, not imported: compared as real paths, since the module's URL escapes spaces and
// other letters and names the file behind any symbolic link.
const isMain = (() => {
  try {
    return realpathSync(process.argv[1]) === fileURLToPath(import.meta.url);
  } catch {
    return false;
  }
})();

if (isMain) {
  const fail = (message) => {
    console.error(`serve: ${message}`);
    process.exit(1);
  };
  const i = process.argv.indexOf('--port');
  const root = process.argv[2] && !process.argv[2].startsWith('--') ? resolve(process.argv[2]) : fileURLToPath(new URL('../dist', import.meta.url));
  const port = i >= 0 ? process.argv[i + 1] : '0';
  if (!/^\d{1,5}$/.test(port ?? '') || Number(port) > 65535) fail(`--port needs a number from 0 to 65535, not '${port ?? ''}'`);
  if (!statSync(root, { throwIfNoEntry: false })?.isDirectory()) fail(`${root} is not a folder: build the site first (bash scripts/run-web.sh --build-only)`);
  const server = await serve(root, Number(port)).catch((error) =>
    fail(`cannot listen on 127.0.0.1:${port}: ${error.code === 'EADDRINUSE' ? 'the port is in use' : error.message}`));
  // close() alone waits for the open connections: a browser's keep-alive ones (for seconds under
  // Node 18) or one whose request never finishes (for minutes).
  for (const signal of ['SIGINT', 'SIGTERM'])
    process.on(signal, () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    });
  // Printed last: whoever reads the URL may signal the server at once.
  console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/`);
}
