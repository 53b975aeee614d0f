// The page as a person uses it, in headless Chromium: a fixture mesh opened through the file input,
// settings typed into the page's own controls, the coordinates read back from the page as raw bytes
// and compared with the native library's (the reference program) bit for bit; the checker on the
// model; broken files; the exported GLB under the glTF validator; the command line through xelmap.
//
// Environment: XELRMA_SITE (the built site, default ../dist), XELRMA_REFERENCE (the native
// reference program, required), XELRMA_XELMAP (the tool; its test is skipped without it),
// XELRMA_SCREENSHOT (where to save the page's screenshot, optional).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import validator from 'gltf-validator';

import { serve } from '../tools/serve.mjs';
import { tilesGlb } from './tiles.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const site = process.env.XELRMA_SITE ?? join(here, '..', 'dist');
const reference = process.env.XELRMA_REFERENCE;
const xelmap = process.env.XELRMA_XELMAP;
const fixture = join(here, 'fixtures', 'blob.ply');
const work = mkdtempSync(join(tmpdir(), 'xelrma-web-'));

let server, browser, page;
const pageErrors = [];
// Everything the page prints as an error or a warning, and every request that failed, from the
// first load on: a user's console stays clean through every test.
const consoleFindings = [];

before(async () => {
  assert.ok(reference, 'XELRMA_REFERENCE must name the native reference program');
  server = await serve(site);
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--use-gl=swiftshader', '--enable-unsafe-swiftshader'],
  });
  const context = browser.defaultBrowserContext();
  const url = `http://127.0.0.1:${server.address().port}/`;
  await context.overridePermissions(url.slice(0, -1), ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  page = await browser.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    // (Headless Chromium without a GPU reads every WebGL frame back from its software renderer to
    // composite it, and its GL layer says so once per canvas: the browser's, not the page's.)
    const headlessReadback = /^\[\.WebGL-[0-9a-fx]+\]GL Driver Message \(OpenGL, Performance, \w+, High\): GPU stall due to ReadPixels/;
    if ((message.type() === 'error' || message.type() === 'warn' || message.type() === 'warning') && !headlessReadback.test(message.text()))
      consoleFindings.push(`${message.type()}: ${message.text()}`);
  });
  page.on('response', (response) => { if (response.status() >= 400) consoleFindings.push(`${response.status()}: ${response.url()}`); });
  await page.setViewport({ width: 1400, height: 800 });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]', { timeout: 60000 });
  await openFile(fixture);
  assert.equal(await page.evaluate(() => xelrmaPage.message()), '');
  assert.match(await page.evaluate(() => xelrmaPage.status()), /^blob\.ply: /);
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

async function openFile(path) {
  const input = await page.$('#mesh-file');
  await input.uploadFile(path);
  await page.waitForFunction(() => !xelrmaPage.loading() && document.getElementById('progress').hidden, { timeout: 60000 });
}

// Sets the control of each setting as a person would: a typed value, a chosen option, a ticked box.
async function setControls(settings) {
  for (const [name, value] of Object.entries(settings)) {
    await page.evaluate((name, value) => {
      const control = document.querySelector(`[data-setting="${name}"]`);
      if (control.type === 'checkbox') {
        control.checked = value === '1';
        control.dispatchEvent(new Event('change'));
      } else if (control.tagName === 'SELECT') {
        control.value = value;
        control.dispatchEvent(new Event('change'));
      } else {
        control.value = value;
        control.dispatchEvent(new Event('input'));
      }
    }, name, value);
  }
}

// Every control at the value the page opens with, so that each case states all it depends on.
const defaults = {
  type: 'cubic', fit: 'auto', axis: 'auto', sides: 'auto', 'fix-seams': 'auto', 'per-face': '0', flat: '0',
  'wrap-s': 'auto', 'wrap-tiles': 'auto', 'tile-size': '0', unit: 'm', 'texture-aspect': 'auto', 'min-island': '16',
  'use-normal': '0', size: '1', 'adaptive-coeff': '0', 'flip-s': '0', 'flip-t': '0', 'scale-s': '1', 'scale-t': '1',
  'translate-s': '0', 'translate-t': '0', rotation: '0', translate: '0 0 0', 'rotate-gizmo': '0 0 0',
  'gizmo-scale': '1', matrix: '1 0 0 0 0 1 0 0 0 0 1 0',
};

const pageCoords = async () => Buffer.from(await page.evaluate(() => xelrmaPage.textureCoords(0)), 'base64');

// The native library's texture coordinates of a PLY file (the fixture unless named) for `settings`
// (name: value).
function referenceCoords(settings, file = fixture) {
  const out = join(work, 'reference.bin');
  const args = [file, out, ...Object.entries(settings).map(([k, v]) => `${k}=${v}`)];
  const describe = execFileSync(reference, args, { encoding: 'utf8' }).trim();
  const bytes = readFileSync(out);
  const vertices = bytes.readUInt32LE(0);
  return { coords: bytes.subarray(8, 8 + 8 * vertices), describe };
}

// The first differing float of two coordinate buffers, for a readable failure.
function firstDifference(a, b) {
  const fa = new Float32Array(a.buffer, a.byteOffset, a.length / 4);
  const fb = new Float32Array(b.buffer, b.byteOffset, b.length / 4);
  for (let i = 0; i < Math.min(fa.length, fb.length); ++i)
    if (a.readUInt32LE(4 * i) !== b.readUInt32LE(4 * i)) return `float ${i}: page ${fa[i]}, native ${fb[i]}`;
  return `lengths ${fa.length} and ${fb.length}`;
}

async function assertSameAsNative(settings, what) {
  const all = { ...defaults, ...settings };
  await setControls(all);
  assert.equal(await page.evaluate(() => xelrmaPage.message()), '', `${what}: the page reports an error`);
  const got = await pageCoords();
  const { coords, describe } = referenceCoords(all);
  assert.equal(await page.evaluate(() => xelrmaPage.describe()), describe, `${what}: operator parameters`);
  assert.ok(coords.length > 0, `${what}: the native run mapped nothing`);
  assert.ok(got.equals(coords), `${what}: ${firstDifference(got, coords)}`);
}

