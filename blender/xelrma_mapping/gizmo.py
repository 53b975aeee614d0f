"""The gizmo: an Empty whose world matrix is the mapping's placement. The library maps the unit
box [-0.5, 0.5]^3 of the gizmo's own space onto the texture square, so the Empty is drawn with that
size; a cylinder or a plane, which an Empty cannot show, is drawn by an unselectable wire-mesh child.
"""
import math

import bpy
import numpy as np

GIZMO_NAME = "XelRma Gizmo"
SHAPE_NAME = "XelRma Gizmo Shape"
SHAPE_TAG = "xelrma_gizmo_shape"
TYPE_KEY = "xelrma_shown_type"  # the mapping type the gizmo is drawn for

# Turns (Euler XYZ, radians) that bring the gizmo's z axis onto each world axis.
AXIS_TURNS = {
    "z": (0.0, 0.0, 0.0),
    "-z": (math.pi, 0.0, 0.0),
    "x": (0.0, math.pi / 2, 0.0),
    "-x": (0.0, -math.pi / 2, 0.0),
    "y": (-math.pi / 2, 0.0, 0.0),
    "-y": (math.pi / 2, 0.0, 0.0),
    "auto": (0.0, 0.0, 0.0),  # a Blender object has no file's up axis: z
}

_CYLINDER_SEGMENTS = 32


def _shape_geometry(kind):
    """Vertices and edges of the wire shape for `kind`, or None where the Empty draws it."""
    if kind in ("cubic", "spherical"):
        return None
    if kind in ("cylindrical", "open-cylindrical"):
        angles = np.arange(_CYLINDER_SEGMENTS) * (2.0 * math.pi / _CYLINDER_SEGMENTS)
        ring = [(0.5 * math.cos(a), 0.5 * math.sin(a)) for a in angles]
        vertices = [(x, y, -0.5) for x, y in ring] + [(x, y, 0.5) for x, y in ring]
        n = _CYLINDER_SEGMENTS
        edges = [(i, (i + 1) % n) for i in range(n)] + [(n + i, n + (i + 1) % n) for i in range(n)]
        edges += [(i, n + i) for i in range(0, n, n // 8)]
        return vertices, edges
    # The planar projections: the unit square of the gizmo's xy plane, with a stroke along +z.
    vertices = [(-0.5, -0.5, 0.0), (0.5, -0.5, 0.0), (0.5, 0.5, 0.0), (-0.5, 0.5, 0.0), (0.0, 0.0, 0.0), (0.0, 0.0, 0.25)]
    return vertices, [(0, 1), (1, 2), (2, 3), (3, 0), (4, 5)]


def _is_empty(self, ob):
    return ob.type == "EMPTY"


def register():
    # Each object keeps the gizmo it was mapped with, so that mapping another object never moves
    # or borrows this one's.
    bpy.types.Object.xelrma_gizmo = bpy.props.PointerProperty(
        name="Gizmo", type=bpy.types.Object, poll=_is_empty,
        description="The Empty that places this object's mapping (a new one, fitted to the object, on its first Map)")


def unregister():
    del bpy.types.Object.xelrma_gizmo


# Where the add-on's first version, with one gizmo per scene, listed the objects it mapped.
LEGACY_TARGETS_KEY = "xelrma_targets"


def of(ob, scene):
    """The gizmo of object `ob` when it is in `scene`, else None."""
    gizmo = ob.xelrma_gizmo
    return gizmo if gizmo is not None and scene.objects.get(gizmo.name) == gizmo else None


def adopt_legacy(objects, scene):
    """Gives each of `objects` without a gizmo the Empty of `scene` that a file of the add-on's first
    version names as having mapped it, so that such a file maps on with the gizmo it was made with."""
    legacy = [ob for ob in scene.objects if ob.type == "EMPTY" and LEGACY_TARGETS_KEY in ob]
    for ob in objects:
        if of(ob, scene) is None:
            for gizmo in legacy:
                if ob.name in list(gizmo[LEGACY_TARGETS_KEY]):
                    ob.xelrma_gizmo = gizmo
                    break


def gizmos_in(scene):
    """The gizmos of the scene's objects."""
    return {gizmo for gizmo in (of(ob, scene) for ob in scene.objects if ob.type == "MESH") if gizmo is not None}


def shape_child(gizmo):
    for child in gizmo.children:
        if child.get(SHAPE_TAG):
            return child
    return None


def is_gizmo_part(ob, gizmos):
    """Whether `ob` is one of `gizmos` or the shape drawn for one."""
    return ob in gizmos or bool(ob.get(SHAPE_TAG)) and ob.parent in gizmos


def show_type(gizmo, kind):
    """Shows `gizmo` as the shape of mapping type `kind` unless it shows it already."""
    if gizmo.get(TYPE_KEY) != kind:
        update_display(gizmo, kind)


def update_display(gizmo, kind):
    """Shows `gizmo` as the shape of mapping type `kind`."""
    gizmo[TYPE_KEY] = kind
    geometry = _shape_geometry(kind)
    gizmo.empty_display_size = 0.5
    gizmo.empty_display_type = "SPHERE" if kind == "spherical" else "CUBE" if kind == "cubic" else "ARROWS"
    child = shape_child(gizmo)
    if geometry is None:
        if child is not None:
            mesh = child.data
            bpy.data.objects.remove(child)
            if mesh.users == 0:
                bpy.data.meshes.remove(mesh)
        return
    if child is None:
        mesh = bpy.data.meshes.new(SHAPE_NAME)
        child = bpy.data.objects.new(SHAPE_NAME, mesh)
        child[SHAPE_TAG] = True
        for collection in gizmo.users_collection:
            collection.objects.link(child)
        child.parent = gizmo
        child.display_type = "WIRE"
        child.hide_select = True
        child.hide_render = True
    mesh = child.data
    mesh.clear_geometry()
    vertices, edges = geometry
    mesh.from_pydata(vertices, edges, [])
    mesh.update()


def create(context, kind):
    gizmo = bpy.data.objects.new(GIZMO_NAME, None)
    context.scene.collection.objects.link(gizmo)
    update_display(gizmo, kind)
    return gizmo


def fit(gizmo, low, high, axis, scaled=True):
    """Places `gizmo` on the world-space box [low, high]: centred, its z axis along `axis`, scaled
    uniformly to the box's largest extent, so that the texture keeps its aspect and the gizmo's
    unit box holds the whole selection. A box of no extent keeps scale 1, and so does a gizmo not
    `scaled`: with a real-world tile size, as the tool's fit then only moves the texture, since the
    library measures the tile in the gizmo's units."""
    low, high = np.asarray(low, dtype=np.float64), np.asarray(high, dtype=np.float64)
    extent = float((high - low).max())
    gizmo.location = tuple((low + high) * 0.5)
    gizmo.rotation_mode = "XYZ"
    gizmo.rotation_euler = AXIS_TURNS[axis]
    scale = extent if extent > 0.0 and scaled else 1.0
    gizmo.scale = (scale, scale, scale)
