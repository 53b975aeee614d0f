// A model among several files: the files a person opens together or drops as a folder, the one
// model among them, and the files a glTF model names (its buffers and pictures) found among them.
import { extensionOf, meshExtensions } from './loaders.js';

// The files of the file input, each with its path (the folder's when a folder was chosen).
export function filesOfInput(input) {
  return [...input.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
}

// The files of a drop, the files in dropped folders with their paths within them. The entries are
// taken at once: the drop's items are gone once its handler returns.
export function filesOfDrop(dataTransfer) {
  const entries = [...(dataTransfer.items ?? [])].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  const plain = [...dataTransfer.files].map((file) => ({ path: file.name, file }));
  if (entries.length === 0) return Promise.resolve(plain);
  const found = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      found.push({ path: entry.fullPath.replace(/^\/+/, ''), file });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      // A folder's entries come in batches until an empty one.
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        for (const child of batch) await walk(child);
      }
    }
  };
  return (async () => {
    for (const entry of entries) await walk(entry);
    return found;
  })();
}

// The one model among `files` ([{ path, file }]). Throws an Error naming them when there is none or
// more than one.
export function chooseModel(files) {
  const models = files.filter(({ file }) => meshExtensions.includes(extensionOf(file.name)));
  if (models.length === 1) return models[0];
  // One file alone is read as what it says it is (the reader names what is wrong with it).
  if (files.length === 1) return files[0];
  if (files.length === 0) throw new Error('no file was given');
  const names = (list) => list.slice(0, 6).map(({ path }) => path).join(', ') + (list.length > 6 ? ', …' : '');
  if (models.length === 0)
    throw new Error(`${names(files)}: no mesh file the page reads among them (${meshExtensions.join(', ')})`);
  throw new Error(`${names(models)}: one model at a time, please (open it with the files it uses, or drop its folder)`);
}

// The glTF JSON of a .gltf or .glb file's bytes, or null when it cannot be read as one (the loader
// then says what is wrong).
function gltfJson(name, buffer) {
  try {
    if (extensionOf(name) === 'gltf') return JSON.parse(new TextDecoder().decode(buffer));
    const view = new DataView(buffer);
    if (buffer.byteLength < 20 || view.getUint32(0, true) !== 0x46546c67 || view.getUint32(16, true) !== 0x4e4f534a) return null;
    return JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 20, view.getUint32(12, true))));
  } catch {
    return null;
  }
}

// The path `uri` names relative to the folder of `base`: percent escapes decoded, '.' and '..'
// resolved; null for a URI of a scheme of its own (http:, file:, …).
function pathOf(uri, base) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(uri)) return null;
  let decoded = uri;
  try { decoded = decodeURIComponent(uri); } catch { /* a stray '%' stands for itself */ }
  const parts = base.split('/').slice(0, -1);
  for (const part of decoded.split(/[\\/]/)) {
    if (part === '..') parts.pop();
    else if (part !== '.' && part !== '') parts.push(part);
  }
  return parts.join('/');
}

// A picture that stands in for one that is missing: one transparent pixel.
const blankPicture = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

// The files a glTF model at `model` ({ path, file }, its bytes `buffer`) names by URI, found among
// `files`: by their path relative to the model's folder, else by their name alone when one file has
// it. Returns { urls: a Map from each URI to an object URL of its file, missingPictures: the URIs of
// the pictures not found (drawn blank), release(): frees the object URLs }. Throws an Error naming
// the model and every buffer that is not among the files (the geometry cannot be read without it).
export function gltfResources(model, buffer, files) {
  const json = gltfJson(model.file.name, buffer);
  const urls = new Map(), missingBuffers = [], missingPictures = [];
  if (!json) return { urls, missingPictures, release() {} };
  const byPath = new Map(files.map((f) => [f.path, f.file]));
  const byName = new Map();
  for (const f of files) {
    const name = f.path.split('/').pop();
    byName.set(name, byName.has(name) ? null : f.file);
  }
  const find = (uri) => {
    const path = pathOf(uri, model.path);
    if (path === null) return null;
    return byPath.get(path) ?? byName.get(path.split('/').pop()) ?? null;
  };
  const named = [
    ...(Array.isArray(json.buffers) ? json.buffers : []).map((b) => [b?.uri, missingBuffers]),
    ...(Array.isArray(json.images) ? json.images : []).map((i) => [i?.uri, missingPictures]),
  ];
  for (const [uri, missing] of named) {
    if (typeof uri !== 'string' || uri.startsWith('data:') || urls.has(uri)) continue;
    const file = find(uri);
    if (file) urls.set(uri, URL.createObjectURL(file));
    else if (!missing.includes(uri)) missing.push(uri);
  }
  const release = () => { for (const url of urls.values()) if (url.startsWith('blob:')) URL.revokeObjectURL(url); };
  if (missingBuffers.length > 0) {
    release();
    const list = missingBuffers.map((uri) => `'${uri}'`).join(', ');
    throw new Error(`${model.file.name}: its data ${list} ${missingBuffers.length > 1 ? 'are' : 'is'} not among the files opened (open the model together with the files it uses, or drop its folder)`);
  }
  for (const uri of missingPictures) urls.set(uri, blankPicture);
  return { urls, missingPictures, release };
}
