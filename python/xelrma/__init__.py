"""Texture coordinates (s, t) for 3D vertices and meshes by nine mapping types, bit for bit as the
XelRmaMapping library computes them.

    import xelrma
    st = xelrma.map(vertices, normals, type="cubic", scale_s=2)      # the library's call
    mesh = xelrma.map_split(vertices, faces, type="cubic")          # the tool's mesh operations

Arrays are NumPy array-likes: positions and normals of shape (n, 3), UV pairs (n, 2). C-contiguous
float32 input is used as it is, anything else is converted once. Parameter names and units follow
the xelmap tool's options (--scale-s is scale_s, --rotation is rotation in degrees).
"""

import collections as _collections
import inspect as _inspect
import math as _math
import struct as _struct
import threading as _threading
import warnings as _warnings

from ._xelrma import (  # noqa: F401
    MAX_ADAPTIVE_COEFF,
    TYPE_FACTS,
    TYPES,
    __version__,
    _check_settings,
    _map_split,
    _Operator,
    _settings,
)
from . import _xelrma

__all__ = [
    "MAX_ADAPTIVE_COEFF",
    "Operator",
    "SETTINGS",
    "Setting",
    "TYPE_FACTS",
    "TYPES",
    "adaptive_transformations",
    "map",
    "map_split",
    "SplitMesh",
    "projection_transformation",
    "radians_from_degrees",
    "world_normals",
    "world_positions",
]


Setting = _collections.namedtuple("Setting", ("name", "keyword", "kind", "choices", "low", "high", "default",
                                              "default_text", "front_end_defaults", "default_note", "value_name",
                                              "help", "not_offered_by", "section", "placement"))
Setting.__doc__ = """One mapping setting, a row of the mesh library's settings table.

name: as the tool spells it ("scale-s", the option --scale-s); keyword: as Python takes it
("scale_s"); kind: "number", "integer", "flag", "switch" (None, True, False), "choice", "triple",
"matrix", "length" ("25cm"), "count-or-choice", "ratio" ("2:1"), "text"; choices: the words of a
choice ("auto" means None); low, high: the inclusive range of a number; default: the value the
keyword takes by default (None: the type's own choice, or the identity matrix); default_text: the
same as the tool writes it; front_end_defaults: {front end: default} where one starts elsewhere
("addon", "page"); default_note: what the default means where the value alone does not say it;
value_name: how the tool's help names the value; help: what the setting does; not_offered_by: the
front ends that do not offer it ("addon", "page"), where the host decides it; section: where a front
end that groups its controls shows it ("gizmo", "texture", or "" for the type and the mesh
handling); placement: whether it is part of the placement that a fit measures and a front end
holding a fitted or dragged placement fixes."""

SETTINGS = tuple(Setting(**row) for row in _settings())
"""Every mapping setting, in the tool's order, under the tool's names: the keywords of map_split and
Scene.map, the xelmap options, the page's controls and the Blender add-on's properties."""

_SETTINGS_BY_KEYWORD = {setting.keyword: setting for setting in SETTINGS}


def _settings_doc(settings):
    """The settings' lines of a docstring: keyword, help and default, one setting a paragraph."""
    lines = []
    for setting in settings:
        default = setting.default_note or setting.default_text
        shown = "" if setting.kind in ("flag", "switch", "matrix") or not default else " [default: %s]" % default
        lines.append("    %s: %s%s." % (setting.keyword, setting.help, shown))
    return "\n".join(lines)


def projection_transformation(n, m=None):
    """The projection frame of direction n (3 numbers, not normalized) oriented by the 3x3 matrix m
    (None: the identity): a 4x4 float64 matrix mapping a point to its coordinates along U, V and n.
    A zero direction gives the identity's frame (a plain planar projection)."""
    return _xelrma.projection_transformation(n, m)


def adaptive_transformations(e, m=None):
    """The adaptive type's sector table for coefficient e, oriented by the 3x3 matrix m (None: the
    identity): a (2*e*e, 4, 4) float64 array, entry i*e + j the frame of sector (i, j). MemoryError
    when the table cannot be allocated."""
    return _xelrma.adaptive_transformations(e, m)


