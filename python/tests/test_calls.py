"""The vertex call's own paths: the finiteness test finds the first bad value wherever it lies and
whatever the threads; out= arrays are written in place, refused when unusable, and left untouched
by a refused call; map() keeps operators per keywords without mixing keywords that differ; every
thread count, automatic included, gives the single call's bits."""

import numpy as np
import pytest

import xelrma


def torus(n, seed=3):
    rng = np.random.default_rng(seed)
    angles = rng.uniform(0.0, 2.0 * np.pi, (n, 2))
    ring = 3.0 + np.cos(angles[:, 1])
    vertices = np.stack([ring * np.cos(angles[:, 0]), ring * np.sin(angles[:, 0]), np.sin(angles[:, 1])], axis=1)
    normals = rng.normal(size=(n, 3))
    return vertices.astype(np.float32), normals.astype(np.float32)


# Rows of a large array, so that the test runs over several blocks and threads: in the first block,
# at a block's edge, in a later thread's range, in the last (partial) block, in the very last float.
N = 300001


@pytest.mark.parametrize("row,column", [(0, 0), (341, 1), (342, 2), (150000, 0), (299990, 1), (N - 1, 2)])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("threads", [0, 1, 4])
def test_first_non_finite_value_is_named(row, column, bad, threads):
    vertices, _ = torus(N)
    vertices[row, column] = bad
    vertices[row + 7 if row + 7 < N else 0, 0] = np.nan  # a later (or earlier, row 0) one as well
    first = min(row, 0 if row + 7 >= N else row)
    with pytest.raises(ValueError, match=r"vertices: row %d holds" % first):
        xelrma.Operator("planar").map(vertices, threads=threads)


def test_subnormals_and_extremes_are_finite():
    values = np.array([[1e-45, -1e-45, 3.4028235e38], [-3.4028235e38, 1.1754942e-38, -0.0]], np.float32)
    vertices = np.tile(values, (5000, 1))
    assert np.isfinite(xelrma.Operator("planar").map(vertices)).all()


@pytest.mark.parametrize("kind", ["planar", "spherical", "cubic", "normal", "adaptive"])
@pytest.mark.parametrize("threads", [0, 1, 3, 8])
def test_threads_and_out_give_the_single_calls_bits(kind, threads):
    vertices, normals = torus(70001)
    op = xelrma.Operator(kind, adaptive_coeff=4 if kind == "adaptive" else 0, rotation=30, scale_s=0.75)
    single = np.empty((len(vertices), 3), np.float32)
    op._library_call(vertices, normals, single)
    assert op.map(vertices, normals, threads=threads).tobytes() == single.tobytes()
    out = np.full((len(vertices), 3), 7.0, np.float32)
    result = op.map(vertices, normals, threads=threads, out=out)
    assert result.tobytes() == single.tobytes() and np.shares_memory(result, out)
    assert out.tobytes() == single.tobytes()


@pytest.mark.parametrize("out,problem", [
    (np.empty((5, 3), np.float64), "dtype float32"),
    (np.empty((4, 3), np.float32), r"shape \(5, 3\)"),
    (np.empty((5, 2), np.float32), r"shape \(5, 3\)"),
    (np.empty((3, 5), np.float32).T, "C-contiguous"),
    (np.empty((5, 6), np.float32)[:, ::2], "C-contiguous"),
    ([[0.0] * 3] * 5, "NumPy array"),
])
def test_unusable_out_is_refused(out, problem):
    vertices, _ = torus(5)
    with pytest.raises(ValueError, match="out: .*" + problem):
        xelrma.map(vertices, type="planar", out=out)


def test_read_only_out_is_refused():
    vertices, _ = torus(5)
    out = np.zeros((5, 3), np.float32)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="out: the array is read-only"):
        xelrma.map(vertices, type="planar", out=out)


def test_refused_input_leaves_out_untouched():
    vertices, _ = torus(100000)
    vertices[99999, 2] = np.nan
    out = np.full((len(vertices), 3), 5.0, np.float32)
    with pytest.raises(ValueError, match="vertices: row 99999"):
        xelrma.map(vertices, type="spherical", out=out, threads=4)
    assert (out == 5.0).all()


def test_out_may_be_the_vertices_themselves():
    vertices, _ = torus(20000)
    expected = xelrma.map(vertices, type="spherical")
    assert xelrma.map(vertices, type="spherical", out=vertices).tobytes() == expected.tobytes()


