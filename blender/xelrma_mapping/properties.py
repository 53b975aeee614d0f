"""The mapping settings of a scene: one value per operator parameter, the mesh options, the target
UV map and live mode. The operator, the panel and live mode all read these. The gizmo is each
object's own (gizmo.py)."""
import bpy

from . import engine

TYPE_ITEMS = [
    ("planar", "Planar", "Project along the gizmo's z axis"),
    ("spherical", "Spherical", "Longitude and elevation around the gizmo's centre"),
    ("cylindrical", "Cylindrical", "Around the gizmo's z axis, with planar caps where normals point along it"),
    ("cubic", "Cubic", "Project onto the side of the gizmo's cube that the normal faces"),
    ("normal", "Normal", "Project along the average normal of the mapped vertices"),
    ("adaptive", "Adaptive", "Project through the sector frame that the average normal's direction selects"),
    ("signed-planar", "Signed planar", "Planar, mirrored when the first normal points down the gizmo's z axis"),
    ("uv", "UV", "Place the coordinates of a source UV map"),
    ("open-cylindrical", "Open cylindrical", "Around the gizmo's z axis, without caps"),
]
assert tuple(item[0] for item in TYPE_ITEMS) == engine.TYPE_NAMES

AXIS_ITEMS = [(name, name.upper(), "The gizmo's z axis along world %s when fitted" % name.upper())
              for name in ("x", "y", "z", "-x", "-y", "-z")]


def _changed(self, context):
    # Imported here: live mode imports the operators, which import this module.
    from . import live
    live.settings_changed(context)


def _type_changed(self, context):
    from . import gizmo
    # The gizmo in the panel, the active object's, shows the type at once; the others on their Map.
    ob = context.active_object
    own = gizmo.of(ob, context.scene) if ob is not None and ob.type == "MESH" else None
    if own is not None:
        gizmo.show_type(own, self.mapping_type)
    _changed(self, context)


class XelRmaSettings(bpy.types.PropertyGroup):
    mapping_type: bpy.props.EnumProperty(name="Type", items=TYPE_ITEMS, default="cubic", update=_type_changed)
    per_face: bpy.props.BoolProperty(
        name="Per face", default=False, update=_changed,
        description="Project each face along its own normal instead of by the type's rule")
    flip_s: bpy.props.BoolProperty(name="Flip S", default=False, update=_changed)
    flip_t: bpy.props.BoolProperty(name="Flip T", default=False, update=_changed)
    scale_s: bpy.props.FloatProperty(name="Scale S", default=1.0, update=_changed,
                                     description="Texture scale along s (0 is refused)")
    scale_t: bpy.props.FloatProperty(name="Scale T", default=1.0, update=_changed,
                                     description="Texture scale along t (0 is refused)")
    translation_s: bpy.props.FloatProperty(name="Offset S", default=0.0, update=_changed)
    translation_t: bpy.props.FloatProperty(name="Offset T", default=0.0, update=_changed)
    rotation: bpy.props.FloatProperty(name="Rotation", default=0.0, subtype="ANGLE", update=_changed,
                                      description="Texture rotation (stored in radians, shown in the scene's angle unit)")
    size: bpy.props.FloatProperty(name="Size", default=1.0, update=_changed,
                                  description="The normal and adaptive projections divide positions by it")
    adaptive_coeff: bpy.props.IntProperty(
        name="Adaptive coefficient", default=0, min=0, max=engine.MAX_ADAPTIVE_COEFF, update=_changed,
        description="E gives 2*E*E sectors; 0 projects along the average normal as the normal type does")
    use_normal: bpy.props.BoolProperty(
        name="Use normal", default=False, update=_changed,
        description="Planar: vertices facing along the gizmo's z axis get (65535, 65535)")
    sides: bpy.props.EnumProperty(
        name="Sides", default="face", update=_changed,
        items=[("face", "By face", "Each face takes one cube side or cylinder cap, from its own normal"),
               ("vertex", "By vertex", "Each corner takes the side its vertex normal selects")])
    fix_seams: bpy.props.BoolProperty(
        name="Fix seams", default=True, update=_changed,
        description="Faces across the longitude seam take the continuous side")
    fit: bpy.props.EnumProperty(
        name="Texture fit", default="off", update=_changed,
        items=[("off", "Off", "The gizmo alone places the texture"),
               ("aspect", "Aspect", "Scale the texture to span 0..1 on the longer side"),
               ("stretch", "Stretch", "Scale the texture to span 0..1 on both sides")])
    axis: bpy.props.EnumProperty(name="Axis", items=AXIS_ITEMS, default="z")
    uv_map: bpy.props.StringProperty(name="UV map", default="UVMap", update=_changed,
                                     description="The UV map to write; created where it is missing")
    uv_source: bpy.props.StringProperty(name="Source UV map", default="", update=_changed,
                                        description="The uv type's input UV map (empty: the target map)")
    live: bpy.props.BoolProperty(name="Live", default=False, update=_changed,
                                 description="Map the last mapped objects again whenever their gizmo or a setting changes")
    status: bpy.props.StringProperty(name="Status", default="")

    def as_settings(self):
        """The settings as the engine takes them."""
        return dict(type=self.mapping_type, per_face=self.per_face, flip_s=self.flip_s, flip_t=self.flip_t,
                    scale_s=self.scale_s, scale_t=self.scale_t, translation_s=self.translation_s,
                    translation_t=self.translation_t, rotation=self.rotation, size=self.size,
                    adaptive_coeff=self.adaptive_coeff, use_normal=self.use_normal, sides=self.sides,
                    fix_seams=self.fix_seams, fit=self.fit)
