#!/usr/bin/env python3
"""Writes the seed corpus of xelrma_fuzz_ply into fuzz/corpus-ply/: small PLY files the direct reader
takes (binary little-endian floats with normals, UV pairs and colours, triangles), files it declines
(ASCII, polygons, big-endian), and headers the check before any reader refuses (a count the file
cannot hold, no end_header).
"""
import os
import struct

XYZ = 'property float x\nproperty float y\nproperty float z\n'
FACE = 'element face {}\nproperty list uchar int vertex_indices\nend_header\n'


def binary(extra_properties='', floats_per_vertex=3, faces=((0, 1, 2),), corners=3, fmt='binary_little_endian'):
    vertices = [[float(v + k) for k in range(floats_per_vertex)] for v in range(3)]
    head = f'ply\nformat {fmt} 1.0\nelement vertex 3\n{XYZ}{extra_properties}' + FACE.format(len(faces))
    order = '<' if fmt == 'binary_little_endian' else '>'
    body = b''.join(struct.pack(order + 'f' * floats_per_vertex, *v) for v in vertices)
    for face in faces:
        body += struct.pack(order + 'B' + 'i' * corners, corners, *face[:corners])
    return head.encode() + body


SEEDS = {
    'plain-triangle': binary(),
    'plain-normals-uv-colour': binary('property float nx\nproperty float ny\nproperty float nz\nproperty float s\n'
                                      'property float t\nproperty float red\nproperty float green\n'
                                      'property float blue\nproperty float alpha\n', 12),
    'declined-quad': binary(faces=((0, 1, 2, 0),), corners=4),
    'declined-big-endian': binary(fmt='binary_big_endian'),
    'ascii': (f'ply\nformat ascii 1.0\nelement vertex 3\n{XYZ}' + FACE.format(1) +
              '0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n').encode(),
    'impossible-count': (f'ply\nformat binary_little_endian 1.0\nelement vertex 100000000000000000000\n{XYZ}'
                         + FACE.format(1)).encode() + bytes(64),
    'no-end-header': f'ply\nformat ascii 1.0\nelement vertex 3\n{XYZ}0 0 0\n'.encode(),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus-ply')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


if __name__ == '__main__':
    main()
