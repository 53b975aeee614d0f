// The page's speed on a 100 000-vertex mesh: the benchmark page (bench.html) opened in headless
// Chromium re-maps and redraws the mesh after each scale-s change; prints the median, fastest and
// slowest times of the whole change (module call, copies into three.js, drawing both views, the
// GPU finished) and of the module call alone. A measurement, not a test: it asserts no time.
// Usage: node tests/bench.mjs [grid side, default 317: 100 489 vertices] [runs, default 60]
//        [settings as a query, e.g. type=planar&fit=off]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

import { serve } from '../tools/serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const site = process.env.XELRMA_SITE ?? join(here, '..', 'dist');
const side = Number(process.argv[2] ?? 317);
const runs = Number(process.argv[3] ?? 60);
const settings = process.argv[4] ? `&${process.argv[4]}` : '';
const work = mkdtempSync(join(tmpdir(), 'xelrma-bench-'));
const mesh = join(work, 'bench-mesh.ply');
execFileSync('python3', [join(here, '..', '..', 'bench', 'make-big-ply.py'), mesh, String(side)]);

const server = await serve(site, 0, { '/bench-mesh.ply': mesh });
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless=new', '--no-sandbox', '--use-gl=swiftshader', '--enable-unsafe-swiftshader'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 800 });
  await page.goto(`http://127.0.0.1:${server.address().port}/bench.html?runs=${runs}${settings}`);
  await page.waitForFunction(() => window.benchResult, { timeout: 280000, polling: 500 });
  const result = await page.evaluate(() => window.benchResult);
  if (result.error) throw new Error(result.error);
  const ms = (x) => `${x.median.toFixed(2)} ms (min ${x.min.toFixed(2)}, max ${x.max.toFixed(2)})`;
  console.log(`${result.vertices} vertices, ${result.runs} runs, ${process.argv[4] ?? 'default settings'}, ${cpus().length} cores, ${cpus()[0].model}`);
  for (const [name, r] of [['seams hidden', result.plain], ['seams shown', result.withSeams]])
    console.log(`${name}: change ${ms(r.total)}; module call ${ms(r.map)}; copies ${ms(r.copy)}`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