test('every type through the page equals the native library bit for bit', async () => {
  // { what the row shows, settings away from the defaults }
  const rows = [
    ['planar, gizmo turned, texture moved and turned, raw placement', { type: 'planar', fit: 'off', 'rotate-gizmo': '10 20 30', 'scale-s': '1.5', rotation: '30', 'translate-s': '0.25' }],
    ['planar with use-normal markers', { type: 'planar', fit: 'off', 'use-normal': '1', axis: 'x' }],
    ['spherical on the y axis, fitted, seam fixed', { type: 'spherical', axis: 'y' }],
    ['spherical without the seam fix, flipped', { type: 'spherical', 'fix-seams': 'off', 'flip-s': '1', 'flip-t': '1' }],
    ['cylindrical, one side per face', { type: 'cylindrical', 'gizmo-scale': '0.7', translate: '0.1 0.2 0.3' }],
    ['cylindrical, the per-vertex side rule', { type: 'cylindrical', sides: 'vertex', fit: 'stretch' }],
    ['cubic, one side per face, scaled texture', { type: 'cubic', 'scale-s': '2', 'scale-t': '0.5' }],
    ['cubic, the per-vertex side rule, raw placement', { type: 'cubic', sides: 'vertex', fit: 'off', matrix: '0.9 0.1 0 0.2 -0.1 0.9 0 0 0 0 1.1 -0.3' }],
    ['normal projection with a size', { type: 'normal', size: '0.5', fit: 'off' }],
    ['adaptive, E = 16 sectors (the sine and cosine table)', { type: 'adaptive', 'adaptive-coeff': '16', fit: 'off', 'rotate-gizmo': '0 0 45' }],
    ['signed planar, flipped t', { type: 'signed-planar', 'flip-t': '1', fit: 'off' }],
    ['uv: the channel passed through, moved', { type: 'uv', 'translate-t': '0.125' }],
    ['open cylindrical, negative scale, turned texture', { type: 'open-cylindrical', 'scale-t': '-2', rotation: '-45', fit: 'off' }],
  ];
  for (const [what, settings] of rows) await assertSameAsNative(settings, what);
});

test('the mesh path (one face set per triangle) equals the native library bit for bit', async () => {
  await assertSameAsNative({ type: 'cubic', 'per-face': '1', size: '0.8', fit: 'off' }, 'per face, raw');
  await assertSameAsNative({ type: 'planar', 'per-face': '1', rotation: '15' }, 'per face, fitted');
  await assertSameAsNative({ type: 'spherical', flat: '1' }, 'flat spherical');
});

test('the model view draws the result: by vertices, and per face by its corners, through every change', async () => {
  // Per face the vertices change with the texture while the corners stay; the corners' normals
  // change with flat. At every step the drawn arrays must be the result's, corner by corner.
  await setControls({ ...defaults, type: 'cubic' });
  const steps = [
    ['per face', { 'per-face': '1' }], ['per face, texture scaled', { 'scale-s': '2' }],
    ['per face, flat', { flat: '1' }], ['per face, smooth again', { flat: '0' }],
    ['per face, texture scaled back', { 'scale-s': '1' }], ['by vertices', { 'per-face': '0' }],
  ];
  for (const [what, settings] of steps) {
    await setControls(settings);
    const { drawn, result } = await page.evaluate(() => ({ drawn: xelrmaPage.drawn(0), result: xelrmaPage.result(0) }));
    const bytes = (text) => Buffer.from(text, 'base64');
    const r = Object.fromEntries(Object.entries(result).map(([name, text]) => [name, bytes(text)]));
    if (what === 'by vertices') {
      assert.ok(drawn.index !== null, `${what}: indexed`);
      assert.ok(bytes(drawn.index).equals(r.triangles), `${what}: triangles`);
      for (const [name, own] of [['position', 'positions'], ['normal', 'normals'], ['uv', 'textureCoords']])
        assert.ok(bytes(drawn[name]).equals(r[own]), `${what}: ${name}`);
      continue;
    }
    assert.equal(drawn.index, null, `${what}: drawn by corners`);
    const corners = r.triangles.length / 4;
    const expected = { position: Buffer.alloc(12 * corners), normal: Buffer.alloc(12 * corners), uv: Buffer.alloc(8 * corners) };
    for (let c = 0; c < corners; ++c) {
      const v = r.triangles.readUInt32LE(4 * c);
      r.positions.copy(expected.position, 12 * c, 12 * v, 12 * v + 12);
      r.normals.copy(expected.normal, 12 * c, 12 * v, 12 * v + 12);
      r.textureCoords.copy(expected.uv, 8 * c, 8 * v, 8 * v + 8);
    }
    for (const name of ['position', 'normal', 'uv']) assert.ok(bytes(drawn[name]).equals(expected[name]), `${what}: ${name}`);
  }
});