@pytest.mark.parametrize("shift", [1, -1])
@pytest.mark.parametrize("kind", ["planar", "spherical", "normal"])
@pytest.mark.parametrize("threads", [1, 4])
def test_out_overlapping_the_inputs_gives_what_a_copy_gives(shift, kind, threads):
    # out one row after (or before) the vertices, or over the normals: later vertices must not read
    # what earlier ones wrote.
    rows, normals = torus(N + 1)
    vertices = rows[:-1] if shift > 0 else rows[1:]
    original = vertices.copy()
    expected = xelrma.map(original, normals[:N].copy(), type=kind, threads=threads)
    got = xelrma.map(vertices, normals[:N], type=kind, threads=threads, out=rows[1:] if shift > 0 else rows[:-1])
    assert got.tobytes() == expected.tobytes()
    shared = normals.copy()
    over = xelrma.map(original, shared[:N], type=kind, threads=threads, out=shared[1:])
    assert over.tobytes() == expected.tobytes()


def test_map_keeps_keywords_that_look_alike_apart():
    # 0.0 and -0.0, 1 and True, a list and an array of the same matrix, keyword order: each call maps
    # as a fresh operator of its own keywords would.
    vertices, normals = torus(1000)
    matrix = [[0.0, -1.0, 0.0, 0.5], [1.0, 0.0, 0.0, 0.0], [0.0, 0.0, 2.0, 0.0]]
    calls = [
        dict(type="planar", translate_s=0.0), dict(type="planar", translate_s=-0.0),
        dict(type="cubic", flip_s=1), dict(type="cubic", flip_s=True), dict(type="cubic", flip_s=0),
        dict(type="cubic", matrix=matrix), dict(type="cubic", matrix=np.array(matrix)),
        dict(type="cubic", scale_s=2.0, rotation=10.0), dict(type="cubic", rotation=10.0, scale_s=2.0),
        dict(type="spherical", scale_s=2.0), dict(type=1, scale_s=2.0),
    ]
    for _ in range(2):  # the second round from the kept operators
        for keywords in calls:
            keywords = dict(keywords)
            kind = keywords.pop("type")
            expected = xelrma.Operator(kind, **keywords).map(vertices, normals)
            assert xelrma.map(vertices, normals, type=kind, **keywords).tobytes() == expected.tobytes(), keywords


def test_map_checks_keywords_on_every_call():
    vertices, _ = torus(10)
    xelrma.map(vertices, type="planar", scale_s=2.0)
    with pytest.raises(ValueError, match="scale_s"):
        xelrma.map(vertices, type="planar", scale_s=0.0)
    with pytest.raises(ValueError, match="threads"):
        xelrma.map(vertices, type="planar", scale_s=2.0, threads=-1)
    # A matrix that changes between calls maps with its new values.
    matrix = np.array([[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0]])
    first = xelrma.map(vertices, type="planar", matrix=matrix)
    matrix[0, 3] = 5.0
    second = xelrma.map(vertices, type="planar", matrix=matrix)
    assert (second[:, 0] != first[:, 0]).all()


@pytest.mark.parametrize("threads", [0, 1, 4])
def test_a_bad_vertex_is_named_before_a_bad_normal(threads):
    # As when every array is tested before the call: a vertex late in the array before a normal early.
    vertices, normals = torus(N)
    normals[3, 1] = np.nan
    vertices[N - 2, 0] = np.inf
    with pytest.raises(ValueError, match="vertices: row %d holds inf" % (N - 2)):
        xelrma.map(vertices, normals, type="cubic", threads=threads)
    with pytest.raises(ValueError, match="vertices: row %d holds inf" % (N - 2)):  # one normal for all
        xelrma.map(vertices, [[0.0, np.nan, 1.0]], type="cubic", threads=threads)
    vertices[N - 2, 0] = 1.0
    with pytest.raises(ValueError, match="normals: row 3 holds nan"):
        xelrma.map(vertices, normals, type="cubic", threads=threads)


@pytest.mark.parametrize("threads", [0, 1, 4])
def test_results_beyond_the_float_range_are_counted_on_every_thread(threads):
    vertices, _ = torus(N)
    vertices[::1000] *= np.float32(3e37)  # the spherical radius overflows for every thousandth vertex
    expected = int(np.count_nonzero(~np.isfinite(xelrma.Operator("spherical").map(vertices)[:, :2]).all(axis=1)))
    assert expected > 100
    with pytest.raises(ValueError, match="vertices: %d of %d vertices got texture coordinates beyond" % (expected, N)):
        xelrma.map(vertices, type="spherical", threads=threads)
