// The glTF lane's checks of xelmap's outputs, with the Khronos validator:
//   node check-outputs.mjs validate FILE...        every file 0 errors
//   node check-outputs.mjs kept INPUT OUTPUT [local]
//       OUTPUT (xelmap's GLB of INPUT) is valid and keeps every node (by name, in place), animation,
//       skin, camera, morph target, texture transform and drawn triangle of INPUT; with `local`, its
//       GPU instancing too.
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const validator = require('gltf-validator');

async function validate(file) {
  const data = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(data, {
    uri: file,
    maxIssues: 100,
    externalResourceFunction: async (uri) =>
      new Uint8Array(fs.readFileSync(path.join(path.dirname(file), decodeURIComponent(uri)))),
  });
  const errors = report.issues.messages.filter((m) => m.severity === 0);
  for (const e of errors.slice(0, 10)) console.error(`${file}: ${e.code} at ${e.pointer}: ${e.message}`);
  return report.issues.numErrors;
}

function documentOf(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.subarray(0, 4).toString() === 'glTF') return JSON.parse(bytes.subarray(20, 20 + bytes.readUInt32LE(12)).toString());
  return JSON.parse(bytes.toString());
}

// The triangles the default scene draws: every placement counted, GPU instances too.
function drawnTriangles(doc) {
  const accessors = doc.accessors ?? [];
  const roots = doc.scenes?.[doc.scene ?? 0]?.nodes ?? [];
  let total = 0;
  const visit = (index) => {
    const node = doc.nodes[index];
    if (node.mesh !== undefined) {
      const instancing = node.extensions?.EXT_mesh_gpu_instancing?.attributes;
      const instances = instancing ? accessors[Object.values(instancing)[0]].count : 1;
      for (const prim of doc.meshes[node.mesh].primitives) {
        const count = prim.indices !== undefined ? accessors[prim.indices].count : accessors[prim.attributes.POSITION].count;
        const mode = prim.mode ?? 4;
        total += instances * (mode === 4 ? count / 3 : mode === 5 || mode === 6 ? Math.max(0, count - 2) : 0);
      }
    }
    for (const child of node.children ?? []) visit(child);
  };
  roots.forEach(visit);
  return total;
}

function countTransforms(json) {
  if (Array.isArray(json)) return json.reduce((n, item) => n + countTransforms(item), 0);
  if (json === null || typeof json !== 'object') return 0;
  let n = json.KHR_texture_transform !== undefined ? 1 : 0;
  for (const value of Object.values(json)) n += countTransforms(value);
  return n;
}

function kept(input, output, local) {
  const a = documentOf(input), b = documentOf(output);
  const problems = [];
  const same = (what, x, y) => {
    if (JSON.stringify(x) !== JSON.stringify(y)) problems.push(`${what} differ`);
  };
  (a.nodes ?? []).forEach((node, k) => {
    if (b.nodes?.[k]?.name !== node.name) problems.push(`node ${k} '${node.name}' is not in its place`);
  });
  if (local && (b.nodes ?? []).length !== (a.nodes ?? []).length) problems.push('nodes were added');
  same('animations', a.animations, b.animations);
  same('skins', a.skins, b.skins);
  same('cameras', a.cameras, b.cameras);
  same('lights', a.extensions?.KHR_lights_punctual, b.extensions?.KHR_lights_punctual);
  (a.meshes ?? []).forEach((mesh, m) =>
    mesh.primitives.forEach((prim, p) => {
      if ((prim.targets ?? []).length !== (b.meshes[m].primitives[p].targets ?? []).length)
        problems.push(`mesh ${m} primitive ${p} lost morph targets`);
    }));
  if (countTransforms(a.materials) !== countTransforms(b.materials)) problems.push('texture transforms were lost');
  if (drawnTriangles(a) !== drawnTriangles(b)) problems.push(`draws ${drawnTriangles(b)} triangles, not ${drawnTriangles(a)}`);
  const instanced = (doc) => (doc.nodes ?? []).filter((n) => n.extensions?.EXT_mesh_gpu_instancing).length;
  if (local && instanced(a) !== instanced(b)) problems.push('GPU instancing was lost');
  for (const p of problems) console.error(`${output}: ${p}`);
  return problems.length;
}

const [command, ...args] = process.argv.slice(2);
let failures = 0;
if (command === 'validate') {
  for (const file of args) failures += (await validate(file)) > 0 ? 1 : 0;
  console.log(`validated ${args.length} files: ${failures} with errors`);
} else if (command === 'kept') {
  failures += (await validate(args[1])) > 0 ? 1 : 0;
  failures += kept(args[0], args[1], args[2] === 'local');
  if (failures === 0) console.log(`${path.basename(args[1])}: valid, ${drawnTriangles(documentOf(args[1]))} triangles, everything kept`);
} else {
  console.error('usage: node check-outputs.mjs validate FILE... | kept INPUT OUTPUT [local]');
  process.exit(2);
}
process.exit(failures > 0 ? 1 : 0);
