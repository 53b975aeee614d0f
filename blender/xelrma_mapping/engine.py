"""The add-on's one contact with the xelrma module: settings in, (s, t) per corner out.

Everything that knows how the module is called lives here, so that the rest of the add-on deals in
Blender data only: plain NumPy arrays of one object (local positions, normals, polygons, its world
matrix, the gizmo's placement) come in, and the corners to write with their (s, t) go out.
"""
import warnings

import numpy as np


class MappingError(Exception):
    """A problem with the user's input, worded for Blender's report area."""


# The type names in the module's order (the properties' enum is built before the module loads).
TYPE_NAMES = ("planar", "spherical", "cylindrical", "cubic", "normal", "adaptive", "signed-planar", "uv",
              "open-cylindrical")
MAX_ADAPTIVE_COEFF = 256


class _TypeFact:
    """The types of which the module's TYPE_FACTS state `fact`: `kind in CHOOSES_SIDE_BY_NORMAL`
    asks the library's own statement. Without the module no type has it (the panel then shows the
    type's common settings only, and mapping reports the missing module)."""

    def __init__(self, fact):
        self._fact = fact

    def __contains__(self, kind):
        try:
            facts = load_module().TYPE_FACTS
        except MappingError:
            return False
        return bool(facts.get(kind, {}).get(self._fact, False))


CHOOSES_SIDE_BY_NORMAL = _TypeFact("chooses_side_by_normal")
READS_CALL_NORMALS = _TypeFact("reads_call_normals")
HAS_LONGITUDE_SEAM = _TypeFact("has_longitude_seam")
USES_SIZE = _TypeFact("uses_size")
READS_UVS = _TypeFact("reads_uvs")

# The module maps large arrays on one thread per core, with the same bits.
THREADS = 0

# The settings (xelrma.SETTINGS keywords) that the engine reads itself; any other goes to the
# module's mesh call as it is (settings["extra"]), and makes the mesh call needed.
HANDLED = frozenset(("type", "fit", "axis", "sides", "flip_s", "flip_t", "scale_s", "scale_t", "translate_s",
                     "translate_t", "rotation", "size", "adaptive_coeff", "use_normal", "per_face", "flat",
                     "fix_seams"))


def reads_normals(kind, use_normal):
    """Whether the vertex path reads normals under type `kind`."""
    return kind in CHOOSES_SIDE_BY_NORMAL or kind in READS_CALL_NORMALS or (kind == "planar" and use_normal)


def load_module():
    """The xelrma module, or a MappingError that says how to install it."""
    try:
        import xelrma
    except ImportError as error:
        raise MappingError("The xelrma module is not installed for Blender's Python (%s): run "
                           "bash scripts/install-blender-addon.sh" % error) from None
    return xelrma


def has_mesh_call():
    """Whether the installed module offers the mesh call that texture fit and the seam fix need."""
    try:
        return hasattr(load_module(), "map_split")
    except MappingError:
        return False


def check_placement(placement, name):
    """Refuses a gizmo whose 4x4 world matrix cannot be inverted (a scale of 0 on an axis)."""
    linear = np.asarray(placement, dtype=np.float64)[:3, :3]
    if not np.all(np.isfinite(placement)):
        raise MappingError("Gizmo '%s' has a matrix with non-finite values" % name)
    if np.linalg.det(linear) == 0.0:
        raise MappingError("Gizmo '%s' cannot be inverted: its scale is 0 on an axis" % name)


def _placed(transform, local, world):
    """The module's `transform` (world_positions or world_normals) of float32 (n, 3) `local`: the
    same bits map_split computes for its own inputs, so that the direct path and the mesh call map
    the same world-space arrays."""
    try:
        return getattr(load_module(), transform)(local, np.asarray(world, dtype=np.float64))
    except ValueError as error:
        raise MappingError(str(error)) from None


def world_positions(local, world):
    """Positions p -> A p + t under the 4x4 `world`, computed in double and rounded once to float."""
    return _placed("world_positions", local, world)


def world_normals(local, world):
    """Normals under the inverse transpose of `world`'s linear part, renormalised in double and
    rounded once to float; a zero normal stays zero."""
    return _placed("world_normals", local, world)


def _pairs(st):
    """The (s, t) columns of the module's (n, 3) result as one 8-byte item per row, so that a
    gather moves each pair at once."""
    return np.ascontiguousarray(st[:, :2]).view(np.uint64)[:, 0]


