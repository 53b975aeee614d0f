#!/usr/bin/env python3
"""Writes the seed corpus of xelrma_fuzz_mesh into fuzz/corpus-mesh/.

One seed per mapping type and mesh path (vertex, per-face, flat, sides face, sides vertex), each
the settings bytes alone: the harness's generator fills the meshes once the bytes run out. The byte
layout follows the reader in XelRmaMeshFuzzer.cpp: type, modes, fit and axis, angles, three scale
choices, translate-s, the gizmo translation's axis and value, size, use-normal, coefficient, mesh
count.
"""
import os

MODES = {'vertex': 0, 'per-face': 1, 'flat': 2, 'sides-face': 8, 'sides-vertex': 24}
TYPES = ['planar', 'spherical', 'cylindrical', 'cubic', 'normal', 'adaptive', 'signed-planar', 'uv',
         'open-cylindrical']


def lattice(value):
    """A float of the harness's lattice: (byte % 9 - 4) * 0.5, behind a kind byte below 200."""
    return [0, int(value * 2) + 4]


def seed(type_index, mode, fit=0, coefficient=0, meshes=1):
    return bytes([type_index + 1, mode, fit, 0, 0, 0, 0] + lattice(0) + [0] + lattice(0.5) +
                 lattice(1) + [0, coefficient + 1, meshes - 1])


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus-mesh')
    os.makedirs(folder, exist_ok=True)
    for t, name in enumerate(TYPES):
        for mode_name, mode in MODES.items():
            with open(os.path.join(folder, f'{name}-{mode_name}'), 'wb') as out:
                out.write(seed(t, mode, coefficient=3 if name == 'adaptive' else 0))
    # Three meshes fitted with stretch along y, and the fit off.
    with open(os.path.join(folder, 'three-meshes-stretch-y'), 'wb') as out:
        out.write(seed(3, 0, fit=1 | (1 << 2), meshes=3))
    with open(os.path.join(folder, 'spherical-fit-off'), 'wb') as out:
        out.write(seed(1, 32 | 64, fit=2))


if __name__ == '__main__':
    main()
