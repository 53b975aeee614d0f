"""Texture coordinates (s, t) for 3D vertices and meshes by nine mapping types, bit for bit as the
XelRmaMapping library computes them.

    import xelrma
    st = xelrma.map(vertices, normals, type="cubic", scale_s=2)      # the library's call
    mesh = xelrma.map_split(vertices, faces, type="cubic")          # the tool's mesh operations

Arrays are NumPy array-likes: positions and normals of shape (n, 3), UV pairs (n, 2). C-contiguous
float32 input is used as it is, anything else is converted once. Parameter names and units follow
the xelmap tool's options (--scale-s is scale_s, --rotation is rotation in degrees).
"""

import inspect as _inspect
import math as _math
import struct as _struct

from ._xelrma import (  # noqa: F401
    MAX_ADAPTIVE_COEFF,
    TYPES,
    __version__,
    _Operator,
    adaptive_transformations,
    projection_transformation,
    radians_from_degrees,
)

__all__ = [
    "MAX_ADAPTIVE_COEFF",
    "Operator",
    "TYPES",
    "adaptive_transformations",
    "map",
    "projection_transformation",
    "radians_from_degrees",
]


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


def map(vertices, normals=None, type="cubic", uvs=None, **parameters):
    """Operator(type, **parameters).map(vertices, normals, uvs): (n, 3) float32 (s, t, 0).

    The library's vertex call: nothing is fitted and vertices are not split. Keywords are the
    Operator's."""
    return Operator(type, **parameters).map(vertices, normals, uvs)


def _with_operator_keywords(function, leading):
    """Gives `function` a signature of its own leading parameters and the Operator's keywords."""
    own = [p for p in _inspect.signature(function).parameters.values() if p.name in leading]
    keywords = [p for name, p in _inspect.signature(Operator.__init__).parameters.items()
                if p.kind is _inspect.Parameter.KEYWORD_ONLY]
    function.__signature__ = _inspect.Signature(own + keywords)


_with_operator_keywords(map, ("vertices", "normals", "type", "uvs"))