def world_positions(positions, world):
    """Positions (n, 3) in world space under the 4x4 (or 3x4) matrix `world`, float32 as map_split
    places them: ((a00 x + a01 y) + a02 z) + t0 in double, rounded once; the identity copies them.
    ValueError for a world matrix that is not finite or not affine."""
    return _xelrma.world_positions(positions, world)


def world_normals(normals, world):
    """Normals (n, 3) in world space, float32 as map_split turns them: by the inverse transpose of
    `world`'s linear part, renormalised in double and rounded once (a zero normal stays zero); the
    identity copies them. ValueError for a world matrix that is not finite, not affine or singular."""
    return _xelrma.world_normals(normals, world)


def radians_from_degrees(degrees):
    """A rotation in degrees as the operator stores it: degrees * (pi / 180) in double, rounded to
    the nearest 32-bit float (as the tool turns --rotation). ValueError for a non-finite number."""
    return _xelrma.radians_from_degrees(degrees)


def _float32(value):
    """`value` rounded to the nearest 32-bit float, as a Python float."""
    return _struct.unpack("<f", _struct.pack("<f", value))[0]


def _shortest(value, stores_as):
    """The shortest decimal that `stores_as` turns into the same stored value as `value` does."""
    stored = stores_as(value)
    for digits in range(1, 18):
        candidate = float("%.*g" % (digits, value))
        if stores_as(candidate) == stored:
            return candidate
    return value


# The operator's parameters in the order the constructor applies them, with their defaults (the
# library's defaults). The type and the raw-type flag come first, the coefficient last.
_PARAMETERS = ("matrix", "flip_s", "flip_t", "scale_s", "scale_t", "translate_s", "translate_t", "rotation_radians",
               "size", "use_normal", "adaptive_coeff")


class Operator(_Operator):
    """A mapping operator: a mapping type with its placement parameters, the library's operator.

    Operator(type="cubic", *, matrix=None, flip_s=0, flip_t=0, scale_s=1.0, scale_t=1.0,
             translate_s=0.0, translate_t=0.0, rotation=0.0, rotation_radians=None, size=1.0,
             adaptive_coeff=0, use_normal=0, allow_raw_type=False)

    type: a name (one of TYPES; "_" may replace "-") or a number 0 to 8. Numbers outside 0 to 8 are
    the library's own behaviour (every vertex gets the placement of (0, 0)) and are accepted only with
    allow_raw_type=True. rotation is in degrees (as the tool's --rotation); rotation_radians gives the
    same turn in radians, as the library stores it (a 32-bit float). Values the tool refuses raise a
    ValueError naming the parameter and the allowed range: a scale that rounds to 0, a singular or
    non-finite matrix, an unknown type, an adaptive coefficient outside 0 to MAX_ADAPTIVE_COEFF, any
    non-finite number. A size of 0 is valid and means 1.

    Operators compare equal (==), pickle and copy on their stored values; the sector table of the
    adaptive type always follows the current matrix and coefficient. Computations may run on several
    threads at once; a parameter change waits until they are done. map never fits the gizmo: it is
    the library's call (map_split fits, as the tool does).
    """

    # No attributes beyond the parameters: a misspelt name (op.translation_s = 1) is an error, not
    # a new attribute that maps nothing.
    __slots__ = ("_made",)

    def __init__(self, type="cubic", *, matrix=None, flip_s=0, flip_t=0, scale_s=1.0, scale_t=1.0,
                 translate_s=0.0, translate_t=0.0, rotation=0.0, rotation_radians=None, size=1.0,
                 adaptive_coeff=0, use_normal=0, allow_raw_type=False):
        super().__init__(type, bool(allow_raw_type))
        self._made = True
        if rotation_radians is None:
            rotation_radians = radians_from_degrees(rotation)
        elif rotation != 0.0:
            raise TypeError("rotation and rotation_radians name the same turn: give one of them")
        values = dict(matrix=matrix, flip_s=flip_s, flip_t=flip_t, scale_s=scale_s, scale_t=scale_t,
                      translate_s=translate_s, translate_t=translate_t, rotation_radians=rotation_radians,
                      size=size, use_normal=use_normal, adaptive_coeff=adaptive_coeff)
        for name in _PARAMETERS:
            if name != "matrix" or values[name] is not None:  # every matrix set counts as a change
                setattr(self, name, values[name])

    @property
    def rotation(self):
        """The turn of the (s, t) pair before the scales, in degrees (the tool's --rotation).

        Computed from the stored radians as the shortest decimal that stores the same float, so that
        Operator(rotation=op.rotation) == op."""
        stored = self.rotation_radians
        return _shortest(_math.degrees(stored), radians_from_degrees)

    @rotation.setter
    def rotation(self, degrees):
        self.rotation_radians = radians_from_degrees(degrees)

    def _state(self):
        """The stored values, as keywords that rebuild an equal operator."""
        state = {"type": self.type, "allow_raw_type": self.allow_raw_type}
        for name in _PARAMETERS:
            state[name] = getattr(self, name)
        state["matrix"] = [[float(x) for x in row] for row in state["matrix"][:3]]
        return state

    def __eq__(self, other):
        if not isinstance(other, Operator):
            return NotImplemented
        return self._state() == other._state()

    __hash__ = None  # mutable

    def __repr__(self):
        if not getattr(self, "_made", False):  # a constructor that raised: no operator behind it
            return "<xelrma.Operator, not made>"
        default = _DEFAULT_STATE
        state = self._state()
        shown = ["type=%r" % (state["type"],)]
        if state["allow_raw_type"]:
            shown.append("allow_raw_type=True")
        for name in _PARAMETERS:
            value = state[name]
            if value == default[name]:
                continue
            if name == "rotation_radians":
                shown.append("rotation=%r" % self.rotation)
            elif name == "matrix":
                shown.append("matrix=%r" % (value,))
            elif isinstance(value, float):
                shown.append("%s=%r" % (name, _shortest(value, _float32)))
            else:
                shown.append("%s=%r" % (name, value))
        return "xelrma.Operator(%s)" % ", ".join(shown)

    def __reduce__(self):
        return _restore, (type(self), self._state())

    def copy(self):
        """An independent operator with the same stored values (and its own sector table)."""
        return _restore(type(self), self._state())

    def __copy__(self):
        return self.copy()

    def __deepcopy__(self, memo):
        return self.copy()


