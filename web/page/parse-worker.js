// Parses a mesh file off the page's thread, so that a large file leaves the page responsive while
// it is read: posts back { meshes } (their arrays transferred) or { error }.
import { parseMeshFile } from './loaders.js';

self.onmessage = async ({ data: { name, buffer } }) => {
  try {
    const meshes = await parseMeshFile(name, buffer);
    const transfer = new Set();
    for (const mesh of meshes)
      for (const array of [mesh.positions, mesh.normals, mesh.uvs, mesh.index]) if (array) transfer.add(array.buffer);
    self.postMessage({ meshes }, [...transfer]);
  } catch (error) {
    self.postMessage({ error: error?.message ?? String(error) });
  }
};
