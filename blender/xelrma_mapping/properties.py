"""The mapping settings of a scene, built from the mesh library's settings table (xelrma.SETTINGS):
one property per setting the add-on offers, named as the tool names it (translate_s for
--translate-s), starting from the add-on's own default where the table gives one (the fit: off);
then the target and source UV maps and live mode. The operator, the panel and live mode all read
these. The gizmo is each object's own (gizmo.py).

Files saved before the properties took the tool's names hold mapping_type, translation_s and
translation_t: the old names stay as aliases of the new ones, and a file's values under them move
to the new names when it is loaded (migrate)."""
import math
import re

import bpy

from . import engine

# The properties are the table's: without the module there is nothing to build them from.
try:
    xelrma = engine.load_module()
except engine.MappingError as error:
    raise ImportError(str(error)) from None

# The settings the add-on offers, in the table's order (the gizmo Empty is the placement, so the
# gizmo's own settings are not among them).
SETTINGS = tuple(s for s in xelrma.SETTINGS if "addon" not in s.not_offered_by)
KEYWORDS = tuple(s.keyword for s in SETTINGS)

# How the panel shows the types (the table's words are the identifiers).
TYPE_LABELS = {
    "planar": ("Planar", "Project along the gizmo's z axis"),
    "spherical": ("Spherical", "Longitude and elevation around the gizmo's centre"),
    "cylindrical": ("Cylindrical", "Around the gizmo's z axis, with planar caps where normals point along it"),
    "cubic": ("Cubic", "Project onto the side of the gizmo's cube that the normal faces"),
    "normal": ("Normal", "Project along the average normal of the mapped vertices"),
    "adaptive": ("Adaptive", "Project through the sector frame that the average normal's direction selects"),
    "signed-planar": ("Signed planar", "Planar, mirrored when the first normal points down the gizmo's z axis"),
    "uv": ("UV", "Place the coordinates of a source UV map"),
    "open-cylindrical": ("Open cylindrical", "Around the gizmo's z axis, without caps"),
}
assert tuple(TYPE_LABELS) == engine.TYPE_NAMES

# The numbers under which files saved before the table stored these enumerations (Blender keeps an
# enumeration as its item's number): the old words keep their numbers, new words come after them.
# The seam fix was a flag: off 0, on 1.
SAVED_NUMBERS = {"sides": ("face", "vertex"), "fit": ("off", "aspect", "stretch"), "fix_seams": ("off", "on")}

# The old property names, each the alias of the tool's name.
ALIASES = {"mapping_type": "type", "translation_s": "translate_s", "translation_t": "translate_t"}

# A setting given in degrees is an angle property, stored in radians and shown in the scene's unit.
DEGREES = "DEG"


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
        gizmo.show_type(own, self.type)
    _changed(self, context)


def label(setting):
    """The panel's name of a setting: "scale-s" -> "Scale S", "fix-seams" -> "Fix seams"."""
    words = setting.name.split("-")
    return " ".join([words[0].capitalize()] + [w.upper() if len(w) == 1 else w for w in words[1:]])


def default_value(setting):
    """The add-on's first value of a setting, as map_split takes it: the add-on's own default where
    the table gives one, else the table's."""
    return setting.front_end_defaults.get("addon", setting.default)


def _word(setting, value):
    """A choice's or switch's value (None for auto) as the enumeration's identifier."""
    if value is None:
        return "auto"
    if setting.kind == "switch":
        return "on" if value else "off"
    return value


def _items(setting):
    """The enumeration of a choice or switch: (identifier, name, description, number)."""
    saved = SAVED_NUMBERS.get(setting.keyword, ())
    later = iter(range(len(saved), len(saved) + len(setting.choices)))
    items = []
    for k, word in enumerate(setting.choices):
        if setting.keyword == "type":
            name, description = TYPE_LABELS[word]
        else:
            name, description = (word.upper() if setting.keyword == "axis" else word.capitalize()), setting.help
        number = saved.index(word) if word in saved else (k if not saved else next(later))
        items.append((word, name, description, number))
    return items


def _property(setting):
    """The Blender property of one setting of the table."""
    common = dict(name=label(setting), description=setting.help,
                  update=_type_changed if setting.keyword == "type" else _changed)
    default = default_value(setting)
    if setting.kind == "number":
        bounds = {k: v for k, v in (("min", setting.low), ("max", setting.high)) if math.isfinite(v)}
        if setting.value_name == DEGREES:
            return bpy.props.FloatProperty(default=math.radians(default), subtype="ANGLE", **common)
        return bpy.props.FloatProperty(default=default, **bounds, **common)
    if setting.kind == "integer":
        return bpy.props.IntProperty(default=default, min=int(max(setting.low, -2 ** 31)),
                                     max=int(min(setting.high, 2 ** 31 - 1)), **common)
    if setting.kind == "flag":
        return bpy.props.BoolProperty(default=bool(default), **common)
    if setting.kind in ("choice", "switch"):
        return bpy.props.EnumProperty(items=_items(setting), default=_word(setting, default), **common)
    # Lengths with a unit, counts or words, ratios, texts: the tool's text, read by the table.
    return bpy.props.StringProperty(default=setting.default_text, **common)


