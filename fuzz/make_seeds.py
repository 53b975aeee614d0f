#!/usr/bin/env python3
"""Writes the seed corpus of xelrma_fuzz_mapping into fuzz/corpus/.

Each seed is a short program for the harness: a few setters, then one computation whose arrays
the harness fills from its generator once the bytes run out. The byte layout follows the reader
in XelRmaMappingFuzzer.cpp: two type bytes for the two slots, then per operation a code byte
(operation * 2 + slot) and that operation's arguments.
"""
import os

OPS = dict(type=0, matrix=1, flip_s=2, flip_t=3, scale_s=4, scale_t=5, size=6, translation_s=7,
           translation_t=8, rotation=9, coeff=10, use_normal=11, copy=12, assign=13, self_assign=14,
           recreate=15, vertices=16, mesh=18, frame=19, identity=20, tables=21)
# Indices into the harness's table of special floats.
F = {0.0: 0, -0.0: 1, 1.0: 2, -1.0: 3, 0.5: 4, 2.0: 6, 0.3: 10, 0.8660254: 14, 65535.0: 19,
     'pi': 24, 'inf': 32, 'nan': 34}


def op(name, slot=0):
    return [OPS[name] * 2 + slot]


def type_byte(t):
    return [t + 1]  # -1 to 10


def coeff(e):
    return [e + 4]  # -4 to 8


def rotation_z(angle_index):
    return [1, angle_index, 0x00]  # placement kind 1, angle, no translation


def vertex_call(n, normals_kind, uvs_kind=0, passing=0):
    # normals_kind: 0 -> -3, 1 -> -1, 2 -> 0, 3 -> 1, 4 -> 2, 5 -> n, 6 -> n + 5
    return op('vertices') + [n + 2, normals_kind, uvs_kind, passing]


def mesh_call(slots, normals_kind):
    # normals_kind: 0 -> -2, 1 -> 0, 2 -> 1, 3 -> 2, 4 -> slots
    return op('mesh') + [slots - 1, 1, normals_kind, 0, 0, 0, 0]


seeds = {}
for t in range(-1, 11):
    seeds[f'vertices-type{t}-per-vertex-normals'] = type_byte(t) + type_byte(3) + vertex_call(20, 5)
    seeds[f'vertices-type{t}-one-normal'] = type_byte(t) + type_byte(3) + vertex_call(20, 3, uvs_kind=1)
seeds['vertices-planar-normal-use'] = type_byte(0) + type_byte(0) + op('use_normal') + [1] + vertex_call(16, 5)
seeds['vertices-none'] = type_byte(3) + type_byte(3) + vertex_call(-2, 0) + vertex_call(0, 3)
seeds['vertices-placement'] = (type_byte(0) + type_byte(1) + op('flip_s') + [1] + op('scale_s') + [F[2.0]] +
                               op('translation_t') + [F[0.5]] + op('rotation') + [F['pi']] + vertex_call(12, 5))
seeds['vertices-nan-scale'] = type_byte(3) + type_byte(3) + op('scale_t') + [F['nan']] + op('size') + [F[0.0]] + \
    vertex_call(8, 5)
for e in (1, 2, 3, -3, 8):
    seeds[f'adaptive-coefficient{e}'] = (type_byte(5) + type_byte(4) + op('coeff') + coeff(e) + op('matrix') +
                                         rotation_z(F[0.3]) + vertex_call(24, 3))
seeds['adaptive-summed-normals'] = type_byte(5) + type_byte(5) + op('coeff') + coeff(4) + vertex_call(30, 5)
seeds['adaptive-idle-table'] = (type_byte(5) + type_byte(5) + op('coeff') + coeff(2) + op('coeff') + coeff(0) +
                                vertex_call(10, 3))
seeds['mesh-per-entry-normals'] = type_byte(3) + type_byte(3) + mesh_call(12, 4)
seeds['mesh-one-normal'] = type_byte(7) + type_byte(3) + op('size') + [F[2.0]] + mesh_call(30, 2)
seeds['mesh-rotated-frame'] = type_byte(0) + type_byte(3) + op('matrix') + rotation_z(F[0.5]) + mesh_call(8, 3)
seeds['copy-adaptive'] = type_byte(5) + type_byte(0) + op('coeff') + coeff(3) + op('copy')
seeds['copy-idle-table'] = type_byte(5) + type_byte(0) + op('coeff') + coeff(3) + op('coeff') + coeff(0) + op('copy')
seeds['assign-over-table'] = (type_byte(5) + type_byte(5) + op('coeff') + coeff(3) + op('coeff', 1) + coeff(2) +
                              op('assign'))
seeds['assign-without-table'] = type_byte(2) + type_byte(5) + op('coeff', 1) + coeff(2) + op('assign')
seeds['self-assign'] = type_byte(5) + type_byte(5) + op('coeff') + coeff(2) + op('self_assign')
seeds['recreate'] = type_byte(5) + type_byte(5) + op('coeff') + coeff(2) + op('recreate') + type_byte(5) + \
    vertex_call(6, 3)
seeds['tables'] = type_byte(3) + type_byte(3) + op('tables') + coeff(3) + [0] + op('tables') + coeff(-2) + [0]
seeds['identity'] = type_byte(3) + type_byte(3) + op('identity') + [1] + op('identity') + [7] + list(b'XelBas')
seeds['frame'] = type_byte(3) + type_byte(3) + op('frame') + [F[0.0], F[0.0], F[1.0]] + [0] + [F[1.0]] * 3

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus')
os.makedirs(corpus, exist_ok=True)
for name, data in sorted(seeds.items()):
    with open(os.path.join(corpus, name), 'wb') as f:
        f.write(bytes(b & 0xff for b in data))
print(f'{len(seeds)} seeds in {corpus}')