test('a scene of several meshes is drawn as one mesh in world space and one layout, each mesh\'s part its result', async () => {
  // Four tiles, each a mesh of its own placed by its node's translation.
  const path = join(work, 'tiles.glb');
  writeFileSync(path, tilesGlb(4, true));
  await openFile(path);
  const bytes = (text) => Buffer.from(text, 'base64');
  for (const settings of [{ type: 'cubic' }, { type: 'spherical', 'scale-s': '2' }, { type: 'cubic', 'per-face': '1' }]) {
    await setControls({ ...defaults, ...settings });
    assert.equal(await page.evaluate(() => xelrmaPage.meshCount()), 4);
    const { drawn, results, layout } = await page.evaluate(() => ({
      drawn: [0, 1, 2, 3].map((k) => xelrmaPage.drawn(k)),
      results: [0, 1, 2, 3].map((k) => xelrmaPage.result(k)),
      layout: xelrmaPage.layoutDrawn(),
    }));
    const pairs = [], index = [];
    let first = 0;
    for (let k = 0; k < 4; ++k) {
      const r = Object.fromEntries(Object.entries(results[k]).map(([name, text]) => [name, bytes(text)]));
      const what = `${settings.type}, mesh ${k}`;
      const triangles = new Uint32Array(r.triangles.buffer.slice(r.triangles.byteOffset, r.triangles.byteOffset + r.triangles.length));
      if (settings['per-face']) {
        // Per face every mesh is drawn by its corners, apart; the layout holds the corners' pairs.
        assert.equal(drawn[k].index, null, `${what}: by corners`);
        const corners = Buffer.alloc(8 * triangles.length);
        triangles.forEach((v, c) => r.textureCoords.copy(corners, 8 * c, 8 * v, 8 * v + 8));
        assert.ok(bytes(drawn[k].uv).equals(corners), `${what}: the corners' (s, t)`);
        pairs.push(corners);
        for (let c = 0; c < triangles.length; c += 3) index.push(first + c, first + c + 1, first + c + 1, first + c + 2, first + c + 2, first + c);
        first += triangles.length;
        continue;
      }
      assert.ok(bytes(drawn[k].index).equals(r.triangles), `${what}: triangles`);
      assert.ok(bytes(drawn[k].uv).equals(r.textureCoords), `${what}: (s, t)`);
      // The normals as placed (renormalised in double: a translation keeps them but for the last bit).
      const normals = new Float32Array(bytes(drawn[k].normal).buffer.slice(0));
      const own = new Float32Array(r.normals.buffer, r.normals.byteOffset, r.normals.length / 4);
      assert.equal(normals.length, own.length, what);
      assert.ok(normals.every((x, i) => Math.abs(x - own[i]) <= 1e-6), `${what}: normals`);
      // World positions: the local ones moved by the tile's place, rounded once.
      const local = new Float32Array(r.positions.buffer, r.positions.byteOffset, r.positions.length / 4);
      const world = new Float32Array(bytes(drawn[k].position).buffer.slice(0));
      const offset = [(k % 2) * 1.1, Math.floor(k / 2) * 1.1, 0];
      assert.equal(world.length, local.length, what);
      for (let i = 0; i < local.length; ++i)
        if (world[i] !== Math.fround(local[i] + offset[i % 3])) assert.fail(`${what}: position ${i}: ${world[i]} for ${local[i]} + ${offset[i % 3]}`);
      pairs.push(r.textureCoords);
      for (let t = 0; t < triangles.length; t += 3) {
        const [a, b, c] = [triangles[t], triangles[t + 1], triangles[t + 2]].map((v) => v + first);
        index.push(a, b, b, c, c, a);
      }
      first += local.length / 3;
    }
    assert.ok(bytes(layout.pairs).equals(Buffer.concat(pairs)), `${settings.type}: the layout's pairs`);
    assert.ok(bytes(layout.index).equals(Buffer.from(Uint32Array.from(index).buffer)), `${settings.type}: the layout's lines`);
  }
  await openFile(fixture);
});

test('Fit places the gizmo once: the fitted run bit for bit, then the handles and controls act on it', async () => {
  const settings = { ...defaults, type: 'spherical', fit: 'stretch', axis: 'y', translate: '0.05 0 0', 'scale-s': '2' };
  await setControls(settings);
  const { coords } = referenceCoords(settings);
  const controlValues = () => page.$$eval('[data-setting]', (all) => all.map((c) => [c.dataset.setting, c.type === 'checkbox' ? c.checked : c.value]));
  const beforeFit = await controlValues();
  await page.click('#fit-now');
  // The Fit changes only what the table marks as the fitted placement.
  const table = await page.evaluate(() => JSON.parse(xelrmaPage.settingsTable()));
  const changed = (await controlValues()).filter(([name, value], k) => value !== beforeFit[k][1]).map(([name]) => name);
  assert.ok(changed.length > 0);
  for (const name of changed) assert.ok(table.find((s) => s.name === name).placement, name);
  assert.equal(await page.evaluate(() => xelrmaPage.message()), '');
  const fitted = await pageCoords();
  assert.ok(fitted.equals(coords), `fitted: ${firstDifference(fitted, coords)}`);
  // Held: the fit is off and the placement is in the matrix; the page maps the same from there.
  const held = await page.evaluate(() => ['fit', 'axis', 'translate', 'matrix', 'scale-s'].map((n) => document.querySelector(`[data-setting="${n}"]`).value));
  assert.deepEqual(held.slice(0, 3), ['off', 'z', '0 0 0']);
  assert.notEqual(held[3], defaults.matrix);
  const native = referenceCoords({ ...settings, fit: 'off', axis: 'z', translate: '0 0 0', matrix: held[3], 'scale-s': held[4], 'scale-t': await page.$eval('#scale-t', (c) => c.value), 'translate-s': await page.$eval('#translate-s', (c) => c.value), 'translate-t': await page.$eval('#translate-t', (c) => c.value), 'wrap-s': await page.evaluate(() => xelrmaPage.mapping.get('wrap-s')), 'wrap-tiles': await page.evaluate(() => xelrmaPage.mapping.get('wrap-tiles')) });
  assert.ok(native.coords.equals(fitted), 'the held settings give the fitted coordinates');
  // A texture change after the fit acts on the held placement.
  await setControls({ 'scale-s': String(Number(held[4]) * 2) });
  assert.ok(!(await pageCoords()).equals(fitted));
});

const placementX = async () => Number((await page.evaluate(() => xelrmaPage.describe())).match(/placement (\S+ ){3}(\S+)/)[2]);

// Drags the move handle's x arrow along +x with the mouse, as a person would.
async function dragMoveHandle() {
  await page.click('input[name="gizmo-mode"][value="translate"]');
  const { grip, further } = await page.evaluate(() => xelrmaPage.xHandlePoint());
  await page.mouse.move(grip[0], grip[1]);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(grip[0] + ((further[0] - grip[0]) * i) / 5, grip[1] + ((further[1] - grip[1]) * i) / 5);
  await page.mouse.up();
}

test('dragging the move handle moves the gizmo and maps again, as the held settings give natively', async () => {
  await setControls({ ...defaults, type: 'planar', fit: 'aspect' });
  const before = await pageCoords();
  const x0 = await placementX();
  await dragMoveHandle();
  assert.equal(await page.evaluate(() => xelrmaPage.message()), '');
  const held = await page.evaluate(() => Object.fromEntries(['fit', 'matrix', 'scale-s', 'scale-t', 'translate-s', 'translate-t']
    .map((n) => [n, document.querySelector(`[data-setting="${n}"]`).value])));
  assert.equal(held.fit, 'off', 'the drag holds the fitted placement');
  const moved = held.matrix.split(' ').map(Number);
  assert.ok(moved[3] > x0 + 0.05, `the gizmo moved along +x from ${x0}: ${held.matrix}`);
  assert.equal(await placementX(), moved[3]);
  const after = await pageCoords();
  assert.ok(!after.equals(before), 'the coordinates follow the gizmo');
  const { coords } = referenceCoords({ ...defaults, type: 'planar', ...held });
  assert.ok(after.equals(coords), `after the drag: ${firstDifference(after, coords)}`);
});

