// Parses a mesh file off the page's thread, so that a large file leaves the page responsive while
// it is read: posts back { meshes } (their arrays transferred) or { error }.
import { BufferGeometry } from 'three';

import { parseMeshFile } from './loaders.js';

// The loaders measure the bounds of what they read, which the page never receives (only the arrays
// cross), and three.js logs an error for a position that is not a number before the module reports
// it with its vertex number: the worker measures nothing.
BufferGeometry.prototype.computeBoundingSphere = function computeNoBounds() {};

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
