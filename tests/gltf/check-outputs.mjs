// The glTF lane's checks of xelmap's outputs, with the Khronos validator:
//   node check-outputs.mjs validate FILE...        every file 0 errors
//   node check-outputs.mjs kept INPUT OUTPUT [local]
//       OUTPUT (xelmap's GLB of INPUT) is valid and keeps every node (by name, in place), animation,
//       skin, camera, morph target, texture transform and drawn triangle of INPUT; with `local`, its
//       GPU instancing too.
//   node check-outputs.mjs tangents FILE...
//       every primitive's TANGENT (each file has some) against `gltf-transform tangents` run on the
//       same triangles unwelded: on every corner of a triangle whose (s, t) area is above 1e-6 of
//       the primitive's largest, within 1e-3 rad and of the same handedness; on every other corner, a
//       tangent across the normal; on all, a unit tangent with w = +1 or -1.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';
import {Document, NodeIO} from '@gltf-transform/core';
import {ALL_EXTENSIONS} from '@gltf-transform/extensions';

const require = createRequire(import.meta.url);
const validator = require('gltf-validator');
const here = path.dirname(fileURLToPath(import.meta.url));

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

// Each corner's elements of `accessor` (decoded: normalized integers as glTF scales them).
function cornerValues(accessor, corners) {
  const size = accessor.getElementSize(), element = new Array(size);
  const out = new Float32Array(size * corners.length);
  corners.forEach((v, c) => out.set(accessor.getElement(v, element), size * c));
  return out;
}

// The channel a primitive's tangents serve: its normal map's, else its clear coat's normal map's.
function tangentChannel(prim) {
  const material = prim.getMaterial();
  if (!material) return 0;
  if (material.getNormalTexture()) return material.getNormalTextureInfo().getTexCoord();
  const coat = material.getExtension('KHR_materials_clearcoat');
  return coat?.getClearcoatNormalTexture() ? coat.getClearcoatNormalTextureInfo().getTexCoord() : 0;
}