// The fixture with every position taken through p -> scale * p + shift (per axis); the normals
// stay, which the mapping types used here do not read.
function transformedFixture(name, scale, shift) {
  const bytes = Buffer.from(readFileSync(fixture));
  const start = bytes.indexOf('end_header\n') + 'end_header\n'.length;
  for (let v = 0; v < 266; ++v)
    for (let c = 0; c < 3; ++c)
      bytes.writeFloatLE(Math.fround(scale[c] * bytes.readFloatLE(start + 32 * v + 4 * c) + shift[c]), start + 32 * v + 4 * c);
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

test('a model opened after a drag is fitted, not mapped with the placement held on the one before', async () => {
  const settings = { ...defaults, type: 'planar', fit: 'aspect', 'scale-s': '2' };
  await setControls(settings);
  await dragMoveHandle();
  assert.equal(await page.$eval('#fit', (c) => c.value), 'off', 'the drag holds the placement');
  const second = transformedFixture('second.ply', [3, 2, 1], [7, -4, 0.5]);
  await openFile(second);
  assert.equal(await page.evaluate(() => xelrmaPage.message()), '');
  const held = await page.evaluate((names) => names.map((n) => {
    const control = document.querySelector(`[data-setting="${n}"]`);
    return control.type === 'checkbox' ? (control.checked ? '1' : '0') : control.value;
  }), Object.keys(settings));
  assert.deepEqual(held, Object.values(settings), 'the controls are back where they were before the drag');
  const got = await pageCoords();
  const { coords } = referenceCoords(settings, second);
  assert.ok(got.equals(coords), `the second model fitted: ${firstDifference(got, coords)}`);
  // Pressing Fit and opening a model holds and releases in the same way.
  await page.click('#fit-now');
  await openFile(fixture);
  assert.ok((await pageCoords()).equals(referenceCoords(settings).coords), 'the fixture fitted after a Fit on the second model');
});

test('a new model is framed on the width and the height of the view', async () => {
  // The model view is higher than it is wide (1400 x 800 minus the panel, split in two).
  const { width, height } = await page.$eval('#view3d', (v) => ({ width: v.clientWidth, height: v.clientHeight }));
  assert.ok(width < height, `${width} x ${height}`);
  // { model, its scale per axis }
  const rows = [['wide.ply', [12, 1, 1]], ['tall.ply', [1, 1, 12]], ['deep.ply', [1, 12, 1]], ['small.ply', [1e-3, 1e-3, 1e-3]]];
  for (const [name, scale] of rows) {
    await openFile(transformedFixture(name, scale, [0, 0, 0]));
    assert.equal(await page.evaluate(() => xelrmaPage.message()), '', name);
    const { x, y } = await page.evaluate(() => xelrmaPage.framing());
    assert.ok(x <= 1 && y <= 1, `${name}: the box reaches ${x}, ${y} of the view`);
    assert.ok(Math.max(x, y) > 0.85, `${name}: the box fills the view (${x}, ${y})`);
  }
  await openFile(fixture);
});

test('the operator object maps typed arrays as the native library does', async () => {
  // The fixture's positions and normals as the file holds them (8 floats per vertex).
  const bytes = readFileSync(fixture);
  const start = bytes.indexOf('end_header\n') + 'end_header\n'.length;
  const vertices = 266;
  const positions = Buffer.alloc(12 * vertices), normals = Buffer.alloc(12 * vertices);
  for (let v = 0; v < vertices; ++v) {
    bytes.copy(positions, 12 * v, start + 32 * v, start + 32 * v + 12);
    bytes.copy(normals, 12 * v, start + 32 * v + 12, start + 32 * v + 24);
  }
  // { type, the settings as the page names them, the same as operator calls }
  const rows = [
    [0, { type: 'planar', 'scale-s': '1.5', 'translate-s': '0.25', 'flip-s': '1' }, (op) => { op.setScaleS(1.5); op.setTranslationS(0.25); op.setFlipS(true); }],
    [3, { type: 'cubic', sides: 'vertex', 'scale-t': '-2', 'flip-t': '1' }, (op) => { op.setScaleT(-2); op.setFlipT(true); }],
    [5, { type: 'adaptive', 'adaptive-coeff': '16', size: '0.75' }, (op) => { op.setSize(0.75); op.setAdaptiveCoeff(16); }],
  ];
  for (const [type, settings, configure] of rows) {
    const got = Buffer.from(await page.evaluate((type, configure, p64, n64) => {
      const floats = (b64) => new Float32Array(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer);
      const op = new xelrmaPage.module.Operator(type);
      try {
        new Function('op', `(${configure})(op)`)(op);
        const out = xelrmaPage.mapVertices(op, floats(p64), floats(n64));
        return btoa(String.fromCharCode(...new Uint8Array(out.buffer)));
      } finally {
        op.delete();
      }
    }, type, configure.toString(), positions.toString('base64'), normals.toString('base64')), 'base64');
    // The native run with the fit off and no split: each output vertex copies its source vertex.
    const out = join(work, 'operator.bin');
    execFileSync(reference, [fixture, out, ...Object.entries({ ...settings, fit: 'off' }).map(([k, v]) => `${k}=${v}`)]);
    const ref = readFileSync(out);
    const n = ref.readUInt32LE(0);
    for (let k = 0; k < n; ++k) {
      const source = ref.readUInt32LE(8 + 8 * n + 4 * k);
      for (let c = 0; c < 2; ++c)
        assert.equal(got.readUInt32LE(12 * source + 4 * c), ref.readUInt32LE(8 + 8 * k + 4 * c), `${settings.type}: vertex ${source}, ${c ? 't' : 's'}`);
      assert.equal(got.readFloatLE(12 * source + 8), 0);
    }
  }
});

// Counts the pixels of the model view near each checker colour (by hue, so that light and shade do
// not matter), and returns them with the view's pixels.
async function checkerPixels() {
  return page.evaluate(() => {
    const source = document.querySelector('#view3d canvas');
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height;
    const g = canvas.getContext('2d');
    g.drawImage(source, 0, 0);
    const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let orange = 0, blue = 0;
    const hues = [];
    for (let i = 0; i < data.length; i += 4) {
      const [r, gr, b] = [data[i], data[i + 1], data[i + 2]];
      const max = Math.max(r, gr, b), min = Math.min(r, gr, b);
      if (max < 24 || (max - min) / max < 0.35) { hues.push(-1); continue; }
      let h = max === r ? ((gr - b) / (max - min)) % 6 : max === gr ? (b - r) / (max - min) + 2 : (r - gr) / (max - min) + 4;
      h = (h * 60 + 360) % 360;
      hues.push(Math.round(h));
      if (h >= 20 && h <= 45) ++orange;
      else if (h >= 205 && h <= 230) ++blue;
    }
    return { orange, blue, total: data.length / 4, hues };
  });
}

test('the checker shows both colours on the model and follows scale-s', async () => {
  await setControls({ ...defaults, type: 'cubic' });
  await page.select('#pattern', 'checker');
  await page.select('#colouring', 'texture');
  const before = await checkerPixels();
  if (process.env.XELRMA_SCREENSHOT) await page.screenshot({ path: process.env.XELRMA_SCREENSHOT });
  for (const colour of ['orange', 'blue']) assert.ok(before[colour] > 0.02 * before.total, `${colour}: ${before[colour]} of ${before.total} pixels`);
  await setControls({ 'scale-s': '0.25' });
  const after = await checkerPixels();
  for (const colour of ['orange', 'blue']) assert.ok(after[colour] > 0.02 * after.total, `${colour} after: ${after[colour]}`);
  let changed = 0;
  for (let i = 0; i < before.hues.length; ++i) if (before.hues[i] !== after.hues[i] && before.hues[i] >= 0) ++changed;
  assert.ok(changed > 0.02 * before.total, `only ${changed} pixels changed with scale-s`);
});

test('seams are highlighted where the texture is cut, and the distortion view colours the triangles', async () => {
  await setControls({ ...defaults, type: 'planar' });
  await page.select('#colouring', 'texture');
  assert.equal(await page.evaluate(() => xelrmaPage.seamCount(0)), 0, 'planar: one piece');
  await setControls({ type: 'spherical', 'fix-seams': 'off' });
  assert.equal(await page.evaluate(() => xelrmaPage.seamCount(0)), 0, 'spherical unfixed: the wrap triangles span the texture');
  await setControls({ 'fix-seams': 'on' });
  const wrap = await page.evaluate(() => xelrmaPage.seamCount(0));
  // The fixed wrap runs pole to pole near one meridian: about one edge per latitude band (12), not
  // a whole ring's worth.
  assert.ok(wrap >= 12 && wrap <= 24, `spherical: ${wrap} seam edges`);
  // Planar along z on a rounded body: the area ratio falls towards the silhouette, so the
  // colouring shows blue (below the median) and red (above) triangles apart from white ones.
  await setControls({ type: 'planar' });
  await page.select('#colouring', 'area');
  const colours = await page.evaluate(() => {
    const source = document.querySelector('#view3d canvas');
    const canvas = Object.assign(document.createElement('canvas'), { width: source.width, height: source.height });
    const g = canvas.getContext('2d');
    g.drawImage(source, 0, 0);
    const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let blue = 0, red = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 2] > 200 && d[i] < 150) ++blue;
      if (d[i] > 200 && d[i + 2] < 150 && d[i + 1] < 150) ++red;
    }
    return { blue, red };
  });
  await page.select('#colouring', 'texture');
  assert.ok(colours.blue > 500 && colours.red > 0, JSON.stringify(colours));
});