def _restore(cls, state):
    """Rebuilds an operator of class `cls` from its stored values (pickle and copies)."""
    state = dict(state)
    return cls(state.pop("type"), **state)


_DEFAULT_STATE = Operator()._state()


def map(vertices, normals=None, type="cubic", uvs=None, *, threads=0, out=None, **parameters):
    """Operator(type, **parameters).map(vertices, normals, uvs, threads=threads, out=out): (n, 3)
    float32 (s, t, 0).

    The library's vertex call: nothing is fitted and vertices are not split. threads: up to this
    many threads map the array, with the same bits (0, the default: as many as the call's measured
    cost makes worth starting). out: an (n, 3) float32 C-contiguous array to write into and return.
    The other keywords are the Operator's. A call with the same keywords as a recent one maps with
    the operator made for it then.

    The keywords that are settings of the table (xelrma.SETTINGS) are checked by it as map_split
    checks them: a flag is True, False, 1 or 0 (an Operator also keeps the library's other flag
    bytes). A result beyond the float range (positions near it for the spherical and cylindrical
    types, a tiny scale) raises ValueError, as in map_split, rather than returning infinities."""
    try:
        key = (type.__class__, type, *_keyed(parameters)) if parameters else (type.__class__, type)
        operator = _map_operators.get(key)
    except TypeError:  # an unhashable value: made and checked below, not kept
        key = operator = None
    if operator is None:
        _check_settings(dict({k: v for k, v in parameters.items() if k in _SETTINGS_BY_KEYWORD}, type=type,
                             threads=threads, allow_raw_type=parameters.get("allow_raw_type", False)))
        operator = Operator(type, **parameters)
        if key is not None:
            with _map_lock:
                while len(_map_operators) >= _MAP_OPERATORS:
                    _map_operators.pop(next(iter(_map_operators)))
                _map_operators[key] = operator
    return operator._map_within_floats(vertices, normals, uvs, threads, out, True)


# map's operators by their keywords, made and checked once: at most _MAP_OPERATORS of them, the
# oldest dropped first. They are never handed out, so no one changes them.
_map_operators = {}
_MAP_OPERATORS = 32
_map_lock = _threading.Lock()


