#!/usr/bin/env python3
"""Writes the batch benchmark's catalog: COUNT binary PLY meshes (default 240) of 10^4 to 10^5
vertices each (log-uniform, seeded), grids bent into plates, tubes and boxes-like bumps, in a few
sub-folders, plus the hostile fixtures of the test suite (tests/xelmap/data) and a few broken files.
Usage: make-catalog.py OUT-FOLDER [COUNT] [SEED]"""
import math
import os
import random
import shutil
import struct
import sys
from array import array


def grid(n, m, shape):
    """Positions of an n x m grid on `shape` (plate, tube, dome), and its triangles."""
    positions = array("f")
    for i in range(n):
        u = i / (n - 1)
        for j in range(m):
            v = j / (m - 1)
            if shape == "plate":
                positions.extend((u * 4.0, v * 2.0, 0.02 * math.sin(9 * u)))
            elif shape == "tube":
                a = 2 * math.pi * v
                positions.extend((u * 6.0, math.cos(a), math.sin(a)))
            else:
                positions.extend((u * 2 - 1, v * 2 - 1, 0.6 * math.cos(2 * u - 1) * math.cos(2 * v - 1)))
    faces = array("i")
    for i in range(n - 1):
        for j in range(m - 1):
            a = i * m + j
            faces.extend((a, a + 1, a + m, a + 1, a + m + 1, a + m))
    return positions, faces


def write_ply(path, positions, faces):
    vertices, triangles = len(positions) // 3, len(faces) // 3
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "element face %d\nproperty list uchar int vertex_indices\nend_header\n"
                 % (vertices, triangles)).encode("ascii"))
        f.write(positions.tobytes())
        out = bytearray()
        for t in range(triangles):
            out += struct.pack("<B3i", 3, faces[3 * t], faces[3 * t + 1], faces[3 * t + 2])
        f.write(out)


def main():
    if sys.byteorder != "little":
        sys.exit("make-catalog.py writes the machine's byte order and needs a little-endian machine")
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 240
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 29)
    shapes = ("plate", "tube", "dome")
    for k in range(count):
        vertices = int(10 ** rng.uniform(4, 5))
        m = max(8, int(math.sqrt(vertices / 2)))
        n = max(8, vertices // m)
        shape = shapes[k % 3]
        folder = os.path.join(out, shape + "s", "batch%d" % (k % 4))
        os.makedirs(folder, exist_ok=True)
        write_ply(os.path.join(folder, "part%03d.ply" % k), *grid(n, m, shape))
    hostile = os.path.join(out, "hostile")
    os.makedirs(hostile, exist_ok=True)
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "xelmap", "data")
    for name in sorted(os.listdir(data)):
        shutil.copy(os.path.join(data, name), hostile)
    with open(os.path.join(hostile, "huge-count.ply"), "wb") as f:
        f.write(b"ply\nformat binary_little_endian 1.0\nelement vertex 100000000000000000000\n"
                b"property float x\nproperty float y\nproperty float z\nend_header\n" + b"\0" * 64)
    with open(os.path.join(hostile, "broken.obj"), "w") as f:
        f.write("v 1 2\nf 1 2 9\n")
    with open(os.path.join(hostile, "empty.stl"), "w") as f:
        f.write("")


if __name__ == "__main__":
    main()
