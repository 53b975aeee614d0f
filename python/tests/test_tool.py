"""The module equals the command-line tool bit for bit. map_mesh against --per-face: the tool's
binary PLY output carries the unwelded mesh it mapped (positions, normals, triangles) and its
(s, t), and mapping that mesh with the module under the same options gives the same floats.
map_split and Scene.map against the tool's defaults (fit, one side per face, seam fix) on scenes
written as glTF. Runs when the build has the tool (XELRMA_XELMAP, set by CTest)."""

import math
import os
import subprocess

import numpy as np
import pytest

import xelrma
from xelrma_fixtures import box, welded_torus, write_gltf
from xelrma_reference import bit_diff, same_bits

XELMAP = os.environ.get("XELRMA_XELMAP")
pytestmark = pytest.mark.skipif(not XELMAP, reason="the build has no xelmap tool")

PLY_TYPES = {"char": "i1", "uchar": "u1", "short": "<i2", "ushort": "<u2", "int": "<i4", "uint": "<u4",
             "float": "<f4", "double": "<f8"}

# Every option the mesh path reads, away from its default; --flip-s must play no part.
OPTIONS = ["--size", "1.5", "--scale-s", "2", "--scale-t", "-0.5", "--translate-s", "0.25", "--translate-t", "-1",
           "--rotation", "30", "--flip-s",
           "--matrix", "0.8 -0.6 0.1 0.5  0.6 0.8 0.2 -2  0.05 0.1 1.5 0.25",
           "--axis", "z"]  # an OBJ file's auto axis is y; the operator below has the matrix alone
PARAMETERS = dict(size=1.5, scale_s=2.0, scale_t=-0.5, translate_s=0.25, translate_t=-1.0,
                  rotation=30, flip_s=1,
                  matrix=np.array([[0.8, -0.6, 0.1, 0.5], [0.6, 0.8, 0.2, -2.0], [0.05, 0.1, 1.5, 0.25]]))