def _keyed(parameters):
    """The keywords as a key: each value with its type and its repr (which tells -0.0 from 0.0 and
    1 from True), arrays and lists by their contents."""
    key = []
    for name in sorted(parameters):
        value = parameters[name]
        if isinstance(value, (int, float, str, bool)) or value is None:
            key.append((name, value.__class__, repr(value)))
        else:
            import numpy
            array = numpy.asarray(value)
            if array.dtype == object:
                raise TypeError("not an array of numbers")
            key.append((name, array.dtype.str, array.shape, array.tobytes()))
    return key


def _with_operator_keywords(function, leading):
    """Gives `function` a signature of its own leading parameters and the Operator's keywords."""
    own = [p for p in _inspect.signature(function).parameters.values() if p.name in leading]
    own_keywords = [p for p in own if p.kind is _inspect.Parameter.KEYWORD_ONLY]
    own = [p for p in own if p.kind is not _inspect.Parameter.KEYWORD_ONLY]
    keywords = [p for name, p in _inspect.signature(Operator.__init__).parameters.items()
                if p.kind is _inspect.Parameter.KEYWORD_ONLY]
    function.__signature__ = _inspect.Signature(own + own_keywords + keywords)


_with_operator_keywords(map, ("vertices", "normals", "type", "uvs", "threads", "out"))


class SplitMesh:
    """The result of map_split: the mesh with its vertices split where faces disagree on (s, t).

    vertices: (n, 3) float32 positions, the input's own (local) positions copied through `source`.
    faces: (m, 3) int32 triangles over these vertices, in the input's triangle order (polygons fanned).
    st: (n, 2) float32 texture coordinates.
    source: (n,) int32, the input vertex each output vertex copies: colours or any other attribute
        follow with attribute[result.source].
    normals: (n, 3) float32, in local space: the input's normals copied through `source`, or the
        smooth ones computed (none given, or smooth_normals), or the face normals with flat.
    source_face: (m,) int32, the input face (triangle or polygon) of every triangle.
    world: the 4x4 world matrix the mesh was mapped under.
    operator: an Operator holding exactly what the library was called with after the fit; with
        per_face False its map() on the world-space positions gives `st` bit for bit, before the
        side choice's normals and the seam fix's copies.
    per_face: whether the mesh path (one face set per triangle) was used.
    description: the same parameters as one line, as the tool's --verbose prints them.
    vertices_added_by_split, vertices_added_by_seam_fix: the vertices added beyond the input's
        used ones by the side choice (or per-face or flat splitting) and by the seam fix.
    warnings: one line per keyword that played no part in the chosen type and mode (each also
        issued as a UserWarning, as the tool prints them).
    """

    __slots__ = ("vertices", "faces", "st", "source", "normals", "source_face", "world", "operator", "per_face",
                 "description", "vertices_added_by_split", "vertices_added_by_seam_fix", "warnings")

    def __init__(self, **fields):
        for name in self.__slots__:
            setattr(self, name, fields[name])

    def __repr__(self):
        return "<xelrma.SplitMesh: %d vertices, %d triangles, %s>" % (len(self.vertices), len(self.faces),
                                                                      self.description)


# map_split reads the uv type's channel from its uvs array: the scene's channel number plays no part.
_SPLIT_SETTINGS = tuple(setting for setting in SETTINGS if setting.keyword != "uv_source")


