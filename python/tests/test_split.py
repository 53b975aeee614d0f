"""map_split: the mesh library's operations on arrays. One side per face on a welded mesh, the split
vertices and their index map, polygons, world space, the fit and the parameters it reports, and the
settings' defaults as the signature shows them."""

import inspect
import math
import warnings

import numpy as np
import pytest

import xelrma
from xelrma_fixtures import welded_torus
from xelrma_reference import bit_diff, same_bits


POSITIONS, NORMALS, FACES = welded_torus()


def area_ratios(positions, st, faces):
    """Every triangle's (s, t) area over its 3D area."""
    p = positions.astype(np.float64)[faces]
    q = st.astype(np.float64)[faces]
    area3d = np.linalg.norm(np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]), axis=1)
    e1, e2 = q[:, 1] - q[:, 0], q[:, 2] - q[:, 0]
    return np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]) / area3d


@pytest.mark.parametrize("type", ["cubic", "cylindrical"])
def test_one_side_per_face_keeps_every_triangle_near_the_largest_ratio(type):
    assert len(FACES) == 4096
    split = xelrma.map_split(POSITIONS, FACES, NORMALS, type=type, sides="face")
    ratios = area_ratios(split.vertices, split.st, split.faces)
    assert ratios.min() >= ratios.max() / math.sqrt(3), (ratios.min(), ratios.max())
    # The library's per-vertex rule smears the triangles whose corners choose different sides.
    smeared = xelrma.map_split(POSITIONS, FACES, NORMALS, type=type, sides="vertex")
    ratios = area_ratios(smeared.vertices, smeared.st, smeared.faces)
    assert ratios.min() < ratios.max() / math.sqrt(3)


def test_the_index_map_carries_attributes():
    rng = np.random.default_rng(5)
    colours = rng.random((len(POSITIONS), 4)).astype(np.float32)
    split = xelrma.map_split(POSITIONS, FACES.astype(np.uint16), NORMALS, type="cubic")
    assert split.vertices_added_by_split > 0 and len(split.vertices) == len(POSITIONS) + split.vertices_added_by_split
    assert split.source.dtype == np.int32 and split.faces.dtype == np.int32
    # Every output vertex copies its source: the position and the input normals bit for bit, and
    # any attribute through the same map; every corner still names the input's vertex.
    assert same_bits(split.vertices, POSITIONS[split.source])
    assert same_bits(split.normals, NORMALS[split.source])
    assert np.array_equal(split.source[split.faces], FACES)
    assert np.array_equal(split.source_face, np.arange(len(FACES)))
    carried = colours[split.source]
    assert same_bits(carried[split.faces], colours[FACES])


def test_polygons_fan_into_the_triangles_they_name():
    # Two quads and a pentagon of a strip; offsets name the corners of each.
    positions = np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0], [0, 1, 0], [1, 1, 0], [2, 1, 0], [3, 1, 0],
                          [3.5, 0.5, 0]], np.float32)
    corners = np.array([0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 8, 7, 6], np.int64)
    offsets = [0, 4, 8, 13]
    fanned = [[0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 8], [2, 8, 7], [2, 7, 6]]
    polygons = xelrma.map_split(positions, corners, offsets=offsets, type="planar")
    triangles = xelrma.map_split(positions, fanned, type="planar")
    assert np.array_equal(polygons.source[polygons.faces], fanned)
    assert np.array_equal(polygons.source_face, [0, 0, 1, 1, 2, 2, 2])
    assert same_bits(polygons.st, triangles.st)


def world_positions(positions, world):
    """x' = ((m0 x + m1 y) + m2 z) + t in double, rounded once to float, as the mesh library places them."""
    p = positions.astype(np.float64)
    rows = [((world[r, 0] * p[:, 0] + world[r, 1] * p[:, 1]) + world[r, 2] * p[:, 2]) + world[r, 3] for r in range(3)]
    return np.stack(rows, axis=1).astype(np.float32)


