"""The operators: map the selection, and fit the gizmo to it again."""
import bpy

from . import engine, gizmo as gizmo_shapes, mapping


class XELRMA_OT_map(bpy.types.Operator):
    """Map the selected mesh objects (or the selected faces) with the XelRma settings and gizmo"""
    bl_idname = "uv.xelrma_map"
    bl_label = "XelRma Mapping"
    bl_options = {"REGISTER", "UNDO"}

    @classmethod
    def poll(cls, context):
        return context.mode in ("OBJECT", "EDIT_MESH") and context.scene is not None

    def execute(self, context):
        try:
            message = mapping.run(context)
        except engine.MappingError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        context.scene.xelrma.status = message
        self.report({"INFO"}, message)
        return {"FINISHED"}


class XELRMA_OT_fit_gizmo(bpy.types.Operator):
    """Place the selected objects' gizmos on them again (a new one for objects without)"""
    bl_idname = "uv.xelrma_fit_gizmo"
    bl_label = "Fit Gizmo"
    bl_options = {"REGISTER", "UNDO"}

    @classmethod
    def poll(cls, context):
        return context.mode in ("OBJECT", "EDIT_MESH") and context.scene is not None

    def execute(self, context):
        props = context.scene.xelrma
        edit_mode = context.mode == "EDIT_MESH"
        try:
            objects = mapping.targets(context)
            if edit_mode:
                for ob in objects:
                    ob.update_from_editmode()
            # Each gizmo on the selected objects it places, those without one under a new gizmo.
            boxes = [(gizmo, members, mapping.bounds(members, edit_mode))
                     for gizmo, members in mapping.by_gizmo(context.scene, objects)]
            if any(box is None for _, _, box in boxes):
                raise engine.MappingError("The selection has no vertices to fit the gizmo to")
        except engine.MappingError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        for gizmo, members, box in boxes:
            if gizmo is None:
                gizmo = gizmo_shapes.create(context, props.type)
                for ob in members:
                    ob.xelrma_gizmo = gizmo
            gizmo_shapes.fit(gizmo, box[0], box[1], props.axis, scaled=not props.has_tile_size())
        return {"FINISHED"}


classes = (XELRMA_OT_map, XELRMA_OT_fit_gizmo)