def map_split(vertices, faces, normals=None, uvs=None, world=None, *, offsets=None, allow_raw_type=False,
              **settings):
    """Maps a mesh as the xelmap tool does and returns a SplitMesh: new vertices, faces and (s, t).

    The mesh library's operations on arrays: the positions (and normals) are taken to world space by
    `world`, meshes without normals get area-weighted smooth ones, the cubic and cylindrical types
    choose one side per face (sides="face"), the longitude seam is repaired (fix_seams), the gizmo is
    fitted to the mesh (fit), and every vertex that faces disagree on is split; `source` tells which
    input vertex each output vertex copies. Unlike Operator.map_mesh, nothing is decided by the last
    face that names a vertex.

    vertices: (n, 3) positions in the mesh's own space. faces: (m, 3) vertex numbers of any integer
    dtype, or, with offsets, the corners of polygons of any size: polygon k has the corners
    faces[offsets[k]:offsets[k + 1]] (offsets holds polygon count + 1 entries, from 0 to len(faces)),
    fanned into triangles. normals: (n, 3) or None. uvs: (n, 2), the channel the uv type reads.
    world: a 4x4 (or 3x4) affine matrix acting on column vectors, or None for the identity.
    allow_raw_type: type numbers outside 0 to 8 give the library's own rule (every vertex at the
    placement of (0, 0)).

    The settings are xelrma.SETTINGS, the tool's options under their Python names and units
    (degrees for rotation and rotate_gizmo; matrix a 3x4 or 4x4 array; None for the type's own
    choice of sides, fix_seams and fit). A value the table refuses (a flag other than True, False, 1
    or 0, a word not among the choices, a number out of range) or that the library refuses (a scale
    that rounds to 0, a singular matrix) raises ValueError naming the keyword and the allowed range,
    as does a result beyond the float range; an unknown keyword raises TypeError. A problem with the
    arrays (a vertex number out of range, a non-finite position of a used vertex) raises ValueError
    too. Settings that play no part in the chosen type and mode each give a UserWarning.

    Settings:
"""
    if "uv_source" in settings:
        raise TypeError("map_split: unexpected keyword 'uv_source' (the uv type reads the uvs array)")
    settings["allow_raw_type"] = allow_raw_type
    out = _map_split(vertices, faces, offsets, normals, uvs, world, settings)
    for line in out["warnings"]:
        _warnings.warn(line, UserWarning, stacklevel=2)
    parameters = out.pop("parameters")
    out["operator"] = Operator(parameters.pop("type"), **parameters)
    import numpy
    out["world"] = numpy.eye(4) if world is None else numpy.array(world, dtype=numpy.float64).reshape(-1, 4)
    if out["world"].shape == (3, 4):
        out["world"] = numpy.vstack([out["world"], [0.0, 0.0, 0.0, 1.0]])
    return SplitMesh(**out)


def _settings_parameters(settings):
    """The settings as keyword-only parameters with their defaults."""
    return [_inspect.Parameter(setting.keyword, _inspect.Parameter.KEYWORD_ONLY, default=setting.default)
            for setting in settings]


def _with_settings(function, settings, before, after):
    """Gives `function` (which takes **settings) a signature of its own parameters `before`, the
    settings' keywords, then its own `after`, and its docstring the settings' lines."""
    own = _inspect.signature(function).parameters
    function.__signature__ = _inspect.Signature(
        [own[name] for name in before] + _settings_parameters(settings) + [own[name] for name in after])
    function.__doc__ = function.__doc__.rstrip() + "\n" + _settings_doc(settings) + "\n"


_with_settings(map_split, _SPLIT_SETTINGS, ("vertices", "faces", "normals", "uvs", "world", "offsets"),
               ("allow_raw_type",))


# ---- scenes and previews

if _xelrma._HAS_SCENES:
    from ._xelrma import SAVE_FORMATS, Scene, SceneMesh  # noqa: F401
    __all__ += ["SAVE_FORMATS", "Scene", "SceneMesh", "load", "save", "preview", "Preview"]


def _scenes():
    if not _xelrma._HAS_SCENES:
        raise RuntimeError("this build of xelrma has no scene support: it was built without Assimp or libpng "
                           "(libassimp-dev, libpng-dev)")
    return _xelrma


def _path(path):
    """A path as open() takes it (str, bytes or os.PathLike), as the bytes the system is given."""
    import os
    encoded = os.fsencode(path)  # TypeError for anything else, as open() raises
    if b"\0" in encoded:
        raise ValueError("path: %r holds a NUL character, which no file name can" % (os.fsdecode(encoded),))
    return encoded


def _positive(value, name, unit):
    """None as 0 (the default), else a real number in (0, inf)."""
    import math
    import numbers
    if value is None:
        return 0.0
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s: expected a number of %s, got %s" % (name, unit, type(value).__name__))
    if not (0.0 < float(value) < math.inf):
        raise ValueError("%s: expected a number of %s above 0 and finite, got %r" % (name, unit, value))
    return float(value)


