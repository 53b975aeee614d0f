// Writes the glTF fixtures of the glTF lane into the folder given (default: fixtures/ here), with
// the npm glTF optimiser: a skinned and animated tube, a morphing box with its weights animated (sparse position deltas),
// a GPU-instanced box, a textured tube whose material has a normal map and a texture transform,
// a strip without indices, their quantized and meshopt-compressed copies, and a file
// requiring an extension nothing decodes (which must be refused).
//   node make-fixtures.mjs [FOLDER]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {execFileSync} from 'node:child_process';
import {fileURLToPath} from 'node:url';
import {Document, NodeIO} from '@gltf-transform/core';
import {EXTMeshGPUInstancing, KHRTextureTransform, ALL_EXTENSIONS} from '@gltf-transform/extensions';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, 'fixtures'));
fs.mkdirSync(out, {recursive: true});
const io = new NodeIO().registerExtensions(ALL_EXTENSIONS);

// A tube around the y axis: `segments` columns, `rings` + 1 rows, the seam duplicated.
function tube(segments, rings) {
  const positions = [], normals = [], uvs = [], indices = [];
  for (let r = 0; r <= rings; ++r)
    for (let s = 0; s <= segments; ++s) {
      const a = (2 * Math.PI * s) / segments;
      positions.push(Math.cos(a), r / rings * 2 - 1, Math.sin(a));
      normals.push(Math.cos(a), 0, Math.sin(a));
      uvs.push(s / segments, r / rings);
    }
  for (let r = 0; r < rings; ++r)
    for (let s = 0; s < segments; ++s) {
      const a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
      indices.push(a, c, b, b, c, d);
    }
  return {positions, normals, uvs, indices, count: positions.length / 3};
}

// A box of 24 vertices, each face its own four.
function box() {
  const positions = [], normals = [], uvs = [], indices = [];
  const axes = [[0, 1, 2], [1, 2, 0], [2, 0, 1]];
  for (const [u, v, w] of axes)
    for (const sign of [1, -1]) {
      const base = positions.length / 3;
      for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
        const p = [0, 0, 0], n = [0, 0, 0];
        p[u] = a * sign, p[v] = b, p[w] = sign, n[w] = sign;
        positions.push(...p), normals.push(...n), uvs.push((a + 1) / 2, (b + 1) / 2);
      }
      indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
    }
  return {positions, normals, uvs, indices, count: 24};
}

function accessor(doc, buffer, type, array) {
  return doc.createAccessor().setType(type).setArray(array).setBuffer(buffer);
}

function primitive(doc, buffer, shape, extra = {}) {
  const prim = doc.createPrimitive()
    .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', new Float32Array(shape.positions)))
    .setAttribute('NORMAL', accessor(doc, buffer, 'VEC3', new Float32Array(shape.normals)))
    .setAttribute('TEXCOORD_0', accessor(doc, buffer, 'VEC2', new Float32Array(shape.uvs)))
    .setIndices(accessor(doc, buffer, 'SCALAR', new Uint16Array(shape.indices)));
  for (const [name, [type, array]] of Object.entries(extra))
    prim.setAttribute(name, accessor(doc, buffer, type, array));
  return prim;
}

// A PNG of w x h RGB pixels made by `pixel(x, y)`.
function png(w, h, pixel) {
  const crcTable = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const length = Buffer.alloc(4), sum = Buffer.alloc(4);
    length.writeUInt32BE(data.length), sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0), header.writeUInt32BE(h, 4), header[8] = 8, header[9] = 2;
  const rows = [];
  for (let y = 0; y < h; ++y) {
    rows.push(0);
    for (let x = 0; x < w; ++x) rows.push(...pixel(x, y));
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
}

