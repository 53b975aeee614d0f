"""Meshes and scene files that the tests build: a welded torus, a box, and glTF files written
directly (JSON with an embedded buffer), so that the tests need no model files."""

import base64
import json

import numpy as np


def welded_torus(nu=64, nv=32, ring=1.0, tube=0.4):
    """A torus of nu x nv quads as 2 * nu * nv triangles sharing their vertices, with smooth normals."""
    u = np.arange(nu) * (2 * np.pi / nu)
    v = np.arange(nv) * (2 * np.pi / nv)
    uu, vv = np.meshgrid(u, v, indexing="ij")
    radius = ring + tube * np.cos(vv)
    positions = np.stack([radius * np.cos(uu), radius * np.sin(uu), tube * np.sin(vv)], -1).reshape(-1, 3)
    normals = np.stack([np.cos(vv) * np.cos(uu), np.cos(vv) * np.sin(uu), np.sin(vv)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(nu), np.arange(nv), indexing="ij")
    a, b = i * nv + j, (i + 1) % nu * nv + j
    c, d = (i + 1) % nu * nv + (j + 1) % nv, i * nv + (j + 1) % nv
    faces = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    return positions.astype(np.float32), normals.astype(np.float32), faces


def box(centre, half):
    """A closed box of 8 welded corners and 12 triangles, with outward corner normals."""
    signs = np.array([[x, y, z] for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)], np.float32)
    positions = (np.asarray(centre, np.float32) + half * signs).astype(np.float32)
    normals = (signs / np.sqrt(3)).astype(np.float32)
    faces = np.array([[0, 1, 3], [0, 3, 2], [4, 6, 7], [4, 7, 5], [0, 4, 5], [0, 5, 1], [2, 3, 7], [2, 7, 6],
                      [0, 2, 6], [0, 6, 4], [1, 5, 7], [1, 7, 3]], np.uint16)
    return positions, normals, faces


def write_gltf(path, meshes):
    """A glTF 2.0 file with one node per mesh. Each mesh is a dict of positions, faces and, when
    present, normals, uv0, uv1 (TEXCOORD_0/1), colors (RGBA floats) and translation (its node's)."""
    blob = bytearray()
    views, accessors, gltf_meshes, nodes = [], [], [], []

    def add(array, kind, target):
        array = np.ascontiguousarray(array)
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": array.nbytes, "target": target})
        component = {np.dtype(np.uint16): 5123, np.dtype(np.uint32): 5125}.get(array.dtype, 5126)
        accessor = {"bufferView": len(views) - 1, "componentType": component,
                    "count": array.size if kind == "SCALAR" else len(array), "type": kind}
        if kind == "VEC3" and component == 5126:
            accessor["min"] = array.min(axis=0).tolist()
            accessor["max"] = array.max(axis=0).tolist()
        accessors.append(accessor)
        blob.extend(array.tobytes())
        blob.extend(b"\0" * (-len(blob) % 4))
        return len(accessors) - 1

    names = {"normals": ("NORMAL", "VEC3"), "uv0": ("TEXCOORD_0", "VEC2"), "uv1": ("TEXCOORD_1", "VEC2"),
             "colors": ("COLOR_0", "VEC4")}
    for name, mesh in meshes.items():
        attributes = {"POSITION": add(mesh["positions"], "VEC3", 34962)}
        for key, (attribute, kind) in names.items():
            if key in mesh:
                attributes[attribute] = add(mesh[key].astype(np.float32), kind, 34962)
        indices = add(mesh["faces"].reshape(-1), "SCALAR", 34963)
        gltf_meshes.append({"name": name, "primitives": [{"attributes": attributes, "indices": indices, "mode": 4}]})
        nodes.append({"name": name + "-node", "mesh": len(gltf_meshes) - 1,
                      "translation": list(mesh.get("translation", [0.0, 0.0, 0.0]))})
    document = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": list(range(len(nodes)))}],
                "nodes": nodes, "meshes": gltf_meshes, "accessors": accessors, "bufferViews": views,
                "buffers": [{"byteLength": len(blob),
                             "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}]}
    path.write_text(json.dumps(document))