test('the distortion view has a legend of its colours, the layout tick labels where its values are', async () => {
  await setControls({ ...defaults, type: 'planar' });
  const legend = () => page.evaluate(() => {
    const element = document.getElementById('legend');
    return { hidden: element.hidden, marks: [...element.querySelectorAll('.marks span')].map((s) => s.textContent) };
  });
  await page.select('#colouring', 'texture');
  assert.equal((await legend()).hidden, true, 'no legend over the texture');
  await page.select('#colouring', 'area');
  assert.deepEqual(await legend(), { hidden: false, marks: ['\u2264 0.25', '0.5', '1', '2', '\u2265 4'] });
  await page.select('#colouring', 'angle');
  assert.deepEqual(await legend(), { hidden: false, marks: ['1', '1.5', '2', '\u2265 3'] });
  await page.select('#colouring', 'texture');
  // { settings, the last s label, the step between labels (null: any of 1, 2, 2.5, 5 times a power
  // of ten) }
  const rows = [[{}, '1', 0.25], [{ 'scale-s': '0.25' }, '4', 1], [{ 'scale-s': '0.25', 'scale-t': '0.02' }, null, null]];
  for (const [settings, last, step] of rows) {
    await setControls({ ...defaults, type: 'planar', ...settings });
    const { view, labels } = await page.evaluate(() => ({
      view: xelrmaPage.layoutView(),
      labels: [...document.querySelectorAll('#ticks span')].map((span) => {
        const box = span.getBoundingClientRect(), parent = span.parentElement.getBoundingClientRect();
        return { axis: span.dataset.axis, text: span.textContent, x: (box.left + box.right) / 2 - parent.left, y: (box.top + box.bottom) / 2 - parent.top };
      }),
    }));
    const s = labels.filter((l) => l.axis === 's'), t = labels.filter((l) => l.axis === 't');
    assert.ok(s.length >= 2 && t.length >= 2, JSON.stringify(labels));
    if (last) assert.equal(s[s.length - 1].text, last, JSON.stringify(settings));
    const found = Number(s[1].text) - Number(s[0].text);
    const nice = [1, 2, 2.5, 5].some((f) => Math.abs(found / (f * 10 ** Math.floor(Math.log10(found))) - 1) < 1e-9);
    assert.ok(step ? Math.abs(found - step) < 1e-9 : nice, `${JSON.stringify(settings)}: step ${found}`);
    for (const axis of [s, t])
      for (let k = 1; k < axis.length; ++k) assert.ok(Math.abs(Number(axis[k].text) - Number(axis[k - 1].text) - found) < 1e-9 * found, 'even steps');
    // Each label centred on its value's place in the view.
    for (const l of s) assert.ok(Math.abs(l.x - ((Number(l.text) - view.left) / (view.right - view.left)) * view.width) < 1, `s ${l.text} at ${l.x}`);
    for (const l of t) assert.ok(Math.abs(l.y - ((view.top - Number(l.text)) / (view.top - view.bottom)) * view.height) < 1, `t ${l.text} at ${l.y}`);
  }
});