def fan_triangles(loop_starts, loop_totals):
    """Corner numbers of the fan triangles (c0, cj, cj+1) of each polygon, in polygon order."""
    per_polygon = loop_totals - 2
    first = np.repeat(loop_starts, per_polygon)
    # j runs 1 .. total - 2 within each polygon.
    offsets = np.arange(int(per_polygon.sum())) - np.repeat(np.cumsum(per_polygon) - per_polygon, per_polygon) + 1
    triangles = np.empty((first.size, 3), dtype=np.uint32)
    triangles[:, 0] = first
    triangles[:, 1] = first + offsets
    triangles[:, 2] = first + offsets + 1
    return triangles


def make_operator(settings, placement):
    """The module's operator for `settings` placed by the 4x4 `placement`; the module's refusals
    (a scale that rounds to 0, a singular placement, a coefficient out of range) as MappingErrors."""
    xelrma = load_module()
    parameters = dict(
        matrix=np.asarray(placement, dtype=np.float64),
        flip_s=int(settings["flip_s"]), flip_t=int(settings["flip_t"]),
        scale_s=settings["scale_s"], scale_t=settings["scale_t"],
        translate_s=settings["translate_s"], translate_t=settings["translate_t"],
        rotation_radians=settings["rotation_radians"], size=settings["size"], use_normal=int(settings["use_normal"]),
        adaptive_coeff=settings["adaptive_coeff"])
    try:
        return xelrma.Operator(settings["type"], **parameters)
    except (ValueError, TypeError) as error:
        raise MappingError(str(error)) from None


def _needs_polygons(settings):
    """Whether the mapping reads each polygon's corners: per face, or one side per face."""
    return settings["per_face"] or (settings["type"] in CHOOSES_SIDE_BY_NORMAL and settings["sides"] == "face")


def needs_mesh_call(settings):
    """Whether the settings ask for what only the module's mesh call does: the texture fit, the
    seam fix of a type with a longitude seam, flat normals, or a setting the engine hands over as
    it is."""
    kind = settings["type"]
    return (settings["fit"] != "off" or (settings["fix_seams"] and kind in HAS_LONGITUDE_SEAM and not settings["per_face"])
            or bool(settings["flat"]) or bool(settings.get("extra")))


def map_corners(mesh, world, placement, settings):
    """(corners, st): the corner numbers to write and their (s, t), float32 (n, 2).

    `mesh` holds one object's arrays: `positions` (v, 3) and `vertex_normals` (v, 3) local,
    `polygon_normals` (p, 3) local, `loop_starts`, `loop_totals` (p), `loop_vertices` (c),
    `polygons_in_loop_order` (whether the polygons' corners follow each other without gaps),
    `selected` (p booleans: the polygons to map, or None for all) and `uvs` (c, 2, the source UV
    map) or None. `mesh` may read its arrays on first access: only those the settings need are
    asked for.

    Without texture fit and seam fix, the operator maps the world-space arrays directly (the
    fastest road): the vertex path maps each used vertex once and hands its (s, t) to all its
    corners; a type that chooses a cube side or a cylinder cap by the normal with sides = "face"
    maps each corner with its polygon's normal instead, so that a polygon never straddles two
    sides; the per-face path projects each polygon along its own normal. With either, the module's
    mesh call maps the polygons and each corner takes the vertex of the split result that its
    polygon's first fan triangle through it names.
    """
    kind = settings["type"]
    split = needs_mesh_call(settings)
    if split and not has_mesh_call():
        raise MappingError("Texture fit and the seam fix need the xelrma module's mesh call (map_split); "
                           "this xelrma has none: install a newer one")
    op = None if split else make_operator(settings, placement)
    selected = mesh["selected"]
    all_selected = selected is None
    loop_vertices = mesh["loop_vertices"]
    if all_selected and mesh["polygons_in_loop_order"]:
        # Every corner, already in polygon order.
        corners = np.arange(loop_vertices.size)
        corner_vertices = loop_vertices
        totals = mesh["loop_totals"] if split or _needs_polygons(settings) else None
    else:
        starts, totals = mesh["loop_starts"], mesh["loop_totals"]
        if not all_selected:
            starts, totals = starts[selected], totals[selected]
        # The corners of the mapped polygons, polygon after polygon.
        corners = np.repeat(starts - np.cumsum(totals) + totals, totals) + np.arange(int(totals.sum()))
        corner_vertices = np.take(loop_vertices, corners)
    if split:
        return corners, _map_split_corners(mesh, world, placement, settings, corners, corner_vertices, totals)
    positions = world_positions(mesh["positions"], world)

    def polygon_normal_per_corner():
        normals = mesh["polygon_normals"] if all_selected else mesh["polygon_normals"][selected]
        return np.repeat(world_normals(normals, world), totals, axis=0)

    if settings["per_face"]:
        # Corners renumbered 0 .. n-1 in polygon order, each polygon a fan of triangles whose
        # corners all carry the polygon's normal: every triangle of a polygon gets the same frame.
        local_starts = np.cumsum(totals) - totals
        st = op.map_mesh(np.take(positions, corner_vertices, axis=0), polygon_normal_per_corner(),
                         triangles=fan_triangles(local_starts, totals))
    elif kind in READS_UVS:
        if mesh["uvs"] is None:
            raise MappingError("The uv type needs a source UV map")
        st = op.map(np.take(positions, corner_vertices, axis=0), uvs=np.take(mesh["uvs"], corners, axis=0), threads=THREADS)
    elif kind in CHOOSES_SIDE_BY_NORMAL and settings["sides"] == "face":
        st = op.map(np.take(positions, corner_vertices, axis=0), polygon_normal_per_corner(), threads=THREADS)
    else:
        # Only the vertices of the mapped polygons enter the call: the average-normal types sum
        # the normals of every vertex they are given.
        used = np.zeros(positions.shape[0], dtype=bool)
        used[corner_vertices] = True
        with_normals = reads_normals(kind, settings["use_normal"])
        if used.all():
            normals = world_normals(mesh["vertex_normals"], world) if with_normals else None
            pairs = np.take(_pairs(op.map(positions, normals, threads=THREADS)), corner_vertices)
        else:
            used = np.flatnonzero(used)
            remap = np.empty(positions.shape[0], dtype=np.int64)
            remap[used] = np.arange(used.size)
            normals = world_normals(mesh["vertex_normals"][used], world) if with_normals else None
            pairs = np.take(_pairs(op.map(positions[used], normals, threads=THREADS)), np.take(remap, corner_vertices))
        return corners, pairs.view(np.float32).reshape(-1, 2)
    return corners, np.ascontiguousarray(st[:, :2])