def load(path, *, timeout=None, memory=None, allow_outside_files=False):
    """Reads a scene file as the xelmap tool does and returns a Scene.

    Any format Assimp reads (OBJ, PLY, STL, glTF/GLB, FBX, ...): every triangle mesh with its
    normals, UV channels and colour sets, the node tree, the materials and the embedded textures.
    Nothing is welded and no normal is computed; an STL file's facet normals are not kept. The import runs in a child process bounded in time
    (timeout in seconds; None: a minute and a second more for every 4 MB of file) and memory
    (memory in megabytes; None: 64 times the file's size and 512 MB more, at most a quarter of the
    machine). path is a str, bytes or os.PathLike, as open() takes. The files the input names (an
    OBJ's .mtl, a glTF's buffers, textures) are read only from inside its folder, unless
    allow_outside_files; each one not read is a UserWarning (Scene.import_warnings).
    Raises ValueError naming the file and the problem when it cannot be read, or for a timeout or
    memory that is not a number above 0."""
    scene = _scenes()._load(_path(path), _positive(timeout, "timeout", "seconds"),
                            _positive(memory, "memory", "megabytes"), bool(allow_outside_files))
    for line in scene.import_warnings:
        _warnings.warn(line, UserWarning, stacklevel=2)
    return scene


def save(scene, path, *, uv_channel=0, texture_transform="keep", tangents="auto"):
    """Writes `scene` to `path` (the extension picks the format: see SAVE_FORMATS), all or nothing.

    uv_channel is the channel that formats of one channel (OBJ, PLY) write, and that glTF's new
    coordinates are in. For glTF and GLB, as the tool's --texture-transform and --tangents:
    texture_transform "keep" or "drop" for the texture transforms of textures that read uv_channel;
    tangents "auto" (computed for the new coordinates where a primitive had tangents, or its
    material needs them and has no normal map), "on" (for every mapped primitive with normals) or
    "off" (none; those that no longer fit removed). Returns a dict with the
    vertices and triangles written and one warning line per part the format could not hold. Raises
    ValueError naming the file for a refused extension, a folder that cannot be written, or arrays
    of a mesh that do not fit together, and for an output that would replace a file the scene was
    read from (Scene.source_files); nothing is left behind on a failure."""
    return _scenes()._save(scene, _path(path), int(uv_channel), texture_transform, tangents)


def _apply_split(self, split, *, uv_channel=0):
    """Replaces this mesh by `split`, the SplitMesh that map_split made of it.

    The positions, faces and normals become the split's; every UV channel and colour set follows
    split.source; split.st goes into channel uv_channel (a new channel when it equals the channel
    count). Map the mesh with world=mesh.world to map it where the scene places it."""
    self._apply(split.vertices, split.faces, split.st, split.source, split.normals, int(uv_channel))


def _map_scene(self, *, meshes=None, uv_channel=0, space="world", allow_raw_type=False, **settings):
    """Maps the scene's meshes as the xelmap tool does, in place, and returns a SceneMapping.

    Each placement of a chosen mesh (meshes: a list of names; None: every mesh) is mapped in world
    space with one call of the mesh library and one fit over all of them; a mesh placed by several
    nodes is copied once per further placement; with space="local" (the tool's --space local) each
    mesh is mapped once in its own frame and stays shared (a glTF's GPU instancing kept), the fit
    over every mesh's own box. The coordinates go into channel uv_channel (the
    channel count adds a channel); vertices are split where faces disagree, and every other UV
    channel and colour set follows. The settings are xelrma.SETTINGS, as map_split takes them, with
    uv_source the channel the uv type reads (the tool's --uv-source). A refusal (ValueError naming
    the keyword or the mesh, TypeError for an unknown keyword) leaves the scene as it was.

    Settings:
"""
    full = dict(settings, allow_raw_type=allow_raw_type)
    out = self._map(meshes, int(uv_channel), space, full)
    for line in out["warnings"]:
        _warnings.warn(line, UserWarning, stacklevel=2)
    parameters = out.pop("parameters")
    out["operator"] = Operator(parameters.pop("type"), **parameters)
    return SceneMapping(**out)