async function skinned() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const shape = tube(12, 4);
  const joints = new Uint8Array(shape.count * 4), weights = new Float32Array(shape.count * 4);
  const colors = new Uint8Array(shape.count * 4);
  for (let v = 0; v < shape.count; ++v) {
    const t = (shape.positions[3 * v + 1] + 1) / 2;
    joints.set([0, 1, 0, 0], 4 * v), weights.set([1 - t, t, 0, 0], 4 * v);
    colors.set([v * 5 % 256, 255 - v % 256, 128, 255], 4 * v);
  }
  const prim = primitive(doc, buffer, shape, {JOINTS_0: ['VEC4', joints], WEIGHTS_0: ['VEC4', weights],
    COLOR_0: ['VEC4', colors], TEXCOORD_1: ['VEC2', new Float32Array(shape.uvs.map((x) => x * 4))]});
  prim.getAttribute('COLOR_0').setNormalized(true);
  prim.setMaterial(doc.createMaterial('rubber').setBaseColorFactor([0.8, 0.2, 0.2, 1]).setExtras({grip: 3}));
  const mesh = doc.createMesh('tube').addPrimitive(prim);
  const root = doc.createNode('root joint').setTranslation([0, -1, 0]);
  const tip = doc.createNode('tip joint').setTranslation([0, 2, 0]);
  root.addChild(tip);
  const ibm = accessor(doc, buffer, 'MAT4', new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1,
    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1]));
  const skin = doc.createSkin('bones').addJoint(root).addJoint(tip).setInverseBindMatrices(ibm);
  const body = doc.createNode('body').setMesh(mesh).setSkin(skin).setTranslation([4, 0, 0]);
  const times = accessor(doc, buffer, 'SCALAR', new Float32Array([0, 1, 2]));
  const turns = accessor(doc, buffer, 'VEC4', new Float32Array([0, 0, 0, 1, 0, 0, 0.38268343, 0.9238795, 0, 0, 0, 1]));
  const sampler = doc.createAnimationSampler().setInput(times).setOutput(turns).setInterpolation('LINEAR');
  doc.createAnimation('bend').addSampler(sampler)
    .addChannel(doc.createAnimationChannel().setTargetNode(tip).setTargetPath('rotation').setSampler(sampler));
  const camera = doc.createCamera('look').setType('perspective').setYFov(0.7).setZNear(0.1).setZFar(100);
  const eye = doc.createNode('eye').setCamera(camera).setTranslation([0, 0, 8]);
  doc.createScene('skinned').addChild(body).addChild(root).addChild(eye);
  return doc;
}

async function morph() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const shape = box();
  const prim = primitive(doc, buffer, shape);
  for (const [k, scale] of [[0, 0.5], [1, -0.25]]) {
    const delta = new Float32Array(shape.count * 3), uv = new Float32Array(shape.count * 2);
    for (let v = 0; v < shape.count; ++v)
      if (shape.positions[3 * v + 1] > 0) delta[3 * v + 1] = scale, uv[2 * v] = scale / 4;
    // The position deltas stored sparse: they move the top face only.
    const target = doc.createPrimitiveTarget(`target ${k}`)
      .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', delta).setSparse(true))
      .setAttribute('TEXCOORD_0', accessor(doc, buffer, 'VEC2', uv));
    prim.addTarget(target);
  }
  const mesh = doc.createMesh('morphing box').addPrimitive(prim).setWeights([0.25, 0]).setExtras({targetNames: ['up', 'down']});
  const node = doc.createNode('box').setMesh(mesh).setRotation([0, 0.38268343, 0, 0.9238795]);
  const times = accessor(doc, buffer, 'SCALAR', new Float32Array([0, 1]));
  const values = accessor(doc, buffer, 'SCALAR', new Float32Array([0, 1, 1, 0]));
  const sampler = doc.createAnimationSampler().setInput(times).setOutput(values);
  doc.createAnimation('breathe').addSampler(sampler)
    .addChannel(doc.createAnimationChannel().setTargetNode(node).setTargetPath('weights').setSampler(sampler));
  doc.createScene().addChild(node);
  return doc;
}