def _map_split_corners(mesh, world, placement, settings, corners, corner_vertices, totals):
    """(s, t) of `corners` (the mapped polygons' corners in polygon order, of `totals` corners each)
    through the module's mesh call."""
    xelrma = load_module()
    kind = settings["type"]
    offsets = np.zeros(totals.size + 1, dtype=np.int64)
    np.cumsum(totals, out=offsets[1:])
    if kind in READS_UVS:
        # UV maps hold a pair per corner: every corner becomes a vertex of its own.
        if mesh["uvs"] is None:
            raise MappingError("The uv type needs a source UV map")
        vertices, faces, normals, uvs = (np.take(mesh["positions"], corner_vertices, axis=0), np.arange(corners.size), None,
                                         np.take(mesh["uvs"], corners, axis=0))
        used_positions = vertices
    else:
        vertices, faces, normals, uvs = mesh["positions"], corner_vertices, mesh["vertex_normals"], None
        used_positions = None
    translate = (0.0, 0.0, 0.0)
    if settings["fit"] != "off":
        # The fit centres the gizmo on the box of the mapped vertices in world space; moving it
        # back by that centre keeps the gizmo where the user put it, and the fit only scales and
        # shifts the texture.
        if used_positions is None:
            used = np.zeros(vertices.shape[0], dtype=bool)
            used[corner_vertices] = True
            used_positions = vertices if used.all() else vertices[used]
        world_used = world_positions(used_positions, world).astype(np.float64)
        centre = (world_used.min(axis=0) + world_used.max(axis=0)) * 0.5
        translate = tuple(-float(c) for c in centre)
    per_face = bool(settings["per_face"])
    # Each polygon goes to the module as a fan of triangles; across the seam the fan starts from a
    # corner on the positive side of the wrap, so that every triangle of the polygon agrees.
    order = None
    if settings["fix_seams"] and kind in HAS_LONGITUDE_SEAM and not per_face:
        order = seam_corner_order(kind, world_positions(vertices, world), placement, faces, totals, offsets)
        if order is not None:
            faces = np.take(faces, order)
    try:
        # The panel shows only the settings that play a part in the chosen type and mode; the
        # others keep their values for later and are no reason for a warning.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            result = xelrma.map_split(
                vertices, faces, normals, uvs, world, offsets=offsets, type=kind,
                matrix=np.asarray(placement, dtype=np.float64), translate=translate, axis="z",
                flip_s=bool(settings["flip_s"]), flip_t=bool(settings["flip_t"]),
                scale_s=settings["scale_s"], scale_t=settings["scale_t"],
                translate_s=settings["translate_s"], translate_t=settings["translate_t"],
                rotation=settings["rotation"], size=settings["size"],
                adaptive_coeff=settings["adaptive_coeff"], use_normal=bool(settings["use_normal"]),
                sides=settings["sides"] if kind in CHOOSES_SIDE_BY_NORMAL else None,
                # Per face with flat normals: the fan triangles of a flat polygon share one frame.
                per_face=per_face, flat=per_face or bool(settings["flat"]),
                fix_seams=bool(settings["fix_seams"]) if kind in HAS_LONGITUDE_SEAM else None,
                fit=settings["fit"], threads=THREADS, **settings.get("extra", {}))
    except ValueError as error:
        raise MappingError(str(error)) from None
    # Corner j of a polygon lies in its fan triangle T + max(j - 2, 0) at slot min(j, 2), T being
    # the polygon's first triangle: at 3 T + max(3 j - 4, j) among the faces' corners.
    triangles = totals - 2
    first = np.cumsum(triangles) - triangles
    j = np.arange(corners.size) - np.repeat(offsets[:-1], totals)
    slot = np.maximum(3 * j - 4, j)
    slot += np.repeat(3 * first, totals)
    vertex = np.take(result.faces.reshape(-1), slot)
    pairs = np.take(_pairs(result.st), vertex)
    if order is not None:
        # Back from each polygon's fan order to its own corner order.
        pairs[order] = pairs.copy()
    return pairs.view(np.float32).reshape(-1, 2)


