// The site server as run-web.sh starts it, a program of its own: from a folder whose path holds a
// space and a letter outside ASCII it prints its URL and serves the folder's regular files, and
// nothing beside them, nor through a link that leads out, nor a FIFO; a malformed request does not
// end it; SIGTERM ends it even while a request hangs; a start it cannot make ends in one message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'xelrma-serve-'));
const clone = join(work, 'my clone ü');
const site = join(clone, 'dist');
const page = '<!doctype html><title>site</title>';
const wasm = Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);

let server, port;
const children = [];

// Starts the program on `root` and resolves with it and its port once it has printed its URL.
const program = () => join(clone, 'tools', 'serve.mjs');
function start(root) {
  const child = spawn(process.execPath, [program(), root], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const url = out.match(/ at http:\/\/127\.0\.0\.1:(\d+)\/\n/);
      if (url) resolve({ child, port: Number(url[1]) });
    });
    child.once('exit', (code) => reject(new Error(`the server ended (code ${code}) before it printed a URL: '${out}'`)));
  });
}

// A GET of `path` as sent, unescaped and unnormalised.
function get(path) {
  return new Promise((resolve, reject) => {
    request({ host: '127.0.0.1', port, path }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
}

before(async () => {
  mkdirSync(join(clone, 'tools'), { recursive: true });
  copyFileSync(join(here, '..', 'tools', 'serve.mjs'), join(clone, 'tools', 'serve.mjs'));
  mkdirSync(site);
  writeFileSync(join(site, 'index.html'), page);
  writeFileSync(join(site, 'xelrma_web.wasm'), wasm);
  writeFileSync(join(clone, 'secret.txt'), 'beside the site');
  // Links inside the folder that lead out of it, one to a file and one to a folder; a link that
  // stays inside; a FIFO, which must never be opened (the read would wait for a writer).
  symlinkSync(join(clone, 'secret.txt'), join(site, 'leak.txt'));
  symlinkSync(clone, join(site, 'up'));
  symlinkSync(join(site, 'index.html'), join(site, 'home.html'));
  spawnSync('mkfifo', [join(site, 'pipe.js')]);
  ({ child: server, port } = await start(site));
});

after(() => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

test('serves the folder with its types, and nothing beside it; a malformed request does not end it', async () => {
  // { path as requested, status, content type, body }
  const rows = [
    ['/', 200, 'text/html; charset=utf-8', Buffer.from(page)],
    ['/xelrma_web.wasm', 200, 'application/wasm', wasm],
    ['/missing.js', 404],
    ['/../secret.txt', 404],  // the URL drops the dots: /secret.txt, not in the folder
    ['/..%2Fsecret.txt', 403],
    ['/%', 400],
    ['/%E0%A4%A', 400],
    ['/leak.txt', 403],  // a link to a file beside the folder
    ['/up/secret.txt', 403],  // through a folder link that leaves it
    ['/home.html', 200, 'text/html; charset=utf-8', Buffer.from(page)],  // a link that stays inside
    ['/pipe.js', 404],  // not a regular file: never opened
    ['/', 200, 'text/html; charset=utf-8', Buffer.from(page)],  // still serving
  ];
  for (const [path, status, type, body] of rows) {
    const got = await get(path);
    assert.equal(got.status, status, path);
    if (type) assert.equal(got.type, type, path);
    if (body) assert.ok(got.body.equals(body), path);
  }
});

test('SIGTERM ends the server while a request is half sent', { timeout: 20000 }, async () => {
  const { child, port: own } = await start(site);
  const socket = connect(own, '127.0.0.1');
  socket.on('error', () => {});  // the server resetting the connection as it ends is the point
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');  // the headers never end
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.kill('SIGTERM');
  assert.deepEqual(await exited, { code: 0, signal: null });
  socket.destroy();
});

test('a start it cannot make ends in one message and a failing exit', () => {
  // { arguments, the message }
  const rows = [
    [[join(clone, 'no such site')], /^serve: .*no such site is not a folder: build the site first/],
    [[join(site, 'index.html')], /index\.html is not a folder/],
    [[site, '--port', 'eighty'], /^serve: --port needs a number from 0 to 65535, not 'eighty'$/],
    [[site, '--port'], /--port needs a number from 0 to 65535, not ''$/],
    [[site, '--port', '65536'], /not '65536'$/],
    [[site, '--port', String(port)], new RegExp(`^serve: cannot listen on 127\\.0\\.0\\.1:${port}: the port is in use$`)],
  ];
  for (const [args, message] of rows) {
    const run = spawnSync(process.execPath, [program(), ...args], { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, 1, args.join(' '));
    assert.equal(run.stdout, '', args.join(' '));
    assert.match(run.stderr.trim(), message, args.join(' '));
    assert.equal(run.stderr.trim().split('\n').length, 1, `${args.join(' ')}: one line`);
  }
});
