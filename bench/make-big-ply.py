#!/usr/bin/env python3
"""Writes a binary little-endian PLY of an N x N grid of vertices (default 2000 x 2000: four million
vertices, about eight million triangles) on a gently waved surface, with unit normals: the big-file
benchmark's input. Usage: make-big-ply.py OUT.ply [N]"""
import math
import struct
import sys
from array import array


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    vertices, faces = n * n, 2 * (n - 1) * (n - 1)
    header = (
        "ply\nformat binary_little_endian 1.0\n"
        f"element vertex {vertices}\n"
        "property float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\n"
        f"element face {faces}\nproperty list uchar int vertex_indices\nend_header\n"
    )
    if sys.byteorder != "little":
        sys.exit("make-big-ply.py writes the machine's byte order and needs a little-endian machine")
    with open(out, "wb") as f:
        f.write(header.encode("ascii"))
        step = 100.0 / (n - 1)
        for i in range(n):
            row = array("f")
            y = i * step
            for j in range(n):
                x = j * step
                # z = sin(x/7) cos(y/11); the normal is (-dz/dx, -dz/dy, 1) normalised.
                z = math.sin(x / 7.0) * math.cos(y / 11.0)
                dx = math.cos(x / 7.0) * math.cos(y / 11.0) / 7.0
                dy = -math.sin(x / 7.0) * math.sin(y / 11.0) / 11.0
                length = math.sqrt(dx * dx + dy * dy + 1.0)
                row.extend((x, y, z, -dx / length, -dy / length, 1.0 / length))
            f.write(row.tobytes())
        face = struct.Struct("<Biii")
        for i in range(n - 1):
            chunk = bytearray()
            for j in range(n - 1):
                a = i * n + j
                chunk += face.pack(3, a, a + 1, a + n + 1)
                chunk += face.pack(3, a, a + n + 1, a + n)
            f.write(chunk)


if __name__ == "__main__":
    main()