async function tangents(files) {
  const io = new NodeIO().registerExtensions(ALL_EXTENSIONS);
  const judge = new Document();
  const buffer = judge.createBuffer();
  const scene = judge.createScene();
  const cases = [];
  const problems = [];
  for (const file of files) {
    let found = 0;
    for (const mesh of (await io.read(file)).getRoot().listMeshes())
      mesh.listPrimitives().forEach((prim, p) => {
        if (!prim.getAttribute('TANGENT') || prim.getMode() !== 4) return;
        const count = prim.getAttribute('POSITION').getCount();
        const corners = prim.getIndices() ? Array.from(prim.getIndices().getArray()) : Array.from({length: count}, (_, k) => k);
        const texcoord = prim.getAttribute(`TEXCOORD_${tangentChannel(prim)}`);
        const c = {name: `${path.basename(file)} mesh '${mesh.getName()}' primitive ${p}`, corners: corners.length,
          positions: cornerValues(prim.getAttribute('POSITION'), corners),
          normals: cornerValues(prim.getAttribute('NORMAL'), corners),
          uvs: cornerValues(texcoord, corners), ours: cornerValues(prim.getAttribute('TANGENT'), corners)};
        const accessor = (type, array) => judge.createAccessor().setType(type).setArray(array).setBuffer(buffer);
        c.judged = judge.createPrimitive().setAttribute('POSITION', accessor('VEC3', c.positions))
          .setAttribute('NORMAL', accessor('VEC3', c.normals)).setAttribute('TEXCOORD_0', accessor('VEC2', c.uvs));
        scene.addChild(judge.createNode().setMesh(judge.createMesh(c.name).addPrimitive(c.judged)));
        cases.push(c);
        ++found;
      });
    if (found === 0) problems.push(`${file}: no primitive has tangents`);
  }
  // One run of the judge over every primitive, each its own mesh, unwelded.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'xelrma-gltf-tangents-'));
  let judged;
  try {
    await io.write(path.join(work, 'before.glb'), judge);
    execFileSync(path.join(here, 'node_modules', '.bin', 'gltf-transform'),
      ['tangents', path.join(work, 'before.glb'), path.join(work, 'after.glb')], {stdio: ['ignore', 'ignore', 'inherit']});
    judged = (await io.read(path.join(work, 'after.glb'))).getRoot().listMeshes();
  } finally {
    fs.rmSync(work, {recursive: true, force: true});
  }
  let compared = 0, worst = 0, total = 0;
  cases.forEach((c, k) => {
    const bad = (text) => problems.length < 20 && problems.push(`${c.name}: ${text}`);
    const prim = judged[k].listPrimitives()[0];
    // The judge welds its output again: its indices lead back to the corners, each where it was.
    const indices = prim.getIndices() ? prim.getIndices().getArray() : null;
    if ((indices ? indices.length : prim.getAttribute('POSITION').getCount()) !== c.corners) return bad('the judge returned another number of corners');
    const theirs = cornerValues(prim.getAttribute('TANGENT'), indices ? Array.from(indices) : Array.from({length: c.corners}, (_, i) => i));
    const placed = cornerValues(prim.getAttribute('POSITION'), indices ? Array.from(indices) : Array.from({length: c.corners}, (_, i) => i));
    if (placed.some((x, i) => x !== c.positions[i])) return bad('the judge moved a corner');
    const area = new Float64Array(c.corners / 3);
    for (let f = 0; f < area.length; ++f) {
      const u = (i, k) => c.uvs[2 * (3 * f + i) + k];
      area[f] = Math.abs((u(1, 0) - u(0, 0)) * (u(2, 1) - u(0, 1)) - (u(1, 1) - u(0, 1)) * (u(2, 0) - u(0, 0)));
    }
    const largest = area.reduce((a, b) => Math.max(a, b), 0);
    total += c.corners;
    for (let i = 0; i < c.corners; ++i) {
      const t = c.ours.subarray(4 * i, 4 * i + 4), n = c.normals.subarray(3 * i, 3 * i + 3);
      const length = Math.hypot(t[0], t[1], t[2]);
      if (!(Math.abs(length - 1) < 1e-5 && Math.abs(t[3]) === 1)) {
        bad(`corner ${i}: tangent ${Array.from(t)} is not a unit vector with w = +1 or -1`);
        continue;
      }
      if (!(area[Math.floor(i / 3)] > 1e-6 * largest)) {
        // The method removes the normal's part as if the normal were of unit length: a quantized
        // normal a little longer or shorter leaves the tangent that much off the plane across it.
        const square = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        const across = Math.abs(t[0] * n[0] + t[1] * n[1] + t[2] * n[2]) / Math.sqrt(square);
        if (!(across < 1e-5 + Math.abs(1 - square))) bad(`corner ${i}: tangent ${Array.from(t)} is not across the normal`);
        continue;
      }
      const u = theirs.subarray(4 * i, 4 * i + 4);
      const cosine = (t[0] * u[0] + t[1] * u[1] + t[2] * u[2]) / (length * Math.hypot(u[0], u[1], u[2]));
      const angle = Math.acos(Math.min(1, Math.max(-1, cosine)));
      ++compared;
      worst = Math.max(worst, angle);
      if (!(angle <= 1e-3) || t[3] !== u[3]) bad(`corner ${i}: ours ${Array.from(t)}, the judge's ${Array.from(u)}`);
    }
  });
  for (const p of problems) console.error(p);
  console.log(`tangents of ${cases.length} primitives in ${files.length} files: ${compared} of ${total} corners compared, worst ` +
    `angle ${worst.toExponential(2)} rad, ${problems.length} problems`);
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
} else if (command === 'tangents') {
  failures += await tangents(args);
} else {
  console.error('usage: node check-outputs.mjs validate FILE... | kept INPUT OUTPUT [local] | tangents FILE...');
  process.exit(2);
}
process.exit(failures > 0 ? 1 : 0);
