#!/usr/bin/env python3
"""Writes the seed corpus of xelrma_fuzz_mesh_arrays into fuzz/corpus-mesh-arrays/.

The first byte picks the entry point (XelRmaMeshArraysFuzzer.cpp): 0 FanTriangulate, 1 WeldVertices,
2 the normals and the distortion, 3 MeshMapper against MapMeshes, 4 MapVertexArray against the single
call. A few bytes each: the harness's generator fills the arrays once the bytes run out.
"""
import os


def fan(indices, steps):
    """FanTriangulate with these corner values and offsets: each step is (kind byte, step byte);
    the first offset is forced to 0 and the last to the corner count."""
    out = [0, len(indices)] + list(indices) + [len(steps)]
    for kind, step in steps:
        out += [kind, step]
    return bytes(out + [0, 0])


SEEDS = {
    # Two polygons of 4 and 3 corners: offsets 0, 4, 7.
    'fan-two-polygons': fan([0, 1, 2, 3, 4, 5, 6], [(0, 0), (0, 4), (0, 3)]),
    # A middle offset far past the end (0, 10^8, 4): must be refused, never read.
    'finding-fan-middle-offset-past-end': fan([0, 1, 2, 3], [(0, 0), (225, 0), (0, 0)]),
    # Offsets that step back.
    'fan-offsets-step-back': fan([0, 1, 2, 3, 4, 5], [(0, 0), (0, 5), (210, 2), (0, 0)]),
    'weld': bytes([1, 12, 2]),
    'weld-no-attributes': bytes([1, 30, 0]),
    'normals': bytes([2, 9, 12]),
    'mapper-cubic-then-spherical': bytes([3, 4, 8, 0, 0, 0, 0, 0, 4, 2, 0, 4, 0, 4, 0, 1, 2]),
    'mapper-two-meshes': bytes([3, 2, 0, 0, 0, 0, 0, 0, 4, 0, 0, 4, 0, 4, 0, 1]),
    'vertex-array-cylindrical': bytes([4, 2, 0, 3, 40]),
    'vertex-array-uv': bytes([4, 7, 200, 0, 63]),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus-mesh-arrays')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


if __name__ == '__main__':
    main()
