"""Reading objects into arrays, mapping them through the engine and writing their UV maps.

Every check runs and every result is computed before the first UV map is touched, so that a
problem anywhere leaves every object as it was.
"""
import bpy
import numpy as np

from . import engine, gizmo as gizmo_shapes, meshread

LAST_MAPPED_KEY = "xelrma_last_mapped"  # on the scene: the objects of the last Map, for live mode
MAX_UV_MAPS = 8  # Blender's limit on a mesh's UV maps


def _read(collection, name, length, dtype, width=1):
    data = np.empty(length * width, dtype=dtype)
    collection.foreach_get(name, data)
    return data.reshape(-1, width) if width > 1 else data


def read_mesh(ob, settings, selected_faces_only):
    """The engine's arrays for object `ob` (its mesh data current), read as the engine asks."""
    mesh = meshread.MeshArrays(ob.data, selected_faces_only, None)
    if settings["type"] in engine.READS_UVS:
        name = settings["uv_source"] or settings["uv_map"]
        if ob.data.uv_layers.get(name) is None:
            raise engine.MappingError("Object '%s' has no UV map '%s' to read for the uv type" % (ob.name, name))
        mesh.uv_source = name
    return mesh


def world_matrix(ob):
    return np.array(ob.matrix_world, dtype=np.float64)


def targets(context):
    """The objects to map: the selection (the objects in edit mode there), without the gizmos."""
    if context.mode == "EDIT_MESH":
        objects = list(context.objects_in_mode)
    else:
        objects = list(context.selected_objects)
    gizmos = gizmo_shapes.gizmos_in(context.scene)
    objects = [ob for ob in objects if not gizmo_shapes.is_gizmo_part(ob, gizmos)]
    if not objects:
        raise engine.MappingError("Select the mesh objects to map")
    owners = {}
    for ob in objects:
        if ob.type != "MESH":
            raise engine.MappingError("Object '%s' is not a mesh (it is a %s)" % (ob.name, ob.type.lower()))
        # The UV map belongs to the mesh: objects that share one would overwrite each other's result.
        other = owners.setdefault(ob.data.name, ob)
        if other is not ob:
            raise engine.MappingError("Objects '%s' and '%s' share the mesh '%s': map one of them"
                                      % (other.name, ob.name, ob.data.name))
    return objects


def prepare(objects, settings, selected_faces_only, placement):
    """[(object, corners, st)] for `objects` (meshes with faces; in edit mode those with selected
    faces), or a MappingError; changes nothing."""
    engine.load_module()
    engine.check_placement(placement, settings["gizmo_name"])
    results = []
    for ob in objects:
        mesh = read_mesh(ob, settings, selected_faces_only)
        if mesh["selected"] is not None and not mesh["selected"].any():
            continue  # edit mode: this object has no selected face
        me = ob.data
        if me.uv_layers.get(settings["uv_map"]) is None and len(me.uv_layers) >= MAX_UV_MAPS:
            raise engine.MappingError("Mesh '%s' already has %d UV maps, the most Blender allows"
                                      % (ob.name, MAX_UV_MAPS))
        corners, st = engine.map_corners(mesh, world_matrix(ob), placement, settings)
        results.append((ob, corners, st))
    return results


def write(results, uv_map):
    for ob, corners, st in results:
        me = ob.data
        layer = me.uv_layers.get(uv_map)
        if layer is None:
            layer = me.uv_layers.new(name=uv_map)
        if corners.size == len(me.loops):
            layer.data.foreach_set("uv", st.ravel())
        else:
            uvs = _read(layer.data, "uv", len(me.loops), np.float32, 2)
            uvs[corners] = st
            layer.data.foreach_set("uv", uvs.ravel())
        me.update_tag()


