"""Arguments that break the operator's caller limits, and every value the tool refuses, are refused
with a ValueError that names the argument (and the allowed range), before the library is called;
the nearest valid calls still work."""

import numpy as np
import pytest

import xelrma

V3 = np.array([[0.25, -1.0, 7.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.5]], dtype=np.float32)
N3 = np.array([[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], dtype=np.float32)
UV3 = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0]], dtype=np.float32)
TRI = np.array([[0, 1, 2]])


def op(type="cubic", **parameters):
    return xelrma.Operator(type, **parameters)


# {what the row shows, the call, the argument the message must name}
VALUE_ERRORS = [
    # vertex arrays
    ("vertices of two columns", lambda: op().map(V3[:, :2], N3), "vertices"),
    ("a single vertex as a 1-D array", lambda: op("planar").map(V3[0]), "vertices"),
    ("vertices with a third axis", lambda: op("planar").map(V3[None]), "vertices"),
    ("vertices of strings", lambda: op("planar").map(np.array([["a", "b", "c"]])), "vertices"),
    ("complex vertices", lambda: op("planar").map(V3.astype(np.complex64)), "vertices"),
    ("boolean vertices", lambda: op("planar").map(V3 > 0), "vertices"),
    ("ragged vertex lists", lambda: op("planar").map([[0, 1, 2], [3, 4]]), "vertices"),
    # normals that a type reads
    ("cubic without normals", lambda: op("cubic").map(V3), "normals"),
    ("cylindrical without normals", lambda: op("cylindrical").map(V3), "normals"),
    ("normal projection without normals", lambda: op("normal").map(V3), "normals"),
    ("adaptive without normals", lambda: op("adaptive", adaptive_coeff=2).map(V3), "normals"),
    ("signed planar without normals", lambda: op("signed-planar").map(V3), "normals"),
    ("planar with use_normal without normals", lambda: op("planar", use_normal=1).map(V3), "normals"),
    ("two normals for three vertices", lambda: op().map(V3, N3[:2]), "normals"),
    ("no normal for three vertices", lambda: op().map(V3, N3[:0]), "normals"),
    ("four normals for three vertices", lambda: op().map(V3, np.vstack([N3, N3[:1]])), "normals"),
    ("normals of two columns", lambda: op().map(V3, N3[:, :2]), "normals"),
    ("normals of the wrong length, unread by the type", lambda: op("spherical").map(V3, N3[:2]), "normals"),
    # UV pairs
    ("uv type without pairs", lambda: op("uv").map(V3, N3), "uvs"),
    ("uv type with a pair short", lambda: op("uv").map(V3, N3, UV3[:2]), "uvs"),
    ("uv type with a pair too many", lambda: op("uv").map(V3, N3, np.vstack([UV3, UV3[:1]])), "uvs"),
    ("pairs of the wrong length for another type", lambda: op("planar").map(V3, uvs=UV3[:2]), "uvs"),
    ("pairs of three values", lambda: op("uv").map(V3, uvs=np.zeros((3, 3))), "uvs"),
    # the mesh path
    ("triangle naming the vertex count", lambda: op().map_mesh(V3, N3, triangles=[[0, 1, 3]]), "triangles"),
    ("negative vertex number", lambda: op().map_mesh(V3, N3, triangles=[[0, -1, 2]]), "triangles"),
    ("huge unsigned vertex number", lambda: op().map_mesh(V3, N3, triangles=np.array([[0, 1, 2**63]], np.uint64)),
     "triangles"),
    ("float vertex numbers", lambda: op().map_mesh(V3, N3, triangles=[[0.0, 1.0, 2.0]]), "triangles"),
    ("triangles of two corners", lambda: op().map_mesh(V3, N3, triangles=[[0, 1]]), "triangles"),
    ("triangles as a flat list", lambda: op().map_mesh(V3, N3, triangles=[0, 1, 2]), "triangles"),
    ("run naming the vertex count", lambda: op().map_mesh(V3, N3, runs=[[0, 1], [2, 3]]), "runs[1]"),
    ("negative entry in a second run", lambda: op().map_mesh(V3, N3, second_runs=[[-3]]), "second_runs[0]"),
    ("a run of two dimensions", lambda: op().map_mesh(V3, N3, runs=[[[0, 1, 2]]]), "runs[0]"),
    ("a run of floats", lambda: op().map_mesh(V3, N3, runs=[[0.5]]), "runs[0]"),
    ("runs as one string", lambda: op().map_mesh(V3, N3, runs="012"), "runs"),
    ("runs as a number", lambda: op().map_mesh(V3, N3, runs=3), "runs"),
    ("mesh sets without normals", lambda: op().map_mesh(V3, None, triangles=TRI), "normals"),
    ("mesh with two normals for three vertices", lambda: op().map_mesh(V3, N3[:2], triangles=TRI), "normals"),
    ("mesh vertices of two columns", lambda: op().map_mesh(V3[:, :2], N3, triangles=TRI), "vertices"),
    # parameters
    ("a 3x3 matrix", lambda: setattr(op(), "matrix", np.eye(3)), "matrix"),
    ("a projective 4x4 matrix", lambda: setattr(op(), "matrix", np.diag([1.0, 1.0, 1.0, 2.0])), "matrix"),
    ("a matrix of strings", lambda: setattr(op(), "matrix", np.full((3, 4), "x")), "matrix"),
    ("an unknown type name", lambda: op("conical"), "type"),
    ("a type beyond 32 bits", lambda: op(2**31), "type"),
    ("a flag of 256", lambda: setattr(op(), "flip_s", 256), "flip_s"),
    ("a negative flag", lambda: setattr(op(), "use_normal", -1), "use_normal"),
    ("a scale beyond the float range", lambda: setattr(op(), "scale_s", 1e39), "scale_s"),
    ("a size beyond the float range", lambda: setattr(op(), "size", -1e300), "size"),
    ("a coefficient beyond 32 bits", lambda: setattr(op(), "adaptive_coeff", 2**31), "adaptive_coeff"),
    ("a coefficient beyond the largest", lambda: op("adaptive", adaptive_coeff=1000), "adaptive_coeff"),
    ("a negative coefficient", lambda: op("adaptive", adaptive_coeff=-1), "adaptive_coeff"),
    ("a scale of 0", lambda: op("planar", scale_s=0), "scale_s"),
    ("a scale of -0", lambda: setattr(op(), "scale_t", -0.0), "scale_t"),
    ("a scale that rounds to float 0", lambda: op(scale_s=1e-50), "scale_s"),
    ("a singular matrix", lambda: op(matrix=np.zeros((3, 4))), "matrix"),
    ("a matrix of rank 2", lambda: op(matrix=[[1, 0, 0, 0], [0, 1, 0, 0], [1, 1, 0, 0]]), "matrix"),
    ("a NaN in the matrix", lambda: op(matrix=[[1, 0, 0, float("nan")], [0, 1, 0, 0], [0, 0, 1, 0]]), "matrix"),
    ("an infinity in the matrix", lambda: op(matrix=np.diag([1.0, np.inf, 1.0, 1.0])), "matrix"),
    ("a type number above 8", lambda: op(42), "type"),
    ("a negative type number", lambda: setattr(op(), "type", -1), "type"),
    ("a NaN rotation", lambda: op(rotation=float("nan")), "rotation"),
    ("an infinite rotation in radians", lambda: op(rotation_radians=float("-inf")), "rotation_radians"),
    ("a rotation beyond the float range", lambda: op(rotation=1e300), "rotation"),
    ("an infinite size", lambda: op(size=float("inf")), "size"),
    ("a NaN translation", lambda: op(translate_s=float("nan")), "translate_s"),
    ("a NaN position", lambda: op("planar").map([[0.0, float("nan"), 0.0]]), "vertices"),
    ("an infinite normal", lambda: op().map(V3, [[0.0, 0.0, float("inf")]]), "normals"),
    ("a NaN UV pair", lambda: op("uv").map(V3, N3, np.vstack([UV3[:2], [[np.nan, 0.0]]])), "uvs"),
    ("a NaN position in the mesh call", lambda: op().map_mesh(np.vstack([V3[:2], [[0, 0, np.nan]]]), N3,
                                                              triangles=TRI), "vertices"),
    ("a NaN position in the one-line form", lambda: xelrma.map([[np.nan, 0, 0]], type="planar"), "vertices"),
    ("a coefficient beyond 64 bits", lambda: setattr(op(), "adaptive_coeff", -2**70), "adaptive_coeff"),
    ("a type beyond 64 bits", lambda: op(2**100), "type"),
    ("a flag beyond 64 bits", lambda: setattr(op(), "flip_t", 2**80), "flip_t"),
    ("a keyword parameter out of range", lambda: xelrma.map(V3, N3, rotation_radians=4e38), "rotation_radians"),
    # map_split: the settings (the mesh library's checks, named by the Python keyword) and the arrays
    ("a split scale of 0", lambda: xelrma.map_split(V3, TRI, scale_s=0), "scale_s"),
    ("a gizmo scale of 0", lambda: xelrma.map_split(V3, TRI, gizmo_scale=0), "gizmo_scale"),
    ("a singular split matrix", lambda: xelrma.map_split(V3, TRI, matrix=np.zeros((3, 4))), "matrix"),
    ("a split type above 8", lambda: xelrma.map_split(V3, TRI, type=42), "type"),
    ("a split coefficient beyond the largest", lambda: xelrma.map_split(V3, TRI, adaptive_coeff=1000),
     "adaptive_coeff"),
    ("an infinite gizmo translation", lambda: xelrma.map_split(V3, TRI, translate=(0, 0, np.inf)), "translate"),
    ("a NaN gizmo turn", lambda: xelrma.map_split(V3, TRI, rotate_gizmo=(np.nan, 0, 0)), "rotate_gizmo"),
    ("a gizmo turn of two numbers", lambda: xelrma.map_split(V3, TRI, rotate_gizmo=(1, 2)), "rotate_gizmo"),
    ("an unknown axis", lambda: xelrma.map_split(V3, TRI, axis="w"), "axis"),
    ("an unknown side choice", lambda: xelrma.map_split(V3, TRI, sides="edge"), "sides"),
    ("an unknown fit", lambda: xelrma.map_split(V3, TRI, fit="fill"), "fit"),
    ("a flag of 2", lambda: xelrma.map_split(V3, TRI, per_face=2), "per_face"),
    ("a face naming the vertex count", lambda: xelrma.map_split(V3, [[0, 1, 3]]), "faces"),
    ("a negative face corner", lambda: xelrma.map_split(V3, [[0, -1, 2]]), "faces"),
    ("faces of four corners", lambda: xelrma.map_split(V3, [[0, 1, 2, 0]]), "faces"),
    ("offsets that do not end at the corners", lambda: xelrma.map_split(V3, [0, 1, 2], offsets=[0, 2]), "offsets"),
    ("decreasing offsets", lambda: xelrma.map_split(V3, [0, 1, 2], offsets=[0, 3, 2, 3]), "offsets"),
    ("a middle offset past the corners", lambda: xelrma.map_split(V3, [0, 1, 2, 0], offsets=[0, 10**8, 4]),
     "offsets"),
    ("a NaN position of a used vertex", lambda: xelrma.map_split(np.vstack([V3, [[np.nan, 0, 0]]]), [[0, 1, 3]]),
     "vertices"),
    ("an infinite normal of a used vertex",
     lambda: xelrma.map_split(V3, TRI, np.vstack([N3[:2], [[0, np.inf, 0]]])), "normals"),
    ("a NaN UV pair for the uv type",
     lambda: xelrma.map_split(V3, TRI, uvs=np.vstack([UV3[:2], [[np.nan, 0]]]), type="uv"), "uvs"),
    ("split normals of the wrong count", lambda: xelrma.map_split(V3, TRI, N3[:2]), "normals"),
    ("a projective world matrix", lambda: xelrma.map_split(V3, TRI, world=np.diag([1.0, 1, 1, 2])), "world"),
    ("a singular world matrix", lambda: xelrma.map_split(V3, TRI, world=np.diag([1.0, 0, 1, 1])), "world"),
    ("a world matrix of 3x3", lambda: xelrma.map_split(V3, TRI, world=np.eye(3)), "world"),
    ("a projective world for positions", lambda: xelrma.world_positions(V3, np.diag([1.0, 1, 1, 2])), "world"),
    ("a singular world for normals", lambda: xelrma.world_normals(N3, np.diag([1.0, 0, 1, 1])), "world"),
    ("a NaN world for positions", lambda: xelrma.world_positions(V3, np.full((4, 4), np.nan)), "world"),
    ("positions of two components", lambda: xelrma.world_positions([[0.0, 1.0]], np.eye(4)), "positions"),
    ("a negative thread count", lambda: op().map(V3, N3, threads=-1), "threads"),
    ("a negative split thread count", lambda: xelrma.map_split(V3, TRI, threads=-2), "threads"),
    # free functions
    ("a direction of two components", lambda: xelrma.projection_transformation([0.0, 1.0]), "n"),
    ("an orientation of 3x4", lambda: xelrma.projection_transformation([0.0, 0.0, 1.0], np.zeros((3, 4))), "m"),
    ("a table orientation of 2x2", lambda: xelrma.adaptive_transformations(2, np.eye(2)), "m"),
    ("a table coefficient beyond 32 bits", lambda: xelrma.adaptive_transformations(-2**31 - 1), "e"),
]
if hasattr(xelrma, "preview"):  # the scene and image libraries: files and pictures
    VALUE_ERRORS += [
        ("a file that is not there", lambda: xelrma.load("/nonexistent/model.glb"), "/nonexistent/model.glb"),
        ("a preview too narrow", lambda: xelrma.preview(xelrma.map_split(V3, TRI), size=(8, 48)), "size"),
        ("a preview too tall", lambda: xelrma.preview(xelrma.map_split(V3, TRI), size=(64, 9000)), "size"),
        ("an unknown pattern", lambda: xelrma.preview(xelrma.map_split(V3, TRI), pattern="dots"), "pattern"),
        ("an unknown preview axis", lambda: xelrma.preview(xelrma.map_split(V3, TRI), axis="w"), "axis"),
        ("a texture of one channel", lambda: xelrma.preview(xelrma.map_split(V3, TRI), texture=np.zeros((4, 4))),
         "texture"),
        ("a texture file that is not there", lambda: xelrma.preview(xelrma.map_split(V3, TRI), texture="no.png"),
         "texture"),
        ("an unknown seams choice", lambda: xelrma.preview(xelrma.map_split(V3, TRI), seams="some"), "seams"),
        ("a source vertex below 0", lambda: xelrma.preview(_with_source(xelrma.map_split(V3, TRI), -1)), "source"),
        ("a source of the wrong length", lambda: xelrma.preview(_with_source(xelrma.map_split(V3, TRI), None)),
         "source"),
    ]


