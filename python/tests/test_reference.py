"""The module gives the library's results bit for bit: every case that the C++ reference program
wrote (every type, default and placed parameters, one normal or one per vertex, the mesh path), the
projection frames and the sector tables, whatever form the input arrays take."""

import numpy as np
import pytest

import xelrma
from xelrma_reference import bit_diff, load, same_bits

REFERENCE = load()
VERTEX_CASES = [c for c in REFERENCE.cases if c.kind == 0]
MESH_CASES = [c for c in REFERENCE.cases if c.kind == 1]


def test_reference_covers_every_type_and_both_paths():
    # Guards the comparison below against a reference file that lost its cases.
    assert sorted({c.type for c in VERTEX_CASES}) == [0, 1, 2, 3, 4, 5, 6, 7, 8, 11]
    assert {c.normal_mode for c in VERTEX_CASES} == {1, 2}
    assert len(MESH_CASES) >= 2


@pytest.mark.parametrize("case", VERTEX_CASES, ids=repr)
def test_map_equals_library(case):
    op = xelrma.Operator(type=case.type, **case.parameters)
    got = op.map(REFERENCE.vertices, case.normals_for(REFERENCE.normals), REFERENCE.uvs)
    assert same_bits(got, case.expected), bit_diff(got, case.expected)


@pytest.mark.parametrize("case", VERTEX_CASES, ids=repr)
def test_properties_and_one_line_map_equal_library(case):
    # The same parameters set one property at a time, in the order of the reference program, and
    # through the module-level function.
    op = xelrma.Operator(type=case.type, allow_raw_type=case.parameters["allow_raw_type"])
    for name in ("matrix", "flip_s", "flip_t", "scale_s", "scale_t", "translate_s", "translate_t", "rotation_radians",
                 "size", "use_normal", "adaptive_coeff"):
        setattr(op, name, case.parameters[name])
    normals = case.normals_for(REFERENCE.normals)
    got = op.map(REFERENCE.vertices, normals, uvs=REFERENCE.uvs)
    assert same_bits(got, case.expected), bit_diff(got, case.expected)
    if any(case.parameters[name] not in (0, 1) for name in ("flip_s", "flip_t", "use_normal")):
        # The one-line form takes the settings table's flags (True or False), as map_split does; the
        # library's other flag bytes stay the Operator's.
        with pytest.raises(ValueError, match="is not a flag"):
            xelrma.map(REFERENCE.vertices, normals, type=case.type, uvs=REFERENCE.uvs, **case.parameters)
        return
    got = xelrma.map(REFERENCE.vertices, normals, type=case.type, uvs=REFERENCE.uvs, **case.parameters)
    assert same_bits(got, case.expected), bit_diff(got, case.expected)


@pytest.mark.parametrize("case", MESH_CASES, ids=repr)
def test_map_mesh_equals_library(case):
    op = xelrma.Operator(type=case.type, **case.parameters)
    got = op.map_mesh(REFERENCE.vertices, case.normals_for(REFERENCE.normals), triangles=case.triangles,
                      runs=case.runs, second_runs=case.second_runs)
    # Rows that no face set names are NaN on both sides, with the same bits.
    assert same_bits(got, case.expected), bit_diff(got, case.expected)


def test_map_mesh_leaves_unnamed_rows_nan():
    case = MESH_CASES[0]
    named = np.unique(np.concatenate([case.triangles.ravel()] + case.runs + case.second_runs))
    got = xelrma.Operator().map_mesh(REFERENCE.vertices, REFERENCE.normals, triangles=case.triangles,
                                     runs=case.runs, second_runs=case.second_runs)
    unnamed = np.setdiff1d(np.arange(len(got)), named)
    assert len(unnamed) > 0
    assert np.isnan(got[unnamed]).all()
    assert not np.isnan(got[named]).any()


