// A benchmark scene: square tiles of a waved surface as a GLB, one mesh per tile or all in one.
// A GLB of `tiles` square tiles of 32 x 32 vertices on a gently waved surface, in a square
// arrangement: each tile a mesh of its own placed by its node (`apart`), or all of them one mesh
// with their positions in place (the same vertices and triangles).
export function tilesGlb(tiles, apart) {
  const n = 32, across = Math.ceil(Math.sqrt(tiles));
  const vertices = n * n, triangles = 2 * (n - 1) * (n - 1);
  const meshes = [];
  for (let k = 0; k < tiles; ++k) {
    const ox = (k % across) * 1.1, oy = Math.floor(k / across) * 1.1;
    const positions = new Float32Array(3 * vertices);
    for (let i = 0; i < n; ++i)
      for (let j = 0; j < n; ++j) {
        const x = j / (n - 1), y = i / (n - 1);
        const v = 3 * (i * n + j);
        positions[v] = apart ? x : ox + x;
        positions[v + 1] = apart ? y : oy + y;
        positions[v + 2] = 0.15 * Math.sin(2.3 * (ox + x)) * Math.cos(1.7 * (oy + y));
      }
    const index = new Uint32Array(3 * triangles);
    let t = 0;
    for (let i = 0; i + 1 < n; ++i)
      for (let j = 0; j + 1 < n; ++j) {
        const a = i * n + j;
        index.set([a, a + 1, a + n + 1, a, a + n + 1, a + n], t);
        t += 6;
      }
    meshes.push({ positions, index, offset: [ox, oy, 0] });
  }
  const parts = apart ? meshes : [{
    positions: Float32Array.from(meshes.flatMap((m) => [...m.positions])),
    index: Uint32Array.from(meshes.flatMap((m, k) => [...m.index].map((v) => v + k * vertices))),
    offset: [0, 0, 0],
  }];
  const json = { asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [] }], nodes: [], meshes: [], accessors: [], bufferViews: [], buffers: [] };
  const chunks = [];
  let length = 0;
  const view = (array, target) => {
    json.bufferViews.push({ buffer: 0, byteOffset: length, byteLength: array.byteLength, target });
    chunks.push(Buffer.from(array.buffer, array.byteOffset, array.byteLength));
    length += array.byteLength;
    return json.bufferViews.length - 1;
  };
  parts.forEach((part, k) => {
    const count = part.positions.length / 3;
    const min = [0, 1, 2].map((c) => part.positions.filter((_, i) => i % 3 === c).reduce((a, b) => Math.min(a, b)));
    const max = [0, 1, 2].map((c) => part.positions.filter((_, i) => i % 3 === c).reduce((a, b) => Math.max(a, b)));
    json.accessors.push({ bufferView: view(part.positions, 34962), componentType: 5126, count, type: 'VEC3', min, max });
    json.accessors.push({ bufferView: view(part.index, 34963), componentType: 5125, count: part.index.length, type: 'SCALAR' });
    json.meshes.push({ name: `tile ${k + 1}`, primitives: [{ attributes: { POSITION: 2 * k }, indices: 2 * k + 1 }] });
    json.nodes.push({ mesh: k, translation: part.offset });
    json.scenes[0].nodes.push(k);
  });
  const bin = Buffer.concat(chunks);
  json.buffers.push({ byteLength: bin.length });
  let text = Buffer.from(JSON.stringify(json));
  text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12), jsonHeader = Buffer.alloc(8), binHeader = Buffer.alloc(8);
  header.write('glTF', 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + text.length + 8 + bin.length, 8);
  jsonHeader.writeUInt32LE(text.length, 0);
  jsonHeader.write('JSON', 4);
  binHeader.writeUInt32LE(bin.length, 0);
  binHeader.write('BIN\0', 4);
  return Buffer.concat([header, jsonHeader, text, binHeader, bin]);
}