@pytest.mark.parametrize("fit", ["aspect", "stretch"])
def test_the_fit_spans_the_unit_square_and_reports_what_the_operator_was_called_with(fit):
    # A placed torus mapped planar and spherical from above: the written coordinates start at 0 and
    # span [0, 1] (the longer side with aspect), and the reported operator, called on the
    # world-space positions, gives them bit for bit.
    turn = math.radians(25)
    world = np.array([[2 * math.cos(turn), -2 * math.sin(turn), 0, 5], [2 * math.sin(turn), 2 * math.cos(turn), 0, -3],
                      [0, 0, 0.5, 10], [0, 0, 0, 1]])
    for type in ("planar", "normal"):
        split = xelrma.map_split(POSITIONS, FACES, NORMALS, world=world, type=type, fit=fit)
        low, high = split.st.min(axis=0).astype(np.float64), split.st.max(axis=0).astype(np.float64)
        assert np.all(np.abs(low) <= 2.0**-22), low
        spans = high - low
        assert abs(spans.max() - 1.0) <= 2.0**-22, spans
        if fit == "stretch":
            assert np.all(np.abs(spans - 1.0) <= 2.0**-22), spans
        assert not split.per_face and split.vertices_added_by_split == 0 and np.array_equal(split.world, world)
        if type == "planar":  # reads no normals: the operator's call needs the positions only
            again = split.operator.map(world_positions(split.vertices, world))[:, :2]
            assert same_bits(again, split.st), bit_diff(again, split.st)


def test_world_positions_and_normals_are_what_map_split_maps():
    # A mesh placed by its world matrix maps as the same mesh taken to world space first by
    # world_positions and world_normals: a front end that maps world-space arrays itself sees the
    # inputs map_split sees (NumPy's own inverse differs from the library's in the last bits).
    rng = np.random.default_rng(11)
    for _ in range(40):
        turn, _ = np.linalg.qr(rng.normal(size=(3, 3)))
        world = np.eye(4)
        world[:3, :3] = turn @ np.diag(rng.uniform(0.2, 3.0, 3))
        world[:3, 3] = rng.normal(size=3)
        settings = dict(type="cubic", sides="vertex", fit="aspect")
        placed = xelrma.map_split(POSITIONS, FACES, NORMALS, world=world, **settings)
        moved = xelrma.map_split(xelrma.world_positions(POSITIONS, world), FACES, xelrma.world_normals(NORMALS, world),
                                 **settings)
        assert same_bits(placed.st, moved.st), bit_diff(placed.st, moved.st)
    identity = xelrma.world_normals(NORMALS, np.eye(4))
    assert identity.dtype == np.float32 and same_bits(identity, NORMALS)


def test_rotations_are_in_degrees_as_the_operator_stores_them():
    # The mesh library and the Operator turn degrees into the same float radians.
    for degrees in (30, -0.1, 1e-3, 123.456, 359.99, -7200.5):
        split = xelrma.map_split(POSITIONS[:3], [[0, 1, 2]], type="planar", fit="off", rotation=degrees)
        assert split.operator == xelrma.Operator("planar", rotation=degrees), degrees
    split = xelrma.map_split(POSITIONS, FACES, NORMALS, type="planar", fit="off", rotation=30, scale_s=2,
                             translate_t=0.25)
    assert split.operator == xelrma.Operator("planar", rotation=30, scale_s=2, translate_t=0.25)
    again = split.operator.map(POSITIONS)[:, :2]
    assert same_bits(again, split.st), bit_diff(again, split.st)
    # The gizmo turned a quarter about z maps (x, y) as the unturned gizmo maps (y, -x).
    turned = xelrma.map_split(POSITIONS, FACES, type="planar", fit="off", rotate_gizmo=(0, 0, 90))
    expected = xelrma.map(np.stack([POSITIONS[:, 1], -POSITIONS[:, 0], POSITIONS[:, 2]], 1), type="planar")
    assert np.allclose(turned.st, expected[turned.source, :2], atol=1e-6)


def test_the_seam_fix_keeps_every_triangle_within_half_the_texture():
    fixed = xelrma.map_split(POSITIONS, FACES, NORMALS, type="spherical")
    assert fixed.vertices_added_by_seam_fix > 0
    spans = np.ptp(fixed.st[fixed.faces][:, :, 0], axis=1)
    assert spans.max() < 0.5 * np.ptp(fixed.st[:, 0])
    torn = xelrma.map_split(POSITIONS, FACES, NORMALS, type="spherical", fix_seams=False)
    assert torn.vertices_added_by_seam_fix == 0
    assert np.ptp(torn.st[torn.faces][:, :, 0], axis=1).max() > 0.5 * np.ptp(torn.st[:, 0])


