"""Live mode: the objects of the last Map are mapped again when one of their gizmos moves, turns or
scales (those of that gizmo), or when a setting changes (all of them), as long as the scene is in
object mode."""
import bpy
import numpy as np

from . import engine, gizmo as gizmo_shapes, mapping

_busy = False
_last_matrix = {}  # gizmo name -> the world matrix it was last mapped with


def _last_mapped(scene):
    """[(object, its gizmo)] of the last Map that are still in the scene with a gizmo."""
    objects = [scene.objects.get(name) for name in scene.get(mapping.LAST_MAPPED_KEY, [])]
    pairs = [(ob, gizmo_shapes.of(ob, scene)) for ob in objects if ob is not None and ob.type == "MESH"]
    return [(ob, gizmo) for ob, gizmo in pairs if gizmo is not None]


def _remap(scene, context, only_moved):
    global _busy
    props = scene.xelrma
    if _busy or not props.live or context.mode != "OBJECT":
        return
    pairs = _last_mapped(scene)
    if only_moved:
        moved = {gizmo for _, gizmo in pairs
                 if not np.array_equal(_last_matrix.get(gizmo.name), np.array(gizmo.matrix_world))}
        pairs = [(ob, gizmo) for ob, gizmo in pairs if gizmo in moved]
    if not pairs:
        return
    _busy = True
    try:
        with context.temp_override(selected_objects=[ob for ob, _ in pairs]):
            props.status = mapping.run(context, remember=False)
    except engine.MappingError as error:
        props.status = str(error)
    finally:
        for _, gizmo in pairs:
            _last_matrix[gizmo.name] = np.array(gizmo.matrix_world)
        _busy = False


@bpy.app.handlers.persistent
def on_depsgraph_update(scene, depsgraph):
    if not _busy and scene.xelrma.live:
        _remap(scene, bpy.context, only_moved=True)


def settings_changed(context):
    if context.scene is not None:
        _remap(context.scene, context, only_moved=False)


def register():
    bpy.app.handlers.depsgraph_update_post.append(on_depsgraph_update)


def unregister():
    if on_depsgraph_update in bpy.app.handlers.depsgraph_update_post:
        bpy.app.handlers.depsgraph_update_post.remove(on_depsgraph_update)
    _last_matrix.clear()
