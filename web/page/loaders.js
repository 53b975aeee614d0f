// Mesh files read with three.js's loaders into the arrays the module takes: per triangle mesh its
// positions, normals and UV pairs (when the file has them), its triangles and its world matrix.
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { PLYLoader } from 'three/examples/jsm/loaders/PLYLoader.js';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { LoadingManager } from 'three';

export const meshExtensions = ['obj', 'ply', 'stl', 'gltf', 'glb'];

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// Reads `file` with progress(fraction) calls; resolves to an ArrayBuffer.
export function readFile(file, progress) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (e) => { if (e.lengthComputable) progress(e.loaded / e.total); };
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(new Error(`${file.name}: cannot be read (${reader.error?.message ?? 'read error'})`));
    reader.readAsArrayBuffer(file);
  });
}

// A plain Float32Array of an attribute's values: the attribute's own array when it is one, else a
// copy (interleaved or integer-encoded attributes, as glTF allows).
function floats(attribute, itemSize) {
  if (!attribute || attribute.itemSize !== itemSize) return null;
  if (!attribute.isInterleavedBufferAttribute && attribute.array instanceof Float32Array && !attribute.normalized)
    return attribute.array.subarray(0, attribute.count * itemSize);
  const out = new Float32Array(attribute.count * itemSize);
  for (let i = 0; i < attribute.count; ++i)
    for (let c = 0; c < itemSize; ++c) out[i * itemSize + c] = attribute.getComponent(i, c);
  return out;
}

// Row-major 4x4 of a three.js matrix (whose elements are column-major).
function rowMajor(matrix) {
  const e = matrix.elements;
  return [e[0], e[4], e[8], e[12], e[1], e[5], e[9], e[13], e[2], e[6], e[10], e[14], e[3], e[7], e[11], e[15]];
}

function fromGeometry(name, geometry, world, keepNormals = true) {
  const positions = floats(geometry.getAttribute('position'), 3);
  if (!positions || positions.length === 0) return null;
  const index = geometry.index ? Uint32Array.from(geometry.index.array) : null;
  if (index ? index.length < 3 : positions.length < 9) return null;
  return {
    name,
    positions,
    normals: keepNormals ? floats(geometry.getAttribute('normal'), 3) : null,
    uvs: floats(geometry.getAttribute('uv'), 2),
    index,
    world,
  };
}

function fromObject(root, fileName) {
  root.updateMatrixWorld(true);
  const meshes = [];
  root.traverse((object) => {
    if (!object.isMesh || object.isPoints || object.isLine) return;
    const name = object.name || `${fileName} mesh ${meshes.length + 1}`;
    const mesh = fromGeometry(name, object.geometry, rowMajor(object.matrixWorld));
    if (mesh) meshes.push(mesh);
  });
  return meshes;
}

// The triangle meshes of a file's bytes. A glTF file's URIs are read through `urls` (a Map from
// URI to the URL to read instead), so that nothing is fetched from where the page came from.
// Throws an Error naming the file for a format that is not offered, a file the loader cannot
// parse, or a file without a triangle mesh.
export async function parseMeshFile(name, buffer, urls = new Map()) {
  const ext = extensionOf(name);
  let meshes;
  try {
    if (ext === 'ply') {
      const geometry = new PLYLoader().parse(buffer);
      meshes = [fromGeometry(name, geometry, null)].filter(Boolean);
    } else if (ext === 'stl') {
      // STL stores every facet's corners apart with the facet's normal: the corners are welded by
      // position in the module and given smooth normals there.
      const geometry = new STLLoader().parse(buffer);
      meshes = [fromGeometry(name, geometry, null, false)].filter(Boolean);
    } else if (ext === 'obj') {
      const group = new OBJLoader().parse(new TextDecoder().decode(buffer));
      meshes = fromObject(group, name);
    } else if (ext === 'gltf' || ext === 'glb') {
      const manager = new LoadingManager();
      manager.setURLModifier((url) => urls.get(url) ?? url);
      const gltf = await new Promise((resolve, reject) => new GLTFLoader(manager).parse(buffer, '', resolve, reject));
      meshes = fromObject(gltf.scene, name);
    } else {
      throw new Error(`${name}: not a mesh file the page reads (${meshExtensions.join(', ')})`);
    }
  } catch (error) {
    if (error instanceof Error && error.message.startsWith(`${name}:`)) throw error;
    throw new Error(`${name}: cannot be read as ${ext.toUpperCase()} (${error?.message ?? error})`);
  }
  if (meshes.length === 0) throw new Error(`${name}: holds no triangle mesh`);
  return meshes;
}

// The formats whose loaders need no document (all but glTF, whose textures are decoded by the
// page) are parsed in a worker; resolves like parseMeshFile.
export function parseMeshFileOffThread(name, buffer, urls) {
  const ext = extensionOf(name);
  if (ext === 'gltf' || ext === 'glb' || typeof Worker === 'undefined') return parseMeshFile(name, buffer, urls);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parse-worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => {
      worker.terminate();
      if (data.error) reject(new Error(data.error));
      else resolve(data.meshes);
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(`${name}: cannot be read (${event.message ?? 'the parser stopped'})`));
    };
    worker.postMessage({ name, buffer }, [buffer]);
  });
}
