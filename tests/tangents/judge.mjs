// Compares the library's corner tangents with those that `gltf-transform tangents` writes (an
// independent implementation of the same method) on generated meshes: a UV sphere, a torus, a
// strip whose texture is mirrored half-way, a cylinder with caps and a noisy grid with random
// (s, t), slivers and flat-textured triangles.
//
// Usage: node judge.mjs PATH/TO/xelrma_tangent_dump
// For every corner of a triangle whose (s, t) area is above 1e-6 of the mesh's largest, the two
// tangents must lie within 1e-3 rad of each other with the same sign w; every other corner must get
// a unit tangent across its normal. Exits 1 with the worst cases on any disagreement.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Document, NodeIO } from '@gltf-transform/core';

const here = dirname(fileURLToPath(import.meta.url));
const dump = process.argv[2];
if (!dump) {
  console.error('usage: node judge.mjs PATH/TO/xelrma_tangent_dump');
  process.exit(2);
}
const cli = join(here, 'node_modules', '.bin', 'gltf-transform');

// A small seeded generator, so that every run judges the same meshes.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function grid(columns, rows, at) {
  const positions = [], normals = [], uvs = [], triangles = [];
  for (let j = 0; j <= rows; ++j)
    for (let i = 0; i <= columns; ++i) {
      const v = at(i / columns, j / rows);
      positions.push(...v.p);
      normals.push(...v.n);
      uvs.push(...v.uv);
    }
  for (let j = 0; j < rows; ++j)
    for (let i = 0; i < columns; ++i) {
      const a = j * (columns + 1) + i, b = a + 1, c = a + columns + 2, d = a + columns + 1;
      triangles.push(a, b, c, a, c, d);
    }
  return { positions, normals, uvs, triangles };
}

function uvSphere() {
  return grid(32, 16, (u, v) => {
    const phi = 2 * Math.PI * u, theta = Math.PI * (v - 0.5);
    // The poles exactly on the axis (cos(pi / 2) is not 0 in floating point), as modellers write
    // them: one position, copied once per (s, t).
    const ring = v === 0 || v === 1 ? 0 : Math.cos(theta);
    const n = [ring * Math.cos(phi), ring * Math.sin(phi), v === 0 ? -1 : v === 1 ? 1 : Math.sin(theta)];
    return { p: n.map((x) => 2 * x), n, uv: [u, v] };
  });
}

function torus() {
  return grid(48, 24, (u, v) => {
    const a = 2 * Math.PI * u, b = 2 * Math.PI * v;
    const n = [Math.cos(b) * Math.cos(a), Math.cos(b) * Math.sin(a), Math.sin(b)];
    return { p: [(1 + 0.4 * Math.cos(b)) * Math.cos(a), (1 + 0.4 * Math.cos(b)) * Math.sin(a), 0.4 * Math.sin(b)], n,
      uv: [3 * u, v] };
  });
}

// s runs 0 -> 1 -> 0 across the strip, which bends into a half pipe.
function mirroredStrip() {
  return grid(16, 4, (u, v) => {
    const a = Math.PI * u;
    return { p: [Math.cos(a), Math.sin(a), v], n: [Math.cos(a), Math.sin(a), 0], uv: [1 - Math.abs(2 * u - 1), v] };
  });
}

// The side of a cylinder and a fan cap sharing the rim positions with their own normals.
function cylinder() {
  const side = grid(24, 3, (u, v) => {
    const a = 2 * Math.PI * u;
    return { p: [Math.cos(a), Math.sin(a), v], n: [Math.cos(a), Math.sin(a), 0], uv: [u, v] };
  });
  const first = side.positions.length / 3;
  side.positions.push(0, 0, 1);
  side.normals.push(0, 0, 1);
  side.uvs.push(0.5, 0.5);
  for (let i = 0; i <= 24; ++i) {
    const a = 2 * Math.PI * i / 24;
    side.positions.push(Math.cos(a), Math.sin(a), 1);
    side.normals.push(0, 0, 1);
    side.uvs.push(0.5 + 0.5 * Math.cos(a), 0.5 + 0.5 * Math.sin(a));
  }
  for (let i = 0; i < 24; ++i) side.triangles.push(first, first + 1 + i, first + 2 + i);
  return side;
}

// A wavy grid with random (s, t) per vertex (so handedness flips here and there), a run of
// vertices sharing one (s, t) (flat-textured triangles) and a few slivers of two equal positions.
function noisyGrid() {
  const next = random(20270102);
  const mesh = grid(20, 20, (u, v) => {
    const z = 0.1 * Math.sin(6 * u) * Math.cos(5 * v);
    const n = [-0.6 * Math.cos(6 * u) * Math.cos(5 * v), 0.5 * Math.sin(6 * u) * Math.sin(5 * v), 1];
    const length = Math.hypot(...n);
    return { p: [u, v, z], n: n.map((x) => x / length), uv: [u + 0.08 * (next() - 0.5), v + 0.08 * (next() - 0.5)] };
  });
  for (let k = 0; k < 21; ++k) mesh.uvs.splice(2 * (5 * 21 + k), 2, 0.3, 0.3);
  for (let k = 0; k < 6; ++k) {
    const a = Math.floor(next() * 441), b = Math.floor(next() * 441);
    mesh.triangles.push(a, a, b);
  }
  return mesh;
}

const meshes = { 'uv sphere': uvSphere(), torus: torus(), 'mirrored strip': mirroredStrip(), cylinder: cylinder(),
  'noisy grid': noisyGrid() };