// A unit cube's 12 triangles as binary STL (every facet's corners apart) and as OBJ text.
function cubeFiles() {
  const corners = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]];
  const faces = [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]];
  const stl = Buffer.alloc(84 + 50 * faces.length);
  stl.writeUInt32LE(faces.length, 80);
  faces.forEach((f, k) => f.forEach((v, c) => corners[v].forEach((x, i) => stl.writeFloatLE(x, 84 + 50 * k + 12 + 12 * c + 4 * i))));
  const obj = corners.map((p) => `v ${p.join(' ')}`).concat(faces.map((f) => `f ${f.map((v) => v + 1).join(' ')}`)).join('\n');
  return { stl, obj: Buffer.from(obj) };
}

test('OBJ, STL and GLB files open through the file input', async () => {
  // The axis named: auto would follow each file's up (z for the PLY fixture, y for the GLB).
  await setControls({ ...defaults, type: 'cubic', axis: 'z' });
  const kept = await pageCoords();
  const glb = Buffer.from(await page.evaluate(() => xelrmaPage.exportGlb()), 'base64');
  const { stl, obj } = cubeFiles();
  // { file, bytes, its triangles }
  const rows = [['cube.obj', obj, 12], ['cube.stl', stl, 12], ['blob-mapped.glb', glb, 528]];
  for (const [name, bytes, triangles] of rows) {
    const path = join(work, name);
    writeFileSync(path, bytes);
    await openFile(path);
    assert.equal(await page.evaluate(() => xelrmaPage.message()), '', name);
    assert.match(await page.evaluate(() => xelrmaPage.status()), new RegExp(`^${name.replace('.', '\\.')}: \\d+ vertices, ${triangles} triangles`), name);
  }
  // The exported mesh, mapped again with the same settings, gives the coordinates it carries.
  assert.ok((await pageCoords()).equals(kept), 'the GLB round trip');
  // An axis of auto follows the file's format: y for a GLB (and z for the PLY fixture).
  await setControls({ axis: 'y' });
  const yUp = await pageCoords();
  await setControls({ axis: 'auto' });
  assert.ok((await pageCoords()).equals(yUp), 'auto is y for a GLB');
  assert.ok(!yUp.equals(kept), 'y differs from z here');
  await openFile(fixture);
});

// A GLB split into a .gltf, its buffer in a file of its own and its pictures in files of their
// own; the .gltf names the buffer `bufferUri` and picture k `pictureUris[k]`.
function splitGlb(glb, bufferUri, pictureUris) {
  const jsonLength = glb.readUInt32LE(12);
  const json = JSON.parse(glb.subarray(20, 20 + jsonLength).toString('utf8'));
  const bin = glb.subarray(20 + jsonLength + 8, 20 + jsonLength + 8 + glb.readUInt32LE(20 + jsonLength));
  const pictures = json.images.map((image, k) => {
    const view = json.bufferViews[image.bufferView];
    const bytes = bin.subarray(view.byteOffset ?? 0, (view.byteOffset ?? 0) + view.byteLength);
    json.images[k] = { uri: pictureUris[k] };
    return bytes;
  });
  json.buffers[0].uri = bufferUri;
  return { gltf: Buffer.from(JSON.stringify(json)), bin, pictures };
}