@pytest.mark.parametrize("seed", range(4))
def test_longitudes_are_the_sides_the_seam_fix_acts_on(seed):
    # A band of quads around the gizmo's axis, placed by a turned, scaled and moved gizmo: the
    # triangles whose longitudes lie above and below 0 more than half a turn apart are those the
    # seam fix repairs, each vertex below 0 among them copied once.
    rng = np.random.default_rng(seed)
    q, _ = np.linalg.qr(rng.standard_normal((3, 3)))
    placement = np.eye(4)
    placement[:3, :3] = q * rng.uniform(0.5, 3.0, 3)
    placement[:3, 3] = rng.uniform(-2.0, 2.0, 3)
    n = 12
    angles = 2.0 * np.pi * (np.arange(n) + rng.uniform(0.1, 0.9)) / n
    frame = np.array([(math.cos(a), math.sin(a), z) for z in (-0.5, 0.5) for a in angles])
    positions = (frame @ placement[:3, :3].T + placement[:3, 3]).astype(np.float32)
    faces = np.array([t for k in range(n) for t in ((k, (k + 1) % n, n + k), ((k + 1) % n, n + (k + 1) % n, n + k))])
    theta, radius = xelrma.Operator("spherical", matrix=placement).longitudes(positions)
    assert theta.dtype == radius.dtype == np.float32 and theta.shape == radius.shape == (2 * n,)
    copied = set()
    for triangle in faces:
        corners = theta[triangle].astype(np.float64)
        if corners.min() < 0 < corners.max() and corners.max() - corners.min() > math.pi:
            copied.update(int(v) for v in triangle if theta[v] < 0)
    assert copied
    split = xelrma.map_split(positions, faces, type="spherical", matrix=placement, fit="off")
    assert split.vertices_added_by_seam_fix == len(copied)
    with pytest.raises(ValueError, match="longitudes: the planar type has no longitude seam"):
        xelrma.Operator("planar").longitudes(positions)


def test_the_signature_is_the_settings_table():
    parameters = inspect.signature(xelrma.map_split).parameters
    assert list(parameters)[:6] == ["vertices", "faces", "normals", "uvs", "world", "offsets"]
    assert list(parameters)[-1] == "allow_raw_type"
    keywords = [setting.keyword for setting in xelrma.SETTINGS if setting.keyword != "uv_source"]
    assert list(parameters)[6:-1] == keywords
    for setting in xelrma.SETTINGS:
        if setting.keyword == "uv_source":
            continue
        assert parameters[setting.keyword].default == setting.default, setting.keyword
        assert parameters[setting.keyword].kind is inspect.Parameter.KEYWORD_ONLY
        assert setting.keyword + ": " in xelrma.map_split.__doc__, setting.keyword
    # The type-dependent ones are None (the library picks per type) and the matrix None (identity).
    for name in ("sides", "fix_seams", "fit", "matrix", "offsets"):
        assert parameters[name].default is None
    with pytest.raises(TypeError, match="did you mean scale_s"):
        xelrma.map_split(POSITIONS, FACES, scale_ss=2)
    with pytest.raises(TypeError):
        xelrma.map_split(POSITIONS, FACES, uv_source=1)  # the uvs array is the channel


# {keywords, the start of the one warning they give}: settings that play no part, named as keywords.
INEFFECTIVE = [
    (dict(type="cubic", size=2), "size plays no part with the cubic type"),
    (dict(type="cubic", per_face=True, flip_s=True), "flip_s plays no part with per_face"),
    (dict(type="planar", sides="face"), "sides plays no part with the planar type"),
    (dict(type="planar", fix_seams=False), "fix_seams=False plays no part with the planar type"),
]


@pytest.mark.parametrize("keywords,expected", INEFFECTIVE, ids=[w.split(" ")[0] for _, w in INEFFECTIVE])
def test_a_setting_that_plays_no_part_warns(keywords, expected):
    with pytest.warns(UserWarning) as caught:
        split = xelrma.map_split(POSITIONS, FACES, NORMALS, **keywords)
    assert [str(w.message) for w in caught] == split.warnings and len(split.warnings) == 1
    assert split.warnings[0].startswith(expected), split.warnings


def test_the_defaults_warn_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for type in xelrma.TYPES:
            assert xelrma.map_split(POSITIONS, FACES, NORMALS, uvs=POSITIONS[:, :2], type=type).warnings == []


def test_threads_give_the_same_bits():
    for keywords in (dict(type="cubic"), dict(type="cubic", per_face=True), dict(type="spherical", flat=True)):
        single = xelrma.map_split(POSITIONS, FACES, NORMALS, **keywords)
        for threads in (3, 0):
            several = xelrma.map_split(POSITIONS, FACES, NORMALS, threads=threads, **keywords)
            for name in ("vertices", "faces", "st", "source", "normals"):
                assert same_bits(getattr(several, name), getattr(single, name)), (keywords, threads, name)
