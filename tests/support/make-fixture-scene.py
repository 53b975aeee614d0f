#!/usr/bin/env python3
"""Writes the fixture scene of the xelmap tests as one GLB file: three meshes under a tree of nodes
with transformations (one mesh placed by two nodes), two materials (one with an embedded PNG
texture), normals, two UV channels and vertex colours on every mesh. All numbers are short binary
fractions, exact in float. Usage: make-fixture-scene.py OUT.glb"""
import json
import struct
import sys
import zlib


def png(width, height, pixel):
    """A small RGB PNG of pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def box():
    """A box of 24 vertices (4 per side, each side's own normal), 12 triangles."""
    positions, normals = [], []
    sides = [((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
             ((0, 1, 0), (0, 0, 1), (1, 0, 0)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (0, 1, 0), (1, 0, 0))]
    size = (0.75, 0.5, 0.625)
    triangles = []
    for n, u, v in sides:
        base = len(positions)
        for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            positions.append(tuple((n[k] + a * u[k] + b * v[k]) * size[k] for k in range(3)))
            normals.append(n)
        triangles += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
    return positions, normals, triangles


def patch():
    """Six vertices in a fan of four triangles, normals leaning every way (unit length in float, so
    that glTF's normalization keeps them)."""
    positions = [(0.5, 0.25, 1.5), (1.75, -0.5, 0.75), (1.25, 1.0, 0.25), (0.25, 1.5, -0.5), (-0.75, 0.5, 0.5),
                 (0.75, -1.25, -1.0)]
    normals = [(0.36, 0.48, 0.8), (0.8, 0.0, 0.6), (0.48, 0.36, -0.8), (-0.48, 0.64, 0.6), (-0.8, 0.6, 0.0),
               (0.0, -0.8, -0.6)]
    return positions, normals, [(0, 1, 2), (0, 2, 3), (0, 3, 4), (0, 4, 5)]


def tetrahedron():
    positions = [(0.0, 0.0, 1.0), (1.0, 0.0, -0.5), (-0.5, 0.875, -0.5), (-0.5, -0.875, -0.5)]
    normals = [(0.0, 0.0, 1.0), (0.8, 0.0, -0.6), (-0.6, 0.64, -0.48), (-0.36, -0.48, -0.8)]
    return positions, normals, [(0, 1, 2), (0, 2, 3), (0, 3, 1), (1, 3, 2)]


def main():
    buffer = bytearray()
    views, accessors = [], []

    def add(data, target=None):
        while len(buffer) % 4:
            buffer.append(0)
        view = {"buffer": 0, "byteOffset": len(buffer), "byteLength": len(data)}
        if target:
            view["target"] = target
        buffer.extend(data)
        views.append(view)
        return len(views) - 1

    def accessor(values, kind, component=5126):
        flat = [c for v in values for c in (v if isinstance(v, tuple) else (v,))]
        fmt = "<%d%s" % (len(flat), "f" if component == 5126 else "I")
        view = add(struct.pack(fmt, *flat), 34962 if component == 5126 else 34963)
        entry = {"bufferView": view, "componentType": component, "count": len(values), "type": kind}
        if kind == "VEC3" and component == 5126:
            entry["min"] = [min(v[k] for v in values) for k in range(3)]
            entry["max"] = [max(v[k] for v in values) for k in range(3)]
        accessors.append(entry)
        return len(accessors) - 1

    meshes = []
    for index, (name, (positions, normals, triangles)) in enumerate(
            [("box", box()), ("patch", patch()), ("tetrahedron", tetrahedron())]):
        n = len(positions)
        uv0 = [((k % 8) / 8.0, (k // 8) / 4.0) for k in range(n)]
        uv1 = [(0.125 + (k % 5) / 16.0, 0.875 - (k % 3) / 8.0) for k in range(n)]
        colours = [((k % 4) / 4.0, (k % 3) / 2.0, 0.25 + index / 4.0, 1.0 - (k % 2) / 2.0) for k in range(n)]
        attributes = {
            "POSITION": accessor(positions, "VEC3"),
            "NORMAL": accessor(normals, "VEC3"),
            "TEXCOORD_0": accessor(uv0, "VEC2"),
            "TEXCOORD_1": accessor(uv1, "VEC2"),
            "COLOR_0": accessor(colours, "VEC4"),
        }
        indices = accessor([i for t in triangles for i in t], "SCALAR", 5125)
        meshes.append({"name": name, "primitives": [
            {"attributes": attributes, "indices": indices, "material": index % 2, "mode": 4}]})

    image_view = add(png(8, 8, lambda x, y: (255, 255, 255) if (x + y) % 2 else (200, 40, 40)))
    # Column-major 4 x 4 matrices, as glTF stores them.
    # Quarter turns only, so that every world position is exact in float.
    turned = [0.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 2.5, -1.0, 0.5, 1.0]
    tipped = [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.5, 1.0]
    gltf = {
        "asset": {"version": "2.0", "generator": "xelmap test fixture"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [
            {"name": "root", "children": [1, 2]},
            {"name": "turned box", "mesh": 0, "matrix": turned},
            {"name": "scaled", "scale": [2.0, 2.0, 0.5], "translation": [0.0, 3.0, 0.0], "children": [3, 4]},
            {"name": "patch here", "mesh": 1, "translation": [1.0, 0.0, -2.0]},
            {"name": "tetrahedron", "mesh": 2, "matrix": tipped, "children": [5]},
            {"name": "patch again", "mesh": 1, "translation": [-4.0, 0.5, 0.0]},
        ],
        "meshes": meshes,
        "materials": [
            {"name": "textured", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0.0}},
            {"name": "plain", "pbrMetallicRoughness": {"baseColorFactor": [0.25, 0.5, 0.75, 1.0]}},
        ],
        "textures": [{"source": 0, "sampler": 0}],
        "samplers": [{"magFilter": 9729, "minFilter": 9987, "wrapS": 10497, "wrapT": 10497}],
        "images": [{"bufferView": image_view, "mimeType": "image/png"}],
        "buffers": [{"byteLength": 0}],
        "bufferViews": views,
        "accessors": accessors,
    }
    while len(buffer) % 4:
        buffer.append(0)
    gltf["buffers"][0]["byteLength"] = len(buffer)
    text = json.dumps(gltf, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(buffer), 0x004E4942) + bytes(buffer)
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)


if __name__ == "__main__":
    main()