const work = mkdtempSync(join(tmpdir(), 'xelrma-tangents-'));
let failures = 0;
try {
  for (const [name, mesh] of Object.entries(meshes)) {
    const vertexCount = mesh.positions.length / 3, triangleCount = mesh.triangles.length / 3;
    const positions = new Float32Array(mesh.positions), normals = new Float32Array(mesh.normals);
    const uvs = new Float32Array(mesh.uvs), triangles = new Uint32Array(mesh.triangles);

    // The library, on the indexed mesh with t growing upwards.
    const input = join(work, 'mesh.bin'), output = join(work, 'tangents.bin');
    writeFileSync(input, Buffer.concat([Buffer.from(new Uint32Array([vertexCount, triangleCount]).buffer),
      Buffer.from(positions.buffer), Buffer.from(normals.buffer), Buffer.from(uvs.buffer),
      Buffer.from(triangles.buffer)]));
    execFileSync(dump, [input, output]);
    const ours = new Float32Array(new Uint8Array(readFileSync(output)).buffer);

    // The judge, on the same triangles unindexed, with the texture coordinates as glTF stores them
    // (v = 1 - t).
    const corner = (array, size) => {
      const out = new Float32Array(size * triangles.length);
      triangles.forEach((v, c) => { for (let k = 0; k < size; ++k) out[size * c + k] = array[size * v + k]; });
      return out;
    };
    const stored = corner(uvs, 2);
    for (let c = 1; c < stored.length; c += 2) stored[c] = 1 - stored[c];
    const document = new Document();
    const buffer = document.createBuffer();
    const primitive = document.createPrimitive()
      .setAttribute('POSITION', document.createAccessor().setType('VEC3').setArray(corner(positions, 3)).setBuffer(buffer))
      .setAttribute('NORMAL', document.createAccessor().setType('VEC3').setArray(corner(normals, 3)).setBuffer(buffer))
      .setAttribute('TEXCOORD_0', document.createAccessor().setType('VEC2').setArray(stored).setBuffer(buffer));
    document.createScene().addChild(document.createNode().setMesh(document.createMesh().addPrimitive(primitive)));
    const io = new NodeIO();
    const before = join(work, 'before.glb'), after = join(work, 'after.glb');
    await io.write(before, document);
    execFileSync(cli, ['tangents', before, after], { stdio: ['ignore', 'ignore', 'inherit'] });
    const judged = (await io.read(after)).getRoot().listMeshes()[0].listPrimitives()[0];
    // The judge may weld its output again: follow its indices back to the corners, and make sure
    // that it kept the triangles in their order (each corner at its own position).
    const judgedTangents = judged.getAttribute('TANGENT').getArray();
    const judgedPositions = judged.getAttribute('POSITION').getArray();
    const judgedIndices = judged.getIndices() ? judged.getIndices().getArray() : null;
    if ((judgedIndices ? judgedIndices.length : judgedPositions.length / 3) !== triangles.length)
      throw new Error(`${name}: the judge returned another number of corners`);
    const theirs = new Float32Array(4 * triangles.length);
    for (let c = 0; c < triangles.length; ++c) {
      const v = judgedIndices ? judgedIndices[c] : c;
      for (let k = 0; k < 3; ++k)
        if (judgedPositions[3 * v + k] !== positions[3 * triangles[c] + k])
          throw new Error(`${name}: the judge moved corner ${c}`);
      theirs.set(judgedTangents.subarray(4 * v, 4 * v + 4), 4 * c);
    }

    // Which corners the comparison holds for: triangles of non-degenerate (s, t) area.
    const area = new Float64Array(triangleCount);
    for (let f = 0; f < triangleCount; ++f) {
      const [a, b, c] = [triangles[3 * f], triangles[3 * f + 1], triangles[3 * f + 2]];
      area[f] = Math.abs((uvs[2 * b] - uvs[2 * a]) * (uvs[2 * c + 1] - uvs[2 * a + 1]) -
        (uvs[2 * b + 1] - uvs[2 * a + 1]) * (uvs[2 * c] - uvs[2 * a]));
    }
    const largest = Math.max(...area);
    let worst = 0, compared = 0, bad = 0;
    for (let c = 0; c < triangles.length; ++c) {
      const t = ours.subarray(4 * c, 4 * c + 4), n = normals.subarray(3 * triangles[c], 3 * triangles[c] + 3);
      const length = Math.hypot(t[0], t[1], t[2]);
      const across = Math.abs(t[0] * n[0] + t[1] * n[1] + t[2] * n[2]);
      if (!(Math.abs(length - 1) < 1e-5 && across < 1e-5 && Math.abs(t[3]) === 1)) {
        if (bad++ < 5) console.error(`${name}: corner ${c}: tangent ${Array.from(t)} is not a unit vector across the normal`);
        continue;
      }
      if (!(area[Math.floor(c / 3)] > 1e-6 * largest)) continue;
      const u = theirs.subarray(4 * c, 4 * c + 4);
      const cosine = (t[0] * u[0] + t[1] * u[1] + t[2] * u[2]) / (length * Math.hypot(u[0], u[1], u[2]));
      const angle = Math.acos(Math.min(1, Math.max(-1, cosine)));
      ++compared;
      worst = Math.max(worst, angle);
      if (!(angle <= 1e-3) || t[3] !== u[3]) {
        if (bad++ < 5) console.error(`${name}: corner ${c}: ours ${Array.from(t)}, the judge's ${Array.from(u)}`);
      }
    }
    console.log(`${name}: ${compared} of ${triangles.length} corners compared, worst angle ${worst.toExponential(2)} rad, ${bad} disagreeing`);
    failures += bad;
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
if (failures > 0) {
  console.error(`tangents: ${failures} corners disagree`);
  process.exit(1);
}
console.log('tangents: every corner agrees');