def _with_source(split, value):
    """`split` with its source map replaced: every entry `value`, or one entry too few for None."""
    split.source = split.source[:-1] if value is None else np.full_like(split.source, value)
    return split


@pytest.mark.parametrize("call,argument", [row[1:] for row in VALUE_ERRORS], ids=[row[0] for row in VALUE_ERRORS])
def test_value_error_names_the_argument(call, argument):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value).startswith(argument + ":") or f"{argument}:" in str(raised.value), str(raised.value)


TYPE_ERRORS = [
    ("an unknown keyword", lambda: xelrma.Operator("planar", scale=2)),
    ("an unknown keyword of map", lambda: xelrma.map(V3, type="planar", flips=1)),
    ("a scale given as text", lambda: setattr(op(), "scale_s", "2")),
    ("a coefficient given as a float", lambda: setattr(op(), "adaptive_coeff", 2.0)),
    ("a type given as a float", lambda: op(3.0)),
]


@pytest.mark.parametrize("call", [row[1] for row in TYPE_ERRORS], ids=[row[0] for row in TYPE_ERRORS])
def test_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_a_refused_parameter_changes_nothing():
    mapping = op("planar", scale_s=2.0)
    for name, value in (("scale_s", 1e39), ("scale_s", 0.0), ("flip_s", 256), ("matrix", np.eye(3)),
                        ("matrix", np.zeros((3, 4))), ("type", "conical"), ("type", 9), ("adaptive_coeff", 257),
                        ("rotation", float("nan"))):
        with pytest.raises(ValueError):
            setattr(mapping, name, value)
    assert (mapping.scale_s, mapping.flip_s, mapping.type, mapping.changes) == (2.0, 0, "planar", 1)
    assert mapping == op("planar", scale_s=2.0)