async function instanced() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const mesh = doc.createMesh('crate').addPrimitive(primitive(doc, buffer, box()));
  const gpu = doc.createExtension(EXTMeshGPUInstancing).setRequired(false);
  const t = accessor(doc, buffer, 'VEC3', new Float32Array([0, 0, 0, 3, 0, 0, 0, 3, 0, 3, 3, 1]));
  const r = accessor(doc, buffer, 'VEC4', new Float32Array([0, 0, 0, 1, 0, 0.70710677, 0, 0.70710677, 0, 0, 0, 1, 0.5, 0.5, 0.5, 0.5]));
  const s = accessor(doc, buffer, 'VEC3', new Float32Array([1, 1, 1, 0.5, 0.5, 0.5, 1, 2, 1, 1, 1, 1]));
  const batch = gpu.createInstancedMesh().setAttribute('TRANSLATION', t).setAttribute('ROTATION', r).setAttribute('SCALE', s);
  const node = doc.createNode('crates').setMesh(mesh).setExtension('EXT_mesh_gpu_instancing', batch).setScale([2, 2, 2]);
  const single = doc.createNode('one more').setMesh(mesh).setTranslation([-4, 0, 0]);
  doc.createScene().addChild(node).addChild(single);
  return doc;
}

async function textured() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const shape = tube(16, 2);
  const tangents = new Float32Array(shape.count * 4);
  for (let v = 0; v < shape.count; ++v) {
    const a = Math.atan2(shape.positions[3 * v + 2], shape.positions[3 * v]);
    tangents.set([-Math.sin(a), 0, Math.cos(a), 1], 4 * v);
  }
  const prim = primitive(doc, buffer, shape, {TANGENT: ['VEC4', tangents]});
  const transform = doc.createExtension(KHRTextureTransform);
  const color = doc.createTexture('bricks').setImage(png(8, 8, (x, y) => ((x ^ y) & 1 ? [200, 60, 40] : [240, 230, 220]))).setMimeType('image/png');
  const bumps = doc.createTexture('bumps').setImage(png(4, 4, (x, y) => [128 + 8 * x, 128 + 8 * y, 255])).setMimeType('image/png');
  const material = doc.createMaterial('brick').setBaseColorTexture(color).setNormalTexture(bumps).setNormalScale(0.5);
  material.getBaseColorTextureInfo().setWrapS(10497).setWrapT(33648)
    .setExtension('KHR_texture_transform', transform.createTransform().setScale([4, 2]).setRotation(0.1));
  prim.setMaterial(material);
  const mesh = doc.createMesh('wall').addPrimitive(prim);
  doc.createScene().addChild(doc.createNode('wall').setMesh(mesh));
  return doc;
}

async function strip() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const positions = [], normals = [];
  for (let k = 0; k < 10; ++k) positions.push(k / 3, k % 2, Math.sin(k / 3)), normals.push(0, 0, 1);
  const prim = doc.createPrimitive().setMode(5)
    .setAttribute('POSITION', accessor(doc, buffer, 'VEC3', new Float32Array(positions)))
    .setAttribute('NORMAL', accessor(doc, buffer, 'VEC3', new Float32Array(normals)));
  doc.createScene().addChild(doc.createNode('ribbon').setMesh(doc.createMesh('ribbon').addPrimitive(prim)));
  return doc;
}

const cli = path.join(here, 'node_modules', '.bin', 'gltf-transform');
for (const [name, make] of Object.entries({skinned, morph, instanced, textured, strip})) {
  const file = path.join(out, `${name}.glb`);
  await io.write(file, await make());
  if (name === 'strip') continue;
  for (const command of ['quantize', 'meshopt'])
    execFileSync(cli, [command, file, path.join(out, `${name}-${command}.glb`)], {stdio: 'ignore'});
}

// A file that requires an extension no reader decodes: the morphing box's GLB with its JSON chunk
// edited (the optimiser itself refuses to write such a file).
const glb = fs.readFileSync(path.join(out, 'morph.glb'));
const jsonLength = glb.readUInt32LE(12);
const json = JSON.parse(glb.subarray(20, 20 + jsonLength).toString());
json.extensionsUsed = ['EXT_made_up_geometry'];
json.extensionsRequired = ['EXT_made_up_geometry'];
let text = Buffer.from(JSON.stringify(json));
text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
const rest = glb.subarray(20 + jsonLength);
const head = Buffer.alloc(20);
head.write('glTF', 0), head.writeUInt32LE(2, 4), head.writeUInt32LE(20 + text.length + rest.length, 8);
head.writeUInt32LE(text.length, 12), head.writeUInt32LE(0x4e4f534a, 16);
fs.writeFileSync(path.join(out, 'refused-unknown.glb'), Buffer.concat([head, text, rest]));
console.log(`fixtures written to ${out}`);