def bounds(objects, selected_faces_only):
    """The world-space box of the objects' (selected faces') vertices, or None."""
    low, high = None, None
    for ob in objects:
        me = ob.data
        positions = engine.world_positions(_read(me.vertices, "co", len(me.vertices), np.float32, 3),
                                           world_matrix(ob))
        if selected_faces_only:
            npoly = len(me.polygons)
            selected = _read(me.polygons, "select", npoly, bool)
            starts, totals = meshread.polygon_loops(me)
            corners = (np.repeat(starts[selected] - np.cumsum(totals[selected]) + totals[selected], totals[selected])
                       + np.arange(int(totals[selected].sum())))
            positions = positions[meshread.loop_vertices(me)[corners]]
        if positions.shape[0] == 0:
            continue
        a, b = positions.min(axis=0), positions.max(axis=0)
        low = a if low is None else np.minimum(low, a)
        high = b if high is None else np.maximum(high, b)
    return None if low is None else (low, high)


def by_gizmo(scene, objects):
    """[(gizmo, objects)]: `objects` grouped by their own gizmo, in the order of their first object;
    the objects without one (or whose gizmo left the scene) in one group under None."""
    groups = {}
    for ob in objects:
        groups.setdefault(gizmo_shapes.of(ob, scene), []).append(ob)
    return list(groups.items())


def new_gizmo(context, objects, selected_faces_only):
    """A new gizmo fitted to `objects` together (not yet theirs)."""
    props = context.scene.xelrma
    gizmo = gizmo_shapes.create(context, props.type)
    box = bounds(objects, selected_faces_only)
    if box is not None:
        gizmo_shapes.fit(gizmo, box[0], box[1], props.axis, scaled=not props.has_tile_size())
    return gizmo


def run(context, remember=True):
    """Maps the selection with the scene's settings, each object by its own gizmo; objects without
    one get a new gizmo fitted to them together. Returns a line for the report area. Raises
    MappingError with nothing changed."""
    props = context.scene.xelrma
    edit_mode = context.mode == "EDIT_MESH"
    objects = targets(context)
    if edit_mode:
        for ob in objects:
            ob.update_from_editmode()
    settings = props.as_settings()
    settings["uv_map"] = props.uv_map.strip()
    settings["uv_source"] = props.uv_source.strip()
    if not settings["uv_map"]:
        raise engine.MappingError("Name the UV map to write")
    engine.load_module()
    for ob in objects:
        if len(ob.data.polygons) == 0:
            raise engine.MappingError("Mesh '%s' has no faces to map" % ob.name)
    gizmo_shapes.adopt_legacy(objects, context.scene)
    results, created = [], None
    try:
        for gizmo, members in by_gizmo(context.scene, objects):
            if gizmo is None:
                # First use: a gizmo placed on these objects, kept only if the mapping succeeds.
                gizmo = created = new_gizmo(context, members, edit_mode)
                context.view_layer.update()
            settings["gizmo_name"] = gizmo.name
            results += [(ob, corners, st, gizmo)
                        for ob, corners, st in prepare(members, settings, edit_mode, world_matrix(gizmo))]
        if not results:
            raise engine.MappingError("No faces are selected")
    except engine.MappingError:
        if created is not None:
            remove_gizmo(created)
        raise
    if created is not None and not any(gizmo == created for _, _, _, gizmo in results):
        remove_gizmo(created)  # its objects had no selected face
    if edit_mode:
        bpy.ops.object.mode_set(mode="OBJECT")
    write([(ob, corners, st) for ob, corners, st, _ in results], settings["uv_map"])
    if edit_mode:
        bpy.ops.object.mode_set(mode="EDIT")
    for ob, _, _, gizmo in results:
        if ob.xelrma_gizmo != gizmo:
            ob.xelrma_gizmo = gizmo
        gizmo_shapes.show_type(gizmo, settings["type"])
    if remember:
        context.scene[LAST_MAPPED_KEY] = [ob.name for ob, _, _, _ in results]
    corners = sum(int(c.size) for _, c, _, _ in results)
    return "%d object%s, %d corners into %s" % (len(results), "" if len(results) == 1 else "s", corners, settings["uv_map"])


def remove_gizmo(gizmo):
    child = gizmo_shapes.shape_child(gizmo)
    if child is not None:
        mesh = child.data
        bpy.data.objects.remove(child)
        bpy.data.meshes.remove(mesh)
    bpy.data.objects.remove(gizmo)
