"""Live mode: the objects last mapped are mapped again when the gizmo moves, turns or scales, or
when a setting changes, as long as the scene is in object mode."""
import bpy
import numpy as np

from . import engine, mapping

_busy = False
_last_matrix = {}  # gizmo name -> the world matrix it was last mapped with


def _remap(scene, context):
    global _busy
    props = scene.xelrma
    gizmo = props.gizmo
    if _busy or not props.live or gizmo is None or context.mode != "OBJECT":
        return
    names = list(gizmo.get(mapping.TARGETS_KEY, []))
    objects = [scene.objects.get(name) for name in names]
    objects = [ob for ob in objects if ob is not None]
    if not objects:
        return
    _busy = True
    try:
        with context.temp_override(selected_objects=objects):
            props.status = mapping.run(context, remember=False)
    except engine.MappingError as error:
        props.status = str(error)
    finally:
        _last_matrix[gizmo.name] = np.array(gizmo.matrix_world)
        _busy = False


@bpy.app.handlers.persistent
def on_depsgraph_update(scene, depsgraph):
    props = scene.xelrma
    gizmo = props.gizmo
    if _busy or not props.live or gizmo is None:
        return
    matrix = np.array(gizmo.matrix_world)
    last = _last_matrix.get(gizmo.name)
    if last is not None and np.array_equal(last, matrix):
        return
    _remap(scene, bpy.context)


def settings_changed(context):
    if context.scene is not None:
        _remap(context.scene, context)


def register():
    bpy.app.handlers.depsgraph_update_post.append(on_depsgraph_update)


def unregister():
    if on_depsgraph_update in bpy.app.handlers.depsgraph_update_post:
        bpy.app.handlers.depsgraph_update_post.remove(on_depsgraph_update)
    _last_matrix.clear()