def test_limits_at_their_edges_are_accepted():
    # The valid neighbours of the refused calls: one normal for all, no vertices, sets that name
    # nothing, the last vertex number, empty runs, the float range's edge, the largest coefficient,
    # the smallest scale, a size of 0, and a raw type through its own keyword.
    one = op().map(V3, N3[:1])
    assert one.shape == (3, 3) and np.array_equal(one, op().map(V3, np.repeat(N3[:1], 3, axis=0)))
    assert op().map(np.zeros((0, 3))).shape == (0, 3)
    assert op("uv").map(np.zeros((0, 3))).shape == (0, 3)
    assert op("spherical").map(V3).shape == (3, 3)  # reads no normals
    raw = op(42, allow_raw_type=True)  # the library's own behaviour: every vertex at the placement of (0, 0)
    assert raw.type == 42 and np.array_equal(raw.map(V3), np.tile([0.5, 0.5, 0.0], (3, 1)))
    raw.type = -1
    assert raw.type == -1
    assert np.isnan(op().map_mesh(V3, None)).all()
    assert np.isnan(op().map_mesh(V3, None, triangles=[], runs=[[], []], second_runs=[])).all()
    got = op().map_mesh(V3, N3[:1], triangles=[[2, 2, 2]], runs=[[], [1]])
    assert np.isnan(got[0]).all() and not np.isnan(got[1:]).any()
    mapping = op(adaptive_coeff=xelrma.MAX_ADAPTIVE_COEFF, size=0.0, scale_t=1.5e-45)
    mapping.scale_s = 3.4028234663852886e38  # the largest float
    assert mapping.scale_s == 3.4028234663852886e38 and mapping.scale_t > 0 and mapping.size == 0.0
    assert np.array_equal(op("normal", size=0).map(V3, N3), op("normal", size=1).map(V3, N3))  # 0 means 1
