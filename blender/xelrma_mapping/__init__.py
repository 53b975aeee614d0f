"""XelRma Mapping for Blender: the nine mapping types and the per-face projection of the xelrma
module, driven by a gizmo that stays in the scene."""

bl_info = {
    "name": "XelRma Mapping",
    "author": "XelRmaMapping developers",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "3D View > Sidebar > XelRma; UV menu in edit mode",
    "description": "Planar, spherical, cylindrical, cubic, normal, adaptive, signed-planar, uv, "
                   "open-cylindrical and per-face texture mapping with a movable gizmo",
    "category": "UV",
}

import bpy

from . import gizmo, live, operators, properties, ui

_classes = (properties.XelRmaSettings,) + operators.classes + ui.classes


def register():
    for cls in _classes:
        bpy.utils.register_class(cls)
    bpy.types.Scene.xelrma = bpy.props.PointerProperty(type=properties.XelRmaSettings)
    gizmo.register()
    bpy.types.VIEW3D_MT_uv_map.append(ui.menu_entry)
    properties.register()
    live.register()


def unregister():
    live.unregister()
    properties.unregister()
    bpy.types.VIEW3D_MT_uv_map.remove(ui.menu_entry)
    gizmo.unregister()
    del bpy.types.Scene.xelrma
    for cls in reversed(_classes):
        bpy.utils.unregister_class(cls)
