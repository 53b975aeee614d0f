"""Reads the library's reference results that xelrma_reference_dump writes (see its source for the
layout): the fixed mesh, the cases with their parameters and outputs, the projection frames and the
sector tables. The path comes from XELRMA_REFERENCE, which the CTest cases set."""

import os
import struct

import numpy as np


def xelrma_types():
    import xelrma
    return xelrma.TYPES


class _Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values

    def one(self, fmt):
        return self.take(fmt)[0]

    def array(self, dtype, count, shape=None):
        dtype = np.dtype(dtype).newbyteorder("<")
        values = np.frombuffer(self.data, dtype=dtype, count=count, offset=self.at).astype(dtype.newbyteorder("="))
        self.at += count * dtype.itemsize
        return values if shape is None else values.reshape(shape)


class Case:
    """One operator call: its parameters as module keywords, its inputs and the library's output."""

    def __init__(self, reader, n):
        self.kind = reader.one("I")
        self.type = reader.one("i")
        flip_s, flip_t, use_normal, self.normal_mode = reader.take("BBBB")
        scale_s, scale_t, translation_s, translation_t, rotation, size = reader.array(np.float32, 6)
        adaptive_coeff = reader.one("i")
        placement = reader.array(np.float64, 12, (3, 4))
        # Python floats that round to the stored floats exactly (a float32 widens without loss).
        self.parameters = dict(
            matrix=placement, flip_s=flip_s, flip_t=flip_t, use_normal=use_normal,
            scale_s=float(scale_s), scale_t=float(scale_t), translate_s=float(translation_s),
            translate_t=float(translation_t), rotation_radians=float(rotation), size=float(size),
            adaptive_coeff=adaptive_coeff,
            # The reference covers the library's behaviour for a type number outside 0 to 8 too.
            allow_raw_type=not 0 <= self.type < len(xelrma_types()))
        self.triangles = None
        self.runs = None
        self.second_runs = None
        if self.kind == 1:
            m = reader.one("I")
            self.triangles = reader.array(np.uint32, 3 * m, (m, 3))
            self.runs = self._runs(reader)
            self.second_runs = self._runs(reader)
        self.expected = reader.array(np.float32, 3 * n, (n, 3))

    @staticmethod
    def _runs(reader):
        runs = []
        for _ in range(reader.one("I")):
            length = reader.one("I")
            runs.append(reader.array(np.uint32, length))
        return runs

    def normals_for(self, normals):
        return normals[:1] if self.normal_mode == 1 else normals

    def __repr__(self):
        kind = "mesh" if self.kind == 1 else "vertices"
        placed = "placed" if self.parameters["adaptive_coeff"] else "defaults"
        return f"{kind}-type{self.type}-{placed}-normals{self.normal_mode}"


class Reference:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"XRMAREF1":
            raise ValueError(f"{path} is not a reference file")
        reader = _Reader(data)
        reader.at = 8
        n = reader.one("I")
        self.vertices = reader.array(np.float32, 3 * n, (n, 3))
        self.normals = reader.array(np.float32, 3 * n, (n, 3))
        self.uvs = reader.array(np.float32, 2 * n, (n, 2))
        self.cases = [Case(reader, n) for _ in range(reader.one("I"))]
        self.frames = []
        for _ in range(reader.one("I")):
            direction = reader.array(np.float64, 3)
            orientation = reader.array(np.float64, 9, (3, 3))
            self.frames.append((direction, orientation, reader.array(np.float64, 16, (4, 4))))
        self.tables = []
        for _ in range(reader.one("I")):
            e = reader.one("i")
            orientation = reader.array(np.float64, 9, (3, 3))
            entries = reader.one("I")
            self.tables.append((e, orientation, reader.array(np.float64, 16 * entries, (entries, 4, 4))))
        if reader.at != len(data):
            raise ValueError(f"{path}: {len(data) - reader.at} bytes left over")


def load():
    path = os.environ.get("XELRMA_REFERENCE")
    if not path:
        raise RuntimeError("XELRMA_REFERENCE is not set: run the tests through ctest")
    return Reference(path)


def same_bits(actual, expected):
    """Equal bit for bit (shape, dtype and every bit, NaN payloads and signed zeros included)."""
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    if actual.shape != expected.shape or actual.dtype != expected.dtype:
        return False
    unsigned = {4: np.uint32, 8: np.uint64}[actual.dtype.itemsize]
    return np.array_equal(np.ascontiguousarray(actual).view(unsigned), np.ascontiguousarray(expected).view(unsigned))


def bit_diff(actual, expected):
    """A short account of where two arrays differ, for assertion messages."""
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    if actual.shape != expected.shape or actual.dtype != expected.dtype:
        return f"got {actual.dtype}{actual.shape}, expected {expected.dtype}{expected.shape}"
    unsigned = {4: np.uint32, 8: np.uint64}[actual.dtype.itemsize]
    where = np.argwhere(np.ascontiguousarray(actual).view(unsigned) != np.ascontiguousarray(expected).view(unsigned))
    first = tuple(where[0])
    return f"{len(where)} values differ; first at {first}: got {actual[first]!r}, expected {expected[first]!r}"
