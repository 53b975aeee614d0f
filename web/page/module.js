// The WebAssembly module as the page uses it: scenes copied into the module's memory once, mapped
// there on every change, and the results viewed as typed arrays over that memory. Every array
// crosses in one copy; no per-vertex work happens in JavaScript.
import createXelRma from 'xelrma-wasm';

export async function loadModule() {
  return createXelRma();
}

// Typed-array views of the module's memory; taken fresh on every call, because the memory may grow
// (and its buffer change) whenever the module allocates.
function f32(m, offset, count) { return new Float32Array(m.HEAPF32.buffer, offset, count); }
function u32(m, offset, count) { return new Uint32Array(m.HEAPU32.buffer, offset, count); }

// A scene of the module built from meshes given as arrays: [{ name, positions, normals, uvs,
// index, world }] (world: row-major 4x4, 16 numbers; index null for corners stored apart, which are
// welded in the module). `format`, the file's extension, gives the up axis that an axis of auto
// follows (the library's rule: y for glTF, COLLADA and OBJ, z for the rest). Throws an Error with a
// message for a mesh that cannot be taken.
export function makeScene(m, meshes, format = '') {
  const scene = new m.Scene();
  try {
    scene.setFormat(format);
    for (const mesh of meshes) {
      const vertexCount = mesh.positions.length / 3;
      const index = mesh.index ?? null;
      const triangleCount = index ? Math.floor(index.length / 3) : 0;
      const k = scene.addMesh(mesh.name, vertexCount, triangleCount, !!mesh.normals, !!mesh.uvs);
      f32(m, scene.positionsAt(k), 3 * vertexCount).set(mesh.positions);
      if (mesh.normals) f32(m, scene.normalsAt(k), 3 * vertexCount).set(mesh.normals);
      if (mesh.uvs) f32(m, scene.uvsAt(k), 2 * vertexCount).set(mesh.uvs);
      if (index) u32(m, scene.trianglesAt(k), 3 * triangleCount).set(index.subarray(0, 3 * triangleCount));
      if (mesh.world) scene.setWorld(k, Array.from(mesh.world));
      if (!index) scene.weld(k);
    }
  } catch (error) {
    scene.delete();
    throw error;
  }
  return scene;
}

export function sampleScene(m) {
  const scene = new m.Scene();
  scene.addSampleTorus();
  return scene;
}

// The operator's vertex call on typed arrays: copies positions (3 floats per vertex), normals (3
// per vertex, one for all, or none) and UV pairs (2 per vertex or none) into the module's memory,
// maps them and returns the (s, t, 0) of every vertex as a new Float32Array.
export function mapVertices(m, operator, positions, normals = null, uvs = null) {
  const n = Math.floor(positions.length / 3);
  const nNormals = normals ? Math.floor(normals.length / 3) : 0;
  const nUVs = uvs ? Math.floor(uvs.length / 2) : 0;
  const bytes = 4 * (3 * n + 3 * nNormals + 2 * nUVs + 3 * n);
  const base = m._malloc(Math.max(bytes, 4));
  if (!base) throw new Error(`mapVertices: ${bytes} bytes cannot be had`);
  try {
    const at = { positions: base, normals: base + 12 * n, uvs: base + 12 * (n + nNormals) };
    const out = at.uvs + 8 * nUVs;
    f32(m, at.positions, 3 * n).set(positions.subarray(0, 3 * n));
    if (nNormals) f32(m, at.normals, 3 * nNormals).set(normals.subarray(0, 3 * nNormals));
    if (nUVs) f32(m, at.uvs, 2 * nUVs).set(uvs.subarray(0, 2 * nUVs));
    operator.mapVerticesAt(at.positions, n, nNormals ? at.normals : 0, nNormals, nUVs ? at.uvs : 0, nUVs, out);
    return f32(m, out, 3 * n).slice();
  } finally {
    m._free(base);
  }
}

// The arrays of mesh k of the last mapping result, copied out of the module's memory.
export function resultArrays(m, mapping, k) {
  const n = mapping.vertexCount(k), t = mapping.triangleCount(k);
  return {
    positions: f32(m, mapping.positionsAt(k), 3 * n).slice(),
    normals: f32(m, mapping.normalsAt(k), 3 * n).slice(),
    textureCoords: f32(m, mapping.textureCoordsAt(k), 2 * n).slice(),
    triangles: u32(m, mapping.trianglesAt(k), 3 * t).slice(),
  };
}

// Copies of module arrays into existing typed arrays (three.js attributes), or fresh copies.
export function copyF32(m, offset, count, into) {
  const view = f32(m, offset, count);
  if (into && into.length === count) { into.set(view); return into; }
  return view.slice();
}
export function copyU32(m, offset, count, into) {
  const view = u32(m, offset, count);
  if (into && into.length === count) { into.set(view); return into; }
  return view.slice();
}

// The raw bytes of the texture coordinates of mesh k, base64: what the tests read back (a JSON
// array of numbers would lose -0 and NaN).
export function textureCoordsBase64(m, mapping, k) {
  return bytesBase64(new Uint8Array(m.HEAPU8.buffer, mapping.textureCoordsAt(k), 8 * mapping.vertexCount(k)));
}
export function positionsBase64(m, mapping, k) {
  return bytesBase64(new Uint8Array(m.HEAPU8.buffer, mapping.positionsAt(k), 12 * mapping.vertexCount(k)));
}
function bytesBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