class SceneMapping:
    """What Scene.map did: operator (an Operator holding what the library was called with, after the
    fit), per_face, description (the tool's --verbose line), mapped_meshes (the numbers of the scene's
    meshes that now hold the coordinates, copies included), copies (meshes added for further
    placements), warnings (keywords that played no part, copies made; each also issued as a
    UserWarning), vertices_added_by_split, vertices_added_by_seam_fix, vertices_added_at_poles, axis
    (the axis the gizmo followed: for axis="auto" the file's up axis) and axis_reason (why, for auto;
    "" when the axis was named)."""

    __slots__ = ("operator", "per_face", "description", "mapped_meshes", "copies", "warnings",
                 "vertices_added_by_split", "vertices_added_by_seam_fix", "vertices_added_at_poles", "axis",
                 "axis_reason")

    def __init__(self, **fields):
        for name in self.__slots__:
            setattr(self, name, fields[name])

    def __repr__(self):
        return "<xelrma.SceneMapping: %d meshes, %s>" % (len(self.mapped_meshes), self.description)


_with_settings(_map_scene, SETTINGS, ("self", "meshes", "uv_channel", "space"), ("allow_raw_type",))

if _xelrma._HAS_SCENES:
    SceneMesh.apply = _apply_split
    Scene.map = _map_scene
    __all__ += ["SceneMapping"]


class Preview:
    """The tool's preview picture: the textured meshes beside their (s, t) layout.

    image: (height, width, 3) uint8 RGB, rows from the top. png: the same picture as PNG bytes
    (shown by notebooks through _repr_png_). seams_left_out: the meshes whose seams seams="auto"
    did not draw (cut at most of their edges)."""

    __slots__ = ("image", "png", "seams_left_out")

    def __init__(self, image, png, seams_left_out=0):
        self.image = image
        self.png = png
        self.seams_left_out = seams_left_out

    def _repr_png_(self):
        return self.png

    def save(self, path):
        """Writes the PNG bytes to `path`."""
        with open(path, "wb") as f:
            f.write(self.png)

    def __repr__(self):
        return "<xelrma.Preview %dx%d>" % (self.image.shape[1], self.image.shape[0])


def _preview_meshes(meshes, uv_channel):
    if isinstance(meshes, SplitMesh):
        return [(meshes.vertices, meshes.faces, meshes.st, meshes.normals, meshes.world, meshes.source)]
    if _xelrma._HAS_SCENES and isinstance(meshes, Scene):
        meshes = meshes.meshes
    if _xelrma._HAS_SCENES and isinstance(meshes, SceneMesh):
        channels = meshes.uv_channels
        if uv_channel >= len(channels):
            raise ValueError("uv_channel: mesh '%s' has %d UV channels" % (meshes.name, len(channels)))
        return [(meshes.vertices, meshes.faces, channels[uv_channel], meshes.normals, meshes.world, None)]
    if isinstance(meshes, (list, tuple)):
        return [entry for mesh in meshes for entry in _preview_meshes(mesh, uv_channel)]
    raise TypeError("preview: expected a SplitMesh, a Scene, a SceneMesh or a list of them, got %s"
                    % type(meshes).__name__)


def preview(meshes, *, size=(640, 320), texture=None, pattern="checker", axis="z", uv_channel=0, seams="auto"):
    """The tool's preview picture of `meshes` (a SplitMesh, a Scene, a SceneMesh or a list of them),
    as a Preview (a NumPy image and PNG bytes).

    size: (width, height), 16 to 8192 each (the tool's --preview-size, default 640x320). texture: an
    (h, w, 3) uint8 array or the name of a PNG, JPEG, TGA or BMP file; None uses the built-in
    pattern ("checker" or "uv-grid"). axis: the model axis that points up the picture (the tool's
    --axis). uv_channel: the channel shown for scene meshes. seams (the tool's --preview-seams):
    "auto" draws a mesh's seams where they are few or at most a quarter of its edges, "on" every
    seam, "off" none. A seam is an edge that two triangles share in the source mesh (a SplitMesh's
    input, through its `source`; for other meshes, vertices at one position are one source vertex)
    whose ends have different (s, t) in the two. Meshes are shown where their world matrix places
    them."""
    width, height = size
    image, png, left_out = _scenes()._preview(_preview_meshes(meshes, int(uv_channel)), int(width), int(height),
                                              texture, pattern, axis, seams)
    return Preview(image, png, left_out)
