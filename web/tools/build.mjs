// Builds the static site into dist/ (or the folder given with --out): the page's script bundled
// with three.js by esbuild, the HTML and CSS, and the WebAssembly module from an emscripten build
// folder (--wasm-dir, default ../build-wasm/web), whose .js is bundled and whose .wasm sits beside.
import { build } from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(dirname(fileURLToPath(import.meta.url)));
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? resolve(process.argv[i + 1]) : fallback;
};
const out = option('--out', join(here, 'dist'));
const wasmDir = option('--wasm-dir', join(here, '..', 'build-wasm', 'web'));
const glue = join(wasmDir, 'xelrma_web.js');
for (const file of [glue, join(wasmDir, 'xelrma_web.wasm')])
  if (!existsSync(file)) {
    console.error(`build: ${file} is missing; build the module first (emcmake cmake ... -DXELRMA_BUILD_WEB=ON)`);
    process.exit(1);
  }

mkdirSync(out, { recursive: true });
const wasmModule = {
  name: 'xelrma-wasm',
  setup(b) {
    b.onResolve({ filter: /^xelrma-wasm$/ }, () => ({ path: glue }));
  },
};
await build({
  entryPoints: {
    app: join(here, 'page', 'app.js'),
    bench: join(here, 'page', 'bench.js'),
    'parse-worker': join(here, 'page', 'parse-worker.js'),
  },
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  sourcemap: true,
  outdir: out,
  plugins: [wasmModule],
  // The emscripten glue names Node modules on paths that the web build never takes.
  external: ['fs', 'path', 'crypto', 'module', 'url'],
  logLevel: 'warning',
});
for (const file of ['index.html', 'style.css']) copyFileSync(join(here, 'page', file), join(out, file));
// The benchmark page is the page itself with the benchmark script after it.
const page = readFileSync(join(here, 'page', 'index.html'), 'utf8');
writeFileSync(join(out, 'bench.html'), page.replace('</body>', '<script type="module" src="bench.js"></script>\n</body>'));
copyFileSync(join(wasmDir, 'xelrma_web.wasm'), join(out, 'xelrma_web.wasm'));
console.log(`build: site in ${out}`);
