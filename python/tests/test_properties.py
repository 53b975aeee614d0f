"""Operator parameters as properties, with the library's change rules: a value equal to the stored
one is no change, a scale of 0 is refused, the matrix counts as changed on every set, and `changes`
counts the effective changes."""

import copy
import math
import struct

import numpy as np
import pytest

import xelrma

VERTICES = np.array([[0.25, -1.0, 7.0], [1.0, 2.0, -3.0], [-0.5, 0.125, 1.0]], dtype=np.float32)
NORMALS = np.array([[0.3, 0.5, -0.81]], dtype=np.float32)
QUARTER_TURN_Z = np.array([[0.0, -1.0, 0.0, 1.0], [1.0, 0.0, 0.0, -2.0], [0.0, 0.0, 1.0, 0.5]])


def bits(value):
    return struct.pack("<f", value)


def test_defaults():
    op = xelrma.Operator()
    assert op.type == "cubic"
    assert (op.flip_s, op.flip_t, op.use_normal, op.adaptive_coeff, op.changes) == (0, 0, 0, 0, 0)
    assert (op.scale_s, op.scale_t, op.size) == (1.0, 1.0, 1.0)
    for value in (op.translation_s, op.translation_t, op.rotation):
        assert bits(value) == bits(0.0)
    assert np.array_equal(op.matrix, np.eye(4)) and op.matrix.dtype == np.float64
    assert xelrma.TYPES == ("planar", "spherical", "cylindrical", "cubic", "normal", "adaptive", "signed-planar",
                            "uv", "open-cylindrical")


# {property, a new value, what the getter then gives}: each set is one change, setting it again none.
CHANGES = [
    ("scale_s", 0.1, float(np.float32(0.1))),  # stored as the nearest float
    ("scale_t", -2, -2.0),
    ("translation_s", 0.75, 0.75),
    ("translation_t", np.float32(-1.5), -1.5),
    ("rotation", math.pi / 2, float(np.float32(math.pi / 2))),
    ("size", 0.0, 0.0),  # 0 is a valid size (it means 1)
    ("size", -4, -4.0),
    ("flip_s", True, 1),
    ("flip_t", 7, 7),
    ("use_normal", np.uint8(1), 1),
    ("adaptive_coeff", 3, 3),
    ("adaptive_coeff", -2, -2),
    ("type", 4, "normal"),
    ("type", "signed_planar", "signed-planar"),
    ("type", "open-cylindrical", "open-cylindrical"),
    ("type", 42, 42),  # any int is a type; outside 0 to 8 it is reported by number
    ("type", -1, -1),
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


@pytest.mark.parametrize("name", ["scale_s", "scale_t"])
def test_a_scale_of_zero_is_refused(name):
    op = xelrma.Operator(**{name: 2.5})
    for zero in (0, 0.0, -0.0, np.float32(-0.0)):
        setattr(op, name, zero)
    assert getattr(op, name) == 2.5 and op.changes == 1
    assert np.array_equal(op.map(VERTICES, NORMALS), xelrma.Operator(**{name: 2.5}).map(VERTICES, NORMALS))


def test_signed_zeros_are_equal_and_nan_is_always_new():
    op = xelrma.Operator()
    op.translation_s = -0.0  # equals the stored +0: no change, +0 stays
    assert bits(op.translation_s) == bits(0.0) and op.changes == 0
    op.rotation = float("nan")
    op.rotation = float("nan")  # NaN equals nothing, itself included
    assert math.isnan(op.rotation) and op.changes == 2


def test_flags_keep_their_byte():
    op = xelrma.Operator()
    op.flip_s = 1
    op.flip_s = 2  # 1 and 2 differ
    op.flip_s = np.int64(2)
    assert op.flip_s == 2 and op.changes == 2


def test_matrix_reads_back_as_the_inverse_and_counts_every_set():
    op = xelrma.Operator()
    placement = np.array([[2.0, 0.0, 0.0, 1.0], [0.0, 2.0, 0.0, 2.0], [0.0, 0.0, 2.0, 3.0]])
    op.matrix = placement
    expected = np.array([[0.5, 0, 0, -0.5], [0, 0.5, 0, -1.0], [0, 0, 0.5, -1.5], [0, 0, 0, 1.0]])
    assert np.array_equal(op.matrix, expected)
    op.matrix = np.vstack([placement, [0.0, 0.0, 0.0, 1.0]])  # the same as 4x4: still a change
    assert np.array_equal(op.matrix, expected) and op.changes == 2
    # A singular placement has no inverse: the previous transformation stays; it still counts.
    op.matrix = np.zeros((3, 4))
    assert np.array_equal(op.matrix, expected) and op.changes == 3
    # The matrix returned is a copy, not a view of the operator.
    op.matrix[0, 0] = 99.0
    assert op.matrix[0, 0] == 0.5


def test_keywords_apply_the_matrix_before_the_coefficient():
    # Under another type, a new coefficient builds the sector table for the current matrix, and a
    # later matrix does not rebuild it. The keywords apply the matrix first whatever their order,
    # so the table follows the given matrix.
    fresh = xelrma.Operator("adaptive", matrix=QUARTER_TURN_Z, adaptive_coeff=2).map(VERTICES, NORMALS)
    op = xelrma.Operator("planar", adaptive_coeff=2, matrix=QUARTER_TURN_Z)
    op.type = "adaptive"
    assert np.array_equal(op.map(VERTICES, NORMALS), fresh)
    # Set one by one in the other order, the table keeps the identity's orientation, as the
    # library has it.
    stale = xelrma.Operator("planar")
    stale.adaptive_coeff = 2
    stale.matrix = QUARTER_TURN_Z
    stale.type = "adaptive"
    got = stale.map(VERTICES, NORMALS)
    assert np.array_equal(got, xelrma.Operator("adaptive", adaptive_coeff=2).map(VERTICES, NORMALS))
    assert not np.array_equal(got, fresh)


@pytest.mark.parametrize("make_copy", [lambda op: op.copy(), copy.copy, copy.deepcopy], ids=["copy", "copy.copy",
                                                                                            "copy.deepcopy"])
def test_a_copy_is_independent(make_copy):
    op = xelrma.Operator("adaptive", matrix=QUARTER_TURN_Z, flip_s=2, scale_s=3.0, translation_t=0.25,
                         rotation=0.5, size=2.0, use_normal=1, adaptive_coeff=2)
    before = op.map(VERTICES, NORMALS)
    twin = make_copy(op)
    assert twin is not op and twin.changes == 0
    for name in ("type", "flip_s", "flip_t", "scale_s", "scale_t", "translation_s", "translation_t", "rotation",
                 "size", "use_normal", "adaptive_coeff"):
        assert getattr(twin, name) == getattr(op, name), name
    assert np.array_equal(twin.matrix, op.matrix)
    assert np.array_equal(twin.map(VERTICES, NORMALS), before)
    # The source's table rebuilt for another coefficient leaves the copy's own table as it was.
    op.adaptive_coeff = 5
    op.scale_s = 1.0
    assert np.array_equal(twin.map(VERTICES, NORMALS), before)
    assert twin.scale_s == 3.0
    twin.flip_s = 0
    assert op.flip_s == 2


def test_repr_names_the_type():
    assert repr(xelrma.Operator("uv")) == "xelrma.Operator(type='uv')"
    assert repr(xelrma.Operator(12)) == "xelrma.Operator(type=12)"
