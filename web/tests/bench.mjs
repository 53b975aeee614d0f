// The page's speed on a 100 000-vertex mesh: the benchmark page (bench.html) opened in headless
// Chromium re-maps and redraws the mesh after each scale-s change; prints the median, fastest and
// slowest times of the whole change (module call, copies into three.js, drawing both views, the
// GPU finished), of the module call alone, and until the next animation frame (the change shown). A measurement, not a test: it asserts no time.
// Usage: node tests/bench.mjs [grid side, default 317: 100 489 vertices] [runs, default 60]
//        [settings as a query, e.g. type=planar&fit=off]
//        node tests/bench.mjs --meshes N [runs] [settings]: a scene of N meshes (default 100) and
//        one mesh holding the same vertices and triangles (about 100 000 of each kind), measured
//        one after the other in the same browser, with the ratio of their medians.
//        node tests/bench.mjs --model FILE [runs] [settings]: a model file of one's own (OBJ, PLY,
//        STL, GLB).
// Each also times the first change after opening and a change of the type (planar and cubic in
// turn, seams hidden; ?types=a,b in the settings for others).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

import { serve } from '../tools/serve.mjs';
import { tilesGlb } from './tiles.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const site = process.env.XELRMA_SITE ?? join(here, '..', 'dist');
const args = process.argv.slice(2);
const sceneMode = args[0] === '--meshes';
if (sceneMode) args.shift();
const model = args[0] === '--model' ? (args.shift(), args.shift()) : null;
const meshCount = sceneMode ? Number(args.shift() ?? 100) : 1;
const side = sceneMode || model ? 0 : Number(args.shift() ?? 317);
const runs = Number(args.shift() ?? 60);
const settingsText = args.shift();
const settings = settingsText ? `&${settingsText}` : '';
const work = mkdtempSync(join(tmpdir(), 'xelrma-bench-'));

const files = {};
if (sceneMode) {
  for (const [name, apart] of [['bench-one.glb', false], ['bench-many.glb', true]]) {
    files[`/${name}`] = join(work, name);
    writeFileSync(files[`/${name}`], tilesGlb(meshCount, apart));
  }
} else if (model) {
  files[`/bench-model.${extname(model).slice(1).toLowerCase()}`] = model;
} else {
  files['/bench-mesh.ply'] = join(work, 'bench-mesh.ply');
  execFileSync('python3', [join(here, '..', '..', 'bench', 'make-big-ply.py'), files['/bench-mesh.ply'], String(side)]);
}

const server = await serve(site, 0, files);
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless=new', '--no-sandbox', '--use-gl=swiftshader', '--enable-unsafe-swiftshader'],
});
const ms = (x) => `${x.median.toFixed(2)} ms (min ${x.min.toFixed(2)}, max ${x.max.toFixed(2)})`;
async function measure(mesh) {
  const page = await browser.newPage();
  try {
    await page.setViewport({ width: 1400, height: 800 });
    await page.goto(`http://127.0.0.1:${server.address().port}/bench.html?mesh=${mesh}&runs=${runs}${settings}`);
    await page.waitForFunction(() => window.benchResult, { timeout: 280000, polling: 500 });
    const result = await page.evaluate(() => window.benchResult);
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await page.close();
  }
}
try {
  console.log(`${runs} runs, ${settingsText ?? 'default settings'}, ${cpus().length} cores, ${cpus()[0].model}`);
  const results = [];
  for (const mesh of sceneMode ? ['bench-one.glb', 'bench-many.glb'] : Object.keys(files).map((f) => f.slice(1))) {
    const result = await measure(mesh);
    results.push(result);
    console.log(`${mesh}: ${result.meshes} meshes, ${result.vertices} vertices, ${result.triangles} triangles`);
    for (const [name, r] of [['seams hidden', result.plain], ['seams shown', result.withSeams]])
      console.log(`  ${name}: change ${ms(r.total)}; module call ${ms(r.map)}; copies ${ms(r.copy)}; to the frame shown ${ms(r.frame)}`);
    const f = result.first;
    console.log(`  first change after opening: ${f.total.toFixed(1)} ms; module call ${f.map.toFixed(1)} ms; copies ${f.copy.toFixed(1)} ms; to the frame shown ${f.frame.toFixed(1)} ms`);
    const t = result.type;
    console.log(`  type change (${result.types.join(' and ')}, ${result.typeRuns}): change ${ms(t.total)}; module call ${ms(t.map)}; copies ${ms(t.copy)}; to the frame shown ${ms(t.frame)}`);
    console.log(`  views ${result.antialias ? '' : 'not '}antialiased`);
  }
  if (sceneMode)
    for (const name of ['plain', 'withSeams'])
      console.log(`${meshCount} meshes against one, ${name === 'plain' ? 'seams hidden' : 'seams shown'}: ${(results[1][name].total.median / results[0][name].total.median).toFixed(2)}x`);
  if (sceneMode)
    console.log(`${meshCount} meshes against one, type change: ${(results[1].type.total.median / results[0].type.total.median).toFixed(2)}x; first change: ${(results[1].first.total / results[0].first.total).toFixed(2)}x`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
