"""The sidebar panel of the 3D view and the entry in its UV menu."""
import blf
import bpy

from . import engine, gizmo as gizmo_shapes, properties

# The settings the panel lays out by hand, each where it plays a part.
DRAWN = frozenset(("type", "per_face", "sides", "fix_seams", "use_normal", "size", "adaptive_coeff", "flip_s",
                   "flip_t", "scale_s", "scale_t", "translate_s", "translate_t", "rotation", "fit", "axis"))


def status_lines(text, width, measure):
    """`text` broken at its spaces into lines that `measure` (text -> width) finds no wider than
    `width`; a word wider than that alone is broken between characters. Nothing of the text is lost
    but the spaces it breaks at."""
    lines, line = [], ""
    for word in text.split(" "):
        joined = word if not line else line + " " + word
        if measure(joined) <= width:
            line = joined
            continue
        if line:
            lines.append(line)
        while len(word) > 1 and measure(word) > width:
            cut = len(word) - 1
            while cut > 1 and measure(word[:cut]) > width:
                cut -= 1
            lines.append(word[:cut])
            word = word[cut:]
        line = word
    lines.append(line)
    return lines


def _label_width(context):
    """The widths, in pixels, that a label of the panel has and that a text takes there."""
    scale = context.preferences.system.ui_scale or 1.0  # 0 without a window
    points = context.preferences.ui_styles[0].widget_label.points * scale
    try:
        blf.size(0, points, 72)
    except TypeError:  # Blender 4 takes no dpi
        blf.size(0, points)
    region = context.region
    # The panel's and the box's margins on both sides, and the sidebar's tabs (the region's width
    # takes them in; a line measured against all of it was cut short in the panel).
    width = (region.width if region is not None else 300) - 72.0 * scale
    return width, lambda text: blf.dimensions(0, text)[0]


def wrapped_label(layout, context, text):
    """`text` as labels of `layout`, broken into lines that fit the panel."""
    width, measure = _label_width(context)
    column = layout.column(align=True)
    for line in status_lines(text, width, measure):
        column.label(text=line)


class XELRMA_PT_mapping(bpy.types.Panel):
    bl_label = "XelRma Mapping"
    bl_space_type = "VIEW_3D"
    bl_region_type = "UI"
    bl_category = "XelRma"

    def draw(self, context):
        props = context.scene.xelrma
        layout = self.layout
        layout.use_property_split = True
        layout.use_property_decorate = False
        kind = props.type
        layout.prop(props, "type")
        layout.prop(props, "per_face")
        column = layout.column()
        column.active = not props.per_face
        if kind in engine.CHOOSES_SIDE_BY_NORMAL:
            column.prop(props, "sides")
        mesh_call = engine.has_mesh_call()
        if kind in engine.HAS_LONGITUDE_SEAM:
            row = column.row()
            row.active = mesh_call and not props.per_face
            row.prop(props, "fix_seams")
        if kind == "planar":
            column.prop(props, "use_normal")
        if kind in engine.USES_SIZE or props.per_face:
            layout.prop(props, "size")
        if kind == "adaptive":
            column.prop(props, "adaptive_coeff")
        ob = context.active_object
        mesh = ob.data if ob is not None and ob.type == "MESH" else None
        if kind in engine.READS_UVS:
            if mesh is not None:
                column.prop_search(props, "uv_source", mesh, "uv_layers")
            else:
                column.prop(props, "uv_source")

        box = layout.box()
        box.label(text="Texture")
        row = box.row(align=True)
        row.active = not props.per_face  # the per-face path does not mirror
        row.prop(props, "flip_s", toggle=True)
        row.prop(props, "flip_t", toggle=True)
        box.prop(props, "scale_s")
        box.prop(props, "scale_t")
        box.prop(props, "translate_s")
        box.prop(props, "translate_t")
        box.prop(props, "rotation")
        row = box.row()
        row.active = mesh_call
        row.prop(props, "fit")

        # The table's other settings, as they come (the ones above have their places and rules).
        rest = [k for k in properties.KEYWORDS if k not in DRAWN]
        if rest:
            box = layout.box()
            box.label(text="Mesh")
            for keyword in rest:
                box.prop(props, keyword)

        if mesh is not None:
            layout.prop_search(props, "uv_map", mesh, "uv_layers", text="UV map")
        else:
            layout.prop(props, "uv_map")

        box = layout.box()
        box.label(text="Gizmo")
        if mesh is not None:
            box.prop(ob, "xelrma_gizmo", text="")  # the active object's own
            if gizmo_shapes.of(ob, context.scene) is None:
                wrapped_label(box, context, "Map or Fit gives it one, fitted to the selection")
        else:
            wrapped_label(box, context, "Each mesh object has its own: select one")
        box.prop(props, "axis")
        row = box.row(align=True)
        row.operator("uv.xelrma_fit_gizmo", text="Fit", icon="SHADING_BBOX")
        row.prop(props, "live", toggle=True, icon="REC" if props.live else "RADIOBUT_OFF")

        layout.operator("uv.xelrma_map", text="Map", icon="UV")
        if props.status:
            wrapped_label(layout, context, props.status)


def menu_entry(self, context):
    self.layout.separator()
    self.layout.operator("uv.xelrma_map")


classes = (XELRMA_PT_mapping,)