def _alias(old, new):
    """A property `old` that reads and writes the property `new`."""
    setting = next(s for s in SETTINGS if s.keyword == new)
    if setting.kind in ("choice", "switch"):
        numbers = {item[0]: item[3] for item in _items(setting)}
        words = {number: word for word, number in numbers.items()}
        return bpy.props.EnumProperty(
            name=label(setting), description="The old name of %s" % new, items=_items(setting),
            get=lambda self: numbers[getattr(self, new)], set=lambda self, number: setattr(self, new, words[number]),
            options={"HIDDEN", "SKIP_SAVE"})
    return bpy.props.FloatProperty(name=label(setting), description="The old name of %s" % new,
                                   get=lambda self: getattr(self, new), set=lambda self, v: setattr(self, new, v),
                                   options={"HIDDEN", "SKIP_SAVE"})


# Metres per unit of a length's suffix, as the library's table takes them.
METRES = {"mm": 0.001, "cm": 0.01, "m": 1.0, "in": 0.0254, "ft": 0.3048}
LENGTH = re.compile(r"^\s*(.*?)\s*(mm|cm|m|in|ft)?\s*$")


def _length(text):
    """(number, suffix or None) of a length's text, or None where it holds no number."""
    match = LENGTH.match(text or "")
    try:
        return float(match.group(1)), match.group(2)
    except ValueError:
        return None


def _in_scene_units(settings, scene):
    """A Blender unit is the scene's scale_length in metres (the table's unit setting is not
    offered here): a tile size with a suffix becomes a number of Blender units."""
    metres = scene.unit_settings.scale_length if scene is not None else 1.0
    length = _length(settings["tile_size"])
    if length is None or length[1] is None or not metres > 0.0:
        return  # no suffix: already in Blender units; a bad number is the library's to refuse
    settings["tile_size"] = repr(length[0] * METRES[length[1]] / metres)


class XelRmaSettings(bpy.types.PropertyGroup):
    uv_map: bpy.props.StringProperty(name="UV map", default="UVMap", update=_changed,
                                     description="The UV map to write; created where it is missing")
    uv_source: bpy.props.StringProperty(name="Source UV map", default="", update=_changed,
                                        description="The uv type's input UV map (empty: the target map)")
    live: bpy.props.BoolProperty(name="Live", default=False, update=_changed,
                                 description="Map the last mapped objects again whenever their gizmo or a setting changes")
    status: bpy.props.StringProperty(name="Status", default="")

    def has_tile_size(self):
        """Whether the settings give a real-world tile size (above 0)."""
        length = _length(self.tile_size)
        return length is not None and length[0] > 0.0

    def as_settings(self):
        """The settings as the engine takes them: every offered setting under its keyword, as
        map_split takes it (None for auto, degrees for an angle), and the side choice, seam fix and fit
        resolved as the library resolves them (their auto words are the library's own choice)."""
        settings = {}
        for setting in SETTINGS:
            value = getattr(self, setting.keyword)
            if setting.kind in ("choice", "switch"):
                value = None if value == "auto" else value == "on" if setting.kind == "switch" else value
            elif setting.value_name == DEGREES:
                value = math.degrees(value)
            settings[setting.keyword] = value
        resolved = xelrma._xelrma._effective_settings({k: settings[k] for k in ("type", "per_face", "sides",
                                                                                "fix_seams", "fit")})
        settings.update(resolved)
        _in_scene_units(settings, self.id_data)
        # The operator keeps the turn as the float the property stores, in radians.
        settings["rotation_radians"] = self.rotation
        # The settings the engine has no word of its own for, where they differ from their defaults:
        # they go to the module's mesh call as they are.
        settings["extra"] = {s.keyword: settings[s.keyword] for s in SETTINGS
                             if s.keyword not in engine.HANDLED and settings[s.keyword] != default_value(s)}
        return settings


for _setting in SETTINGS:
    XelRmaSettings.__annotations__[_setting.keyword] = _property(_setting)
for _old, _new in ALIASES.items():
    XelRmaSettings.__annotations__[_old] = _alias(_old, _new)


def migrate(props):
    """Moves the values that a file saved under the old names (ALIASES) to the tool's names; a value
    already under the new name wins. Returns whether anything moved."""
    moved = False
    for old, new in ALIASES.items():
        if old in props.keys():
            if new not in props.keys():
                props[new] = props[old]
            del props[old]
            moved = True
    return moved


@bpy.app.handlers.persistent
def _file_loaded(_):
    for scene in bpy.data.scenes:
        migrate(scene.xelrma)


def register():
    bpy.app.handlers.load_post.append(_file_loaded)


def unregister():
    if _file_loaded in bpy.app.handlers.load_post:
        bpy.app.handlers.load_post.remove(_file_loaded)