def seam_corner_order(kind, positions, placement, corner_vertices, totals, offsets):
    """The corners of the polygons (`corner_vertices`, `totals` corners each from `offsets`) with
    each polygon across the longitude seam turned to start at its corner of largest longitude; None
    when no polygon crosses it. `positions` are the world-space vertices, `kind` a type with a
    longitude seam.

    The seam fix works triangle by triangle: a triangle with longitudes above and below 0 more than
    half a turn apart (across the wrap on the gizmo's negative x axis) gives its corners below 0
    copies one turn on, any other triangle keeps them. A quad with one corner above the wrap, fanned
    from a corner below it, has one triangle of each kind, and the corner seen by only the second
    would land a whole turn from the others. Fanned from its corner of largest longitude, every
    triangle with a corner below the wrap crosses it, and every other one lies wholly above it,
    where nothing moves: the polygon's corners agree. The longitudes are the module's own (the
    library's frame and rounding), so that the fan and the seam fix see the same sides.
    """
    try:
        theta, _ = load_module().Operator(kind, matrix=np.asarray(placement, dtype=np.float64)).longitudes(positions)
    except ValueError as error:
        raise MappingError(str(error)) from None
    # Per corner; a point on the gizmo's axis (NaN) lies on no side.
    corner_theta = np.take(theta, corner_vertices).astype(np.float64)
    starts = offsets[:-1]
    highest = np.maximum.reduceat(np.where(np.isnan(corner_theta), -np.inf, corner_theta), starts)
    lowest = np.minimum.reduceat(np.where(np.isnan(corner_theta), np.inf, corner_theta), starts)
    across = np.flatnonzero((lowest < 0.0) & (highest > 0.0) & (highest - lowest > np.pi))
    if across.size == 0:
        return None
    # The corners of those polygons, polygon after polygon, and within each the one of largest
    # longitude, the first of equals; only their corners move.
    counts = totals[across]
    first = starts[across]
    polygon_of = np.repeat(np.arange(across.size), counts)
    picked = np.repeat(first - np.cumsum(counts) + counts, counts) + np.arange(int(counts.sum()))
    ranked = np.lexsort((-np.nan_to_num(corner_theta[picked], nan=-np.inf), polygon_of))
    # Sorted by polygon first: each polygon's best corner leads its run.
    leads = np.concatenate([[0], np.flatnonzero(np.diff(polygon_of[ranked])) + 1])
    start = picked[ranked[leads]]
    order = np.arange(corner_vertices.size)
    shift = np.repeat(start - first, counts)
    order[picked] = (picked - np.repeat(first, counts) + shift) % np.repeat(counts, counts) + np.repeat(first, counts)
    return order
