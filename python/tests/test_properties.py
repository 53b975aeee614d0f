"""Operator parameters as properties: the tool's names and units, the library's change rules (a
value equal to the stored one is no change, every matrix set is one), the placement read back as it
was set, and an object that compares, prints, pickles and copies on its stored values."""

import copy
import inspect
import math
import pickle
import struct

import numpy as np
import pytest

import xelrma

VERTICES = np.array([[0.25, -1.0, 7.0], [1.0, 2.0, -3.0], [-0.5, 0.125, 1.0]], dtype=np.float32)
NORMALS = np.array([[0.3, 0.5, -0.81]], dtype=np.float32)
QUARTER_TURN_Z = np.array([[0.0, -1.0, 0.0, 1.0], [1.0, 0.0, 0.0, -2.0], [0.0, 0.0, 1.0, 0.5]])
PLACED = dict(matrix=QUARTER_TURN_Z, flip_s=2, flip_t=1, scale_s=3.0, scale_t=-0.5, translate_s=0.1,
              translate_t=0.25, rotation=30, size=2.0, use_normal=1, adaptive_coeff=2)


def bits(value):
    return struct.pack("<f", value)


def test_defaults_are_the_signature_defaults():
    op = xelrma.Operator()
    assert op.type == "cubic" and op.changes == 0 and not op.allow_raw_type
    assert np.array_equal(op.matrix, np.eye(4)) and op.matrix.dtype == np.float64
    for value in (op.translate_s, op.translate_t, op.rotation_radians, op.rotation):
        assert bits(value) == bits(0.0)
    # The keyword defaults that inspect.signature shows are the values a fresh operator holds.
    for name, parameter in inspect.signature(xelrma.Operator).parameters.items():
        if parameter.default is not None and name != "allow_raw_type":
            assert getattr(op, name) == parameter.default, name
    assert xelrma.TYPES == ("planar", "spherical", "cylindrical", "cubic", "normal", "adaptive", "signed-planar",
                            "uv", "open-cylindrical")


# {property, a new value, what the getter then gives}: each set is one change, setting it again none.
CHANGES = [
    ("scale_s", 0.1, float(np.float32(0.1))),  # stored as the nearest float
    ("scale_t", -2, -2.0),
    ("translate_s", 0.75, 0.75),
    ("translate_t", np.float32(-1.5), -1.5),
    ("rotation", 90, 90.0),  # degrees, as the tool's --rotation
    ("rotation_radians", math.pi / 2, float(np.float32(math.pi / 2))),
    ("size", 0.0, 0.0),  # 0 is a valid size (it means 1)
    ("size", -4, -4.0),
    ("flip_s", True, 1),
    ("flip_t", 7, 7),
    ("use_normal", np.uint8(1), 1),
    ("adaptive_coeff", 3, 3),
    ("adaptive_coeff", xelrma.MAX_ADAPTIVE_COEFF, xelrma.MAX_ADAPTIVE_COEFF),
    ("type", 4, "normal"),
    ("type", "signed_planar", "signed-planar"),
    ("type", "open-cylindrical", "open-cylindrical"),
]


@pytest.mark.parametrize("name,value,stored", CHANGES, ids=[f"{r[0]}={r[1]!r}" for r in CHANGES])
def test_a_new_value_is_one_change_and_the_same_value_none(name, value, stored):
    op = xelrma.Operator()
    setattr(op, name, value)
    assert getattr(op, name) == stored and type(getattr(op, name)) is type(stored)
    assert op.changes == 1
    setattr(op, name, value)
    setattr(op, name, stored)
    assert op.changes == 1


def test_rotation_in_degrees_is_the_radians_the_tool_stores():
    # The tool turns --rotation DEG into DEG * (pi / 180) in double, rounded once to float.
    for degrees in (30, -45.5, 123.456, 1e-3, 720):
        op = xelrma.Operator(rotation=degrees)
        assert bits(op.rotation_radians) == bits(degrees * (math.pi / 180.0)), degrees
        assert op.rotation == degrees and xelrma.Operator(rotation=op.rotation) == op
        assert op == xelrma.Operator(rotation_radians=op.rotation_radians)
    with pytest.raises(TypeError):
        xelrma.Operator(rotation=30, rotation_radians=0.5)


def test_signed_zeros_are_equal():
    op = xelrma.Operator()
    op.translate_s = -0.0  # equals the stored +0: no change, +0 stays
    assert bits(op.translate_s) == bits(0.0) and op.changes == 0


def test_flags_keep_their_byte():
    op = xelrma.Operator()
    op.flip_s = 1
    op.flip_s = 2  # 1 and 2 differ
    op.flip_s = np.int64(2)
    assert op.flip_s == 2 and op.changes == 2


def test_a_misspelt_parameter_is_an_error():
    op = xelrma.Operator()
    with pytest.raises(AttributeError):
        op.translation_s = 0.5
    with pytest.raises(TypeError):
        xelrma.Operator(translation_s=0.5)