test('a glTF with its buffer and pictures in files apart opens from the files chosen or dropped together', async () => {
  // The axis named: auto follows each file's up (z for the PLY fixture, y for glTF).
  await setControls({ ...defaults, type: 'cubic', axis: 'z' });
  const kept = await pageCoords();
  const glb = Buffer.from(await page.evaluate(() => xelrmaPage.exportGlb()), 'base64');
  // The buffer's name has a space (escaped in the URI), the picture sits in a folder of its own.
  const { gltf, bin, pictures } = splitGlb(glb, 'blob%20data.bin', ['textures/checker.png']);
  assert.equal(pictures.length, 1);
  const dir = mkdtempSync(join(work, 'gltf-'));
  const files = { 'blob.gltf': gltf, 'blob data.bin': bin, 'checker.png': pictures[0], 'other.obj': cubeFiles().obj };
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
  const at = (...names) => names.map((name) => join(dir, name));
  const chooseFiles = async (...names) => {
    const input = await page.$('#mesh-file');
    await input.uploadFile(...at(...names));
    await page.waitForFunction(() => !xelrmaPage.loading() && document.getElementById('progress').hidden, { timeout: 60000 });
  };
  const state = async () => page.evaluate(() => ({ message: xelrmaPage.message(), status: xelrmaPage.status() }));
  // The model with its files: mapped back to the coordinates it carries.
  await chooseFiles('blob.gltf', 'blob data.bin', 'checker.png');
  assert.equal((await state()).message, '');
  assert.match((await state()).status, /^blob\.gltf: \d+ vertices, 528 triangles/);
  assert.ok((await pageCoords()).equals(kept), 'the glTF of files apart maps as the GLB did');
  await openFile(fixture);
  const fixtureCoords = await pageCoords();
  // { files chosen, the message, whether the model opens }
  const rows = [
    [['blob.gltf'], /^blob\.gltf: its data 'blob%20data\.bin' is not among the files opened/, false],
    [['blob.gltf', 'checker.png'], /^blob\.gltf: its data 'blob%20data\.bin' is not among/, false],
    [['blob.gltf', 'blob data.bin'], /^blob\.gltf: its pictures 'textures\/checker\.png' are not among the files opened \(shown without them\)$/, true],
    [['blob.gltf', 'blob data.bin', 'other.obj'], /blob\.gltf, other\.obj: one model at a time/, false],
    [['blob data.bin', 'checker.png'], /no mesh file the page reads among them/, false],
  ];
  for (const [names, message, opens] of rows) {
    await chooseFiles(...names);
    const { message: shown, status } = await state();
    assert.match(shown, message, names.join(' + '));
    assert.match(status, opens ? /^blob\.gltf: / : /^blob\.ply: /, `${names.join(' + ')}: status`);
    if (!opens) assert.ok((await pageCoords()).equals(fixtureCoords), `${names.join(' + ')}: the previous mesh is kept`);
    await openFile(fixture);
  }
  // Dropped together on the views, as from a file manager.
  await page.evaluate(async (encoded) => {
    const transfer = new DataTransfer();
    for (const [name, b64] of Object.entries(encoded))
      transfer.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    document.getElementById('views').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, Object.fromEntries(['blob.gltf', 'blob data.bin', 'checker.png'].map((name) => [name, files[name].toString('base64')])));
  await page.waitForFunction(() => /^blob\.gltf: /.test(xelrmaPage.status()) && !xelrmaPage.loading(), { timeout: 60000 });
  assert.equal((await state()).message, '');
  assert.ok((await pageCoords()).equals(kept), 'dropped: the same coordinates');
  await openFile(fixture);
  // Its folder dropped as from a file manager (the browser's own drag of a folder): the picture is
  // found by its path, not by its name, which a broken picture at the top of the folder shares.
  const folder = join(dir, 'model');
  mkdirSync(join(folder, 'textures'), { recursive: true });
  writeFileSync(join(folder, 'blob.gltf'), gltf);
  writeFileSync(join(folder, 'blob data.bin'), bin);
  writeFileSync(join(folder, 'textures', 'checker.png'), pictures[0]);
  writeFileSync(join(folder, 'checker.png'), Buffer.from('not a picture'));
  const cdp = await page.createCDPSession();
  const box = await page.$eval('#view2d', (v) => { const r = v.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  const data = { items: [], files: [folder], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x: box[0], y: box[1], data });
  await page.waitForFunction(() => /^blob\.gltf: /.test(xelrmaPage.status()) && !xelrmaPage.loading(), { timeout: 60000 });
  assert.equal((await state()).message, '');
  assert.ok((await pageCoords()).equals(kept), 'the folder dropped: the same coordinates');
  await cdp.detach();
  await openFile(fixture);
});

test('a broken file shows one message naming it and keeps the previous mesh', async () => {
  await setControls({ ...defaults });
  const kept = await pageCoords();
  const good = readFileSync(fixture);
  const headerEnd = good.indexOf('end_header\n') + 'end_header\n'.length;
  const nan = Buffer.from(good);
  nan.writeFloatLE(NaN, headerEnd + 32 * 5);  // x of vertex 5
  const index = Buffer.from(good);
  index.writeInt32LE(9999, headerEnd + 32 * 266 + 1);  // the first corner of the first face
  // { file name, bytes, what the message must say }
  const rows = [
    ['cut.ply', good.subarray(0, headerEnd + 1000), /cut\.ply/],
    ['nan.ply', nan, /^mesh 'nan\.ply': .*vertex 5 .*finite/],
    ['index.ply', index, /^mesh 'index\.ply': .*9999/],
    ['empty.obj', Buffer.from('# nothing but a comment\n'), /empty\.obj: holds no triangle mesh/],
    ['garbage.glb', Buffer.from('not a glb at all'), /garbage\.glb: cannot be read/],
    ['model.fbx', Buffer.from('x'), /model\.fbx: not a mesh file/],
  ];
  for (const [name, bytes, message] of rows) {
    const path = join(work, name);
    writeFileSync(path, bytes);
    await openFile(path);
    const shown = await page.evaluate(() => xelrmaPage.message());
    assert.match(shown, message, name);
    assert.match(await page.evaluate(() => xelrmaPage.status()), /^blob\.ply: /, `${name}: status`);
    assert.ok((await pageCoords()).equals(kept), `${name}: the previous mesh's coordinates are kept`);
  }
  assert.deepEqual(pageErrors, []);
});

test('the exported GLB is clean under the glTF validator and carries the coordinates', async () => {
  await setControls({ ...defaults, type: 'spherical' });
  const glb = Buffer.from(await page.evaluate(() => xelrmaPage.exportGlb()), 'base64');
  const report = await validator.validateBytes(new Uint8Array(glb));
  const findings = report.issues;
  assert.equal(findings.numErrors, 0, JSON.stringify(findings.messages.slice(0, 5)));
  assert.equal(findings.numWarnings, 0, JSON.stringify(findings.messages.slice(0, 5)));
  assert.equal(report.info.totalVertexCount ?? report.info.totalVertexCount, await page.evaluate(() => xelrmaPage.vertexCount(0)));
});

test('every control is a row of the settings table, and the command names only what differs', async () => {
  const table = await page.evaluate(() => JSON.parse(xelrmaPage.settingsTable()));
  const controls = await page.$$eval('[data-setting]', (all) => all.map((c) => c.dataset.setting));
  assert.deepEqual(controls.sort(), table.filter((s) => !s.notOfferedBy.includes('page')).map((s) => s.name).sort());
  // Each control in its row's section, the type's and the mesh settings in the first.
  const sections = await page.$$eval('[data-setting]', (all) => all.map((c) => [c.dataset.setting, c.closest('[data-settings]').dataset.settings]));
  for (const [name, section] of sections) assert.equal(section, table.find((s) => s.name === name).section || 'mapping', name);
  await setControls(defaults);
  const plain = await page.evaluate(() => xelrmaPage.command());
  assert.doesNotMatch(plain, / --/, plain);
  await setControls({ 'scale-s': '2', 'fix-seams': 'off' });
  assert.match(await page.evaluate(() => xelrmaPage.command()), / --scale-s 2 --no-fix-seams$/);
  await setControls(defaults);
});

test('the copied command line, run through xelmap on the same file, gives the same coordinates', async (t) => {
  if (!xelmap) return t.skip('XELRMA_XELMAP is not set');
  await setControls({ ...defaults, type: 'cubic', 'scale-s': '1.5', rotation: '10' });
  await page.click('#fit-now');
  await page.click('#copy-command');
  const line = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(line, await page.evaluate(() => xelrmaPage.command()));
  assert.match(line, / --matrix '-?[0-9.e+-]+( -?[0-9.e+-]+){11}' /);
  const dir = mkdtempSync(join(work, 'xelmap-'));
  copyFileSync(fixture, join(dir, 'blob.ply'));
  execFileSync('bash', ['-c', line.replace(/^xelmap /, '"$XELMAP" ')], { cwd: dir, env: { ...process.env, XELMAP: xelmap } });
  const written = readPly(readFileSync(join(dir, 'blob-mapped.ply')));
  const positions = Buffer.from(await page.evaluate(() => xelrmaPage.positions(0)), 'base64');
  const coords = await pageCoords();
  const shown = [];
  for (let v = 0; v < coords.length / 8; ++v)
    shown.push([positions.readUInt32LE(12 * v), positions.readUInt32LE(12 * v + 4), positions.readUInt32LE(12 * v + 8),
      coords.readUInt32LE(8 * v), coords.readUInt32LE(8 * v + 4)].map((x) => x.toString(16)).join(' '));
  assert.equal(written.length, shown.length);
  assert.deepEqual([...written].sort(), [...shown].sort());
});

// The fixture's triangles as a binary STL: every facet's corners apart, with the facet's normal.
function fixtureAsStl() {
  const bytes = readFileSync(fixture);
  const start = bytes.indexOf('end_header\n') + 'end_header\n'.length;
  const corner = (v) => [0, 1, 2].map((c) => bytes.readFloatLE(start + 32 * v + 4 * c));
  const faces = 528;
  const stl = Buffer.alloc(84 + 50 * faces);
  stl.writeUInt32LE(faces, 80);
  for (let f = 0; f < faces; ++f) {
    const at = start + 32 * 266 + 13 * f + 1;
    const [a, b, c] = [0, 1, 2].map((k) => corner(bytes.readInt32LE(at + 4 * k)));
    const u = [0, 1, 2].map((i) => b[i] - a[i]), w = [0, 1, 2].map((i) => c[i] - a[i]);
    const n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
    const length = Math.hypot(...n) || 1;
    n.forEach((x, i) => stl.writeFloatLE(x / length, 84 + 50 * f + 4 * i));
    [a, b, c].forEach((p, k) => p.forEach((x, i) => stl.writeFloatLE(x, 84 + 50 * f + 12 + 12 * k + 4 * i)));
  }
  return stl;
}

test('for an STL the offered command writes a GLB, and xelmap gives the page\'s vertices and coordinates', async (t) => {
  if (!xelmap) return t.skip('XELRMA_XELMAP is not set');
  const dir = mkdtempSync(join(work, 'stl-'));
  writeFileSync(join(dir, 'blob.stl'), fixtureAsStl());
  await openFile(join(dir, 'blob.stl'));
  await setControls({ ...defaults, type: 'cylindrical', 'scale-t': '2' });
  assert.equal(await page.evaluate(() => xelrmaPage.message()), '');
  const line = await page.evaluate(() => xelrmaPage.command());
  assert.match(line, /^xelmap blob\.stl -o blob-mapped\.glb /);
  execFileSync('bash', ['-c', line.replace(/^xelmap /, '"$XELMAP" ')], { cwd: dir, env: { ...process.env, XELMAP: xelmap } });
  const written = readGlb(readFileSync(join(dir, 'blob-mapped.glb')));
  // The page welds the facets' corners by position (266 vertices) and maps the smooth surface.
  const shown = await page.evaluate(() => {
    const m = xelrmaPage.module, mapping = xelrmaPage.mapping;
    const n = mapping.vertexCount(0);
    const p = new Uint32Array(m.HEAPU32.buffer, mapping.positionsAt(0), 3 * n).slice();
    const st = new Uint32Array(m.HEAPU32.buffer, mapping.gltfTextureCoordsAt(0), 2 * n).slice();
    return Array.from({ length: n }, (_, v) => [p[3 * v], p[3 * v + 1], p[3 * v + 2], st[2 * v], st[2 * v + 1]].map((x) => x.toString(16)).join(' '));
  });
  assert.ok(shown.length > 266 && shown.length < 400, `${shown.length} vertices on the page`);
  assert.equal(written.length, shown.length, 'xelmap\'s vertices');
  assert.deepEqual([...written].sort(), [...shown].sort());
  await openFile(fixture);
});

// The vertices of every primitive of a GLB as "x y z s t" records of the floats' bits (t as glTF
// stores it).
function readGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  const bin = bytes.subarray(20 + jsonLength + 8);
  const floats = (accessor) => {
    const a = json.accessors[accessor], view = json.bufferViews[a.bufferView];
    const size = { VEC2: 2, VEC3: 3 }[a.type], stride = view.byteStride ?? 4 * size;
    return (v, c) => bin.readUInt32LE((view.byteOffset ?? 0) + (a.byteOffset ?? 0) + v * stride + 4 * c).toString(16);
  };
  const records = [];
  for (const mesh of json.meshes)
    for (const primitive of mesh.primitives) {
      const p = floats(primitive.attributes.POSITION), st = floats(primitive.attributes.TEXCOORD_0);
      for (let v = 0; v < json.accessors[primitive.attributes.POSITION].count; ++v)
        records.push([p(v, 0), p(v, 1), p(v, 2), st(v, 0), st(v, 1)].join(' '));
    }
  return records;
}

// The vertices of xelmap's binary PLY as "x y z s t" records of the floats' bits.
function readPly(bytes) {
  const end = bytes.indexOf('end_header\n') + 'end_header\n'.length;
  const header = bytes.subarray(0, end).toString('latin1').split('\n');
  const count = Number(header.find((l) => l.startsWith('element vertex')).split(' ')[2]);
  const properties = [];
  for (const l of header.slice(header.findIndex((h) => h.startsWith('element vertex')) + 1)) {
    if (!l.startsWith('property')) break;
    properties.push(l.split(' ')[2]);
  }
  const records = [];
  const stride = 4 * properties.length;
  for (let v = 0; v < count; ++v) {
    const at = (name) => bytes.readUInt32LE(end + v * stride + 4 * properties.indexOf(name)).toString(16);
    records.push(['x', 'y', 'z', 's', 't'].map(at).join(' '));
  }
  return records;
}

// Last, over everything the tests above did: loads, edits, drags, broken files, exports.
test('the console stays clean: no error, no warning, no failed request', () => {
  assert.deepEqual(consoleFindings, []);
  assert.deepEqual(pageErrors, []);
});