def read_binary_ply(path):
    """The vertex properties (name -> array) and the faces of a little-endian binary PLY file."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    assert header[0] == "ply" and header[1].startswith("format binary_little_endian"), header[:2]
    elements = []
    for line in header:
        words = line.split()
        if words[0] == "element":
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property":
            elements[-1][2].append(words[1:])
    at = end
    vertices = faces = None
    for name, count, properties in elements:
        if name == "vertex":
            assert all(p[0] != "list" for p in properties)
            dtype = np.dtype([(p[1], PLY_TYPES[p[0]]) for p in properties])
            vertices = np.frombuffer(data, dtype=dtype, count=count, offset=at)
            at += count * dtype.itemsize
        elif name == "face":
            (kind, length_type, index_type, _), = properties
            assert kind == "list"
            # Triangles only: every face is a count of 3 and three indices.
            dtype = np.dtype([("n", PLY_TYPES[length_type]), ("v", PLY_TYPES[index_type], (3,))])
            records = np.frombuffer(data, dtype=dtype, count=count, offset=at)
            assert (records["n"] == 3).all()
            faces = records["v"].astype(np.int64)
            at += count * dtype.itemsize
    assert at == len(data)
    return vertices, faces


def map_with_tool_and_module(tmp_path, inputs):
    out = tmp_path / "mapped.ply"
    run = subprocess.run([XELMAP, *inputs, "--per-face", "--fit", "off", *OPTIONS, "-o", str(out)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    vertices, faces = read_binary_ply(out)
    positions = np.stack([vertices["x"], vertices["y"], vertices["z"]], axis=1)
    normals = np.stack([vertices["nx"], vertices["ny"], vertices["nz"]], axis=1)
    tool_st = np.stack([vertices["s"], vertices["t"]], axis=1)
    module_st = xelrma.Operator("cubic", **PARAMETERS).map_mesh(positions, normals, triangles=faces)
    return positions, faces, tool_st, module_st


def test_map_mesh_equals_tool_per_face_on_a_small_mesh(tmp_path):
    # Four triangles facing up, sideways, down and obliquely, with normals that are not unit.
    corners = [[0, 0, 0], [1, 0, 0], [0, 1, 0],
               [2, 0, 0], [2, 1, 0], [2, 0, 1],
               [0, 0, -1], [0, 1, -1], [1, 0, -1],
               [0.3, -0.2, 0.5], [1.25, 0.75, 0.1], [-0.5, 1.5, 2.0]]
    normals = [[0, 0, 2], [0, 0, 2], [0, 0, 2],
               [1, 0, 0], [1, 0.5, 0], [1, 0, -0.5],
               [0, 0, -1], [0, 0, -1], [0, 0, -1],
               [0.2, -0.3, 0.9], [-0.1, 0.1, 0.8], [0.3, 0.3, 0.3]]
    obj = tmp_path / "mesh.obj"
    lines = [f"v {x} {y} {z}" for x, y, z in corners] + [f"vn {x} {y} {z}" for x, y, z in normals]
    lines += [f"f {k + 1}//{k + 1} {k + 2}//{k + 2} {k + 3}//{k + 3}" for k in range(0, 12, 3)]
    obj.write_text("\n".join(lines) + "\n")

    positions, faces, tool_st, module_st = map_with_tool_and_module(tmp_path, [str(obj)])
    # The tool mapped the corners as given, one vertex per corner, in triangle order.
    assert np.array_equal(positions, np.array(corners, dtype=np.float32))
    assert np.array_equal(faces, np.arange(12).reshape(4, 3))
    assert same_bits(module_st[:, :2], tool_st), bit_diff(module_st[:, :2], tool_st)
    assert (module_st[:, 2] == 0).all()


def test_map_mesh_equals_tool_per_face_on_the_sample_torus(tmp_path):
    positions, faces, tool_st, module_st = map_with_tool_and_module(tmp_path, [])
    assert len(faces) == 96 * 32 * 2 and len(positions) == 3 * len(faces)
    assert same_bits(module_st[:, :2], tool_st), bit_diff(module_st[:, :2], tool_st)


def run_tool(*arguments):
    run = subprocess.run([XELMAP, *map(str, arguments)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run


def ply_mesh(path):
    vertices, faces = read_binary_ply(path)
    positions = np.stack([vertices["x"], vertices["y"], vertices["z"]], axis=1)
    return positions, faces, np.stack([vertices["s"], vertices["t"]], axis=1)


# {the tool's options, the same settings as map_split keywords}
SPLIT_CASES = [
    ([], {}),  # the defaults: cubic, one side per face, fitted with the aspect kept
    (["--type", "cylindrical", "--fit", "stretch"], dict(type="cylindrical", fit="stretch")),
    (["--type", "spherical", "--axis", "y", "--rotation", "30", "--scale-s", "2"],
     dict(type="spherical", axis="y", rotation=30, scale_s=2)),
    (["--type", "planar", "--rotate-gizmo", "10", "20", "30", "--gizmo-scale", "2", "--translate", "0.5", "0", "0",
      "--fit", "off", "--translate-t", "0.25"],
     dict(type="planar", rotate_gizmo=(10, 20, 30), gizmo_scale=2, translate=(0.5, 0, 0), fit="off", translate_t=0.25)),
    (["--type", "cubic", "--sides", "vertex"], dict(type="cubic", sides="vertex")),
]


@pytest.mark.parametrize("options,keywords", SPLIT_CASES, ids=[" ".join(c[0]) or "defaults" for c in SPLIT_CASES])
def test_map_split_equals_the_tool_on_the_welded_torus(tmp_path, options, keywords):
    # The torus under a node that moves it: the tool maps it in world space and writes a PLY of world
    # positions; map_split gets the local arrays and the world matrix.
    positions, normals, faces = welded_torus()
    translation = [0.5, -2.0, 1.25]
    write_gltf(tmp_path / "torus.gltf", {"torus": dict(positions=positions, normals=normals,
                                                       faces=faces.astype(np.uint32), translation=translation)})
    run_tool(tmp_path / "torus.gltf", *options, "-o", tmp_path / "out.ply")
    tool_positions, tool_faces, tool_st = ply_mesh(tmp_path / "out.ply")
    world = np.eye(4)
    world[:3, 3] = translation
    # The tool's auto axis is the glTF file's up, y; arrays have no file, and auto is z for them.
    keywords = dict(keywords) if "--axis" in options else dict(keywords, axis="y")
    split = xelrma.map_split(positions, faces, normals, world=world, **keywords)
    assert len(tool_faces) == len(split.faces) == 4096 and len(tool_positions) == len(split.vertices)
    # Corner by corner, in the input's triangle order (each side may number its vertices its own way).
    assert same_bits(split.st[split.faces], tool_st[tool_faces]), bit_diff(split.st[split.faces], tool_st[tool_faces])
    placed = (split.vertices.astype(np.float64) + translation).astype(np.float32)
    assert same_bits(placed[split.faces], tool_positions[tool_faces])


def test_scene_map_writes_what_the_tool_writes(tmp_path):
    # Two boxes under their own nodes, mapped together (one fit) and written as PLY: the same bytes.
    meshes = {name: dict(zip(("positions", "normals", "faces"), box(centre, 0.5)), translation=translation)
              for name, centre, translation in (("a", (-1, 0, 0), (0, 0, 1)), ("b", (1, 0.5, 0), (2, 0, 0)))}
    write_gltf(tmp_path / "boxes.gltf", meshes)
    run_tool(tmp_path / "boxes.gltf", "--type", "cylindrical", "--axis", "x", "-o", tmp_path / "tool.ply")
    scene = xelrma.load(tmp_path / "boxes.gltf")
    mapping = scene.map(type="cylindrical", axis="x")
    assert mapping.mapped_meshes == [0, 1] and mapping.copies == 0
    xelrma.save(scene, tmp_path / "module.ply")
    assert (tmp_path / "module.ply").read_bytes() == (tmp_path / "tool.ply").read_bytes()
    # The printed parameters are the operator's: the tool's --verbose line is the module's description.
    verbose = run_tool(tmp_path / "boxes.gltf", "--type", "cylindrical", "--axis", "x", "--verbose")
    assert mapping.description in verbose.stdout + verbose.stderr