def test_matrix_reads_back_the_placement_that_was_set():
    placement = np.array([[2.0, 0.0, 0.0, 1.0], [0.0, 2.0, 0.0, 2.0], [0.0, 0.0, 2.0, 3.0]])
    op = xelrma.Operator("planar", matrix=placement)
    assert np.array_equal(op.matrix, np.vstack([placement, [0.0, 0.0, 0.0, 1.0]]))
    # The placement moves the gizmo to (1, 2, 3) and doubles it: (1, 0, 0) sits at its origin.
    again = xelrma.Operator("planar", matrix=op.matrix)
    assert np.array_equal(again.map([[1.0, 0.0, 0.0]]), [[0.5, -0.5, 0.0]])
    assert again == op
    op.matrix = op.matrix  # the same as 4x4: still a change
    assert op.changes == 2
    # The matrix returned is a copy, not a view of the operator.
    op.matrix[0, 0] = 99.0
    assert op.matrix[0, 0] == 2.0
    # An oblique placement reads back to the bit, not through an inverse.
    oblique = np.array([[0.8, -0.6, 0.1, 0.5], [0.6, 0.8, 0.2, -2.0], [0.05, 0.1, 1.5, 0.25]])
    assert np.array_equal(xelrma.Operator(matrix=oblique).matrix[:3], oblique)


def test_the_sector_table_follows_the_matrix_whatever_the_order():
    # The library builds the table when the coefficient is set (or the type becomes adaptive);
    # a matrix set later under another type rebuilds it here too, so equal operators map alike.
    fresh = xelrma.Operator("adaptive", matrix=QUARTER_TURN_Z, adaptive_coeff=2)
    late = xelrma.Operator("planar")
    late.adaptive_coeff = 2
    late.matrix = QUARTER_TURN_Z
    late.type = "adaptive"
    assert late == fresh and late.changes == 3
    assert np.array_equal(late.map(VERTICES, NORMALS), fresh.map(VERTICES, NORMALS))
    assert not np.array_equal(fresh.map(VERTICES, NORMALS),
                              xelrma.Operator("adaptive", adaptive_coeff=2).map(VERTICES, NORMALS))


COPIES = {"copy": lambda op: op.copy(), "copy.copy": copy.copy, "copy.deepcopy": copy.deepcopy,
          "pickle": lambda op: pickle.loads(pickle.dumps(op))}


@pytest.mark.parametrize("make_copy", COPIES.values(), ids=COPIES.keys())
def test_a_copy_is_equal_and_independent(make_copy):
    op = xelrma.Operator("adaptive", **PLACED)
    before = op.map(VERTICES, NORMALS)
    twin = make_copy(op)
    assert twin is not op and type(twin) is xelrma.Operator and twin == op
    assert np.array_equal(twin.map(VERTICES, NORMALS), before)
    op.adaptive_coeff = 5
    op.scale_s = 1.0
    assert twin != op and twin.scale_s == 3.0
    assert np.array_equal(twin.map(VERTICES, NORMALS), before)
    twin.flip_s = 0
    assert op.flip_s == 2
    raw = xelrma.Operator(12, allow_raw_type=True)
    assert make_copy(raw) == raw and make_copy(raw).allow_raw_type


def test_equality_is_on_every_stored_value():
    op = xelrma.Operator("adaptive", **PLACED)
    assert op == xelrma.Operator("adaptive", **PLACED)
    for name, value in [("type", "cubic"), ("matrix", None), ("rotation", 31), ("size", 1.0), ("flip_t", 2)]:
        other = xelrma.Operator("adaptive", **dict(PLACED, **{name: value}) if name != "type" else PLACED)
        if name == "type":
            other.type = value
        assert other != op, name
    assert op != xelrma.Operator("adaptive", allow_raw_type=True, **PLACED)
    assert (op == "adaptive") is False


def test_repr_shows_every_parameter_away_from_its_default():
    assert repr(xelrma.Operator()) == "xelrma.Operator(type='cubic')"
    assert repr(xelrma.Operator("uv")) == "xelrma.Operator(type='uv')"
    assert repr(xelrma.Operator(12, allow_raw_type=True)) == "xelrma.Operator(type=12, allow_raw_type=True)"
    assert repr(xelrma.Operator("planar", scale_s=0.1, rotation=30, size=0)) == \
        "xelrma.Operator(type='planar', scale_s=0.1, rotation=30.0, size=0.0)"
    op = xelrma.Operator("adaptive", **PLACED)
    text = repr(op)
    for name in PLACED:
        assert name + "=" in text, name
    assert eval(text, {"xelrma": xelrma}) == op


def test_signature_shows_the_keywords():
    parameters = inspect.signature(xelrma.Operator).parameters
    assert list(parameters) == ["type", "matrix", "flip_s", "flip_t", "scale_s", "scale_t", "translate_s",
                                "translate_t", "rotation", "rotation_radians", "size", "adaptive_coeff",
                                "use_normal", "allow_raw_type"]
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for name, p in parameters.items() if name != "type")
    mapped = inspect.signature(xelrma.map).parameters
    assert list(mapped)[:4] == ["vertices", "normals", "type", "uvs"] and set(parameters) <= set(mapped)


def test_the_operators_parameters_are_settings_of_the_table():
    # The Operator's keywords that the table holds are its stored parameters (xelrma._PARAMETERS,
    # rotation_radians the same turn as rotation), named as the table names them.
    table = {setting.keyword for setting in xelrma.SETTINGS}
    keywords = set(inspect.signature(xelrma.Operator.__init__).parameters) - {"self"}
    stored = set(xelrma._PARAMETERS)
    assert stored - {"rotation_radians"} <= table
    assert keywords & table == (stored - {"rotation_radians"}) | {"type", "rotation"}