# Every form of the same numbers: each must give the float32 C-contiguous result bit for bit
# (a conversion that ignored strides, byte order or the column order would not).
INPUT_FORMS = {
    "float64": lambda a: a.astype(np.float64),
    "fortran order": lambda a: np.asfortranarray(a),
    "strided view": lambda a: np.repeat(a, 2, axis=0)[::2],
    "big-endian": lambda a: a.astype(">f4"),
    "nested lists": lambda a: a.tolist(),
    "read-only": lambda a: _read_only(a),
}


def _read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


@pytest.mark.parametrize("form", INPUT_FORMS, ids=str)
def test_any_array_like_gives_the_same_bits(form):
    convert = INPUT_FORMS[form]
    for case in VERTEX_CASES:
        op = xelrma.Operator(type=case.type, **case.parameters)
        normals = case.normals_for(REFERENCE.normals)
        got = op.map(convert(REFERENCE.vertices), convert(normals), convert(REFERENCE.uvs))
        assert same_bits(got, case.expected), f"{case}: {bit_diff(got, case.expected)}"
    for case in MESH_CASES:
        op = xelrma.Operator(type=case.type, **case.parameters)
        normals = case.normals_for(REFERENCE.normals)
        got = op.map_mesh(convert(REFERENCE.vertices), convert(normals), triangles=case.triangles.astype(np.int64),
                          runs=[r.tolist() for r in case.runs], second_runs=case.second_runs)
        assert same_bits(got, case.expected), f"{case}: {bit_diff(got, case.expected)}"


def test_integer_vertices_and_index_types():
    # Integer coordinates are converted to float; index arrays of any integer type name the same
    # vertices.
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], dtype=np.int32)
    normals = np.array([[0, 0, 1]] * 3, dtype=np.int8)
    expected = np.array([[0.5, 0.5, 0], [1.5, 0.5, 0], [0.5, 1.5, 0]], dtype=np.float32)
    for dtype in (np.int8, np.uint8, np.int16, np.uint32, np.int64, np.uint64):
        got = xelrma.Operator().map_mesh(vertices, normals, triangles=np.array([[0, 1, 2]], dtype=dtype))
        assert same_bits(got, expected), dtype


def test_readme_example():
    got = xelrma.map([[0.25, -1, 7]], type="planar")
    assert same_bits(got, np.array([[0.75, -0.5, 0.0]], dtype=np.float32))


@pytest.mark.parametrize("index", range(len(REFERENCE.frames)))
def test_projection_transformation_equals_library(index):
    direction, orientation, expected = REFERENCE.frames[index]
    got = xelrma.projection_transformation(direction, orientation)
    assert same_bits(got, expected), bit_diff(got, expected)
    if same_bits(orientation, np.eye(3)):
        assert same_bits(xelrma.projection_transformation(direction.tolist()), expected)


@pytest.mark.parametrize("index", range(len(REFERENCE.tables)))
def test_adaptive_transformations_equal_library(index):
    e, orientation, expected = REFERENCE.tables[index]
    got = xelrma.adaptive_transformations(e, orientation)
    assert got.shape == (2 * e * e, 4, 4)
    assert same_bits(got, expected), bit_diff(got, expected)



def test_float32_c_contiguous_input_is_not_copied():
    # NumPy reports its buffers to tracemalloc: mapping float32 C-contiguous arrays allocates the
    # output and nothing of the input's size; float64 input costs one converted copy per array.
    import tracemalloc

    n = 200_000
    vertices = np.random.default_rng(5).uniform(-1.0, 1.0, (n, 3)).astype(np.float32)
    normals = np.ones((n, 3), dtype=np.float32)
    op = xelrma.Operator("cubic")
    output = n * 3 * 4

    def peak(*arrays):
        tracemalloc.start()
        try:
            op.map(*arrays)
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    assert output <= peak(vertices, normals) < output + output // 4
    assert peak(vertices.astype(np.float64), normals.astype(np.float64)) >= 3 * output
