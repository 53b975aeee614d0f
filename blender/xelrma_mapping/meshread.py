"""One mesh's arrays for the engine, each read from Blender on first use.

Positions and normals come through foreach_get. The corners' vertex numbers and the polygons'
corner ranges, which foreach_get reads one element at a time in Blender 3.4 (about 0.2 s for four
million corners), are read straight from the mesh's own arrays where their layout is the one this
code knows, proven on every read against Blender's accessors at sampled elements and at both ends;
elsewhere they come through foreach_get.
"""
import ctypes

import numpy as np

_SAMPLES = 33  # elements compared with Blender's accessors on each direct read


def _foreach(collection, name, count, dtype, width=1):
    data = np.empty(count * width, dtype=dtype)
    collection.foreach_get(name, data)
    return data.reshape(-1, width) if width > 1 else data


def _direct(collection, fields, count, names):
    """The first len(names) 32-bit fields of the `fields`-int records of `collection`, read from
    memory, or None when the records are not laid out so or a sample disagrees with Blender."""
    if count < 2:
        return None
    base = collection[0].as_pointer()
    stride = fields * 4
    if collection[1].as_pointer() - base != stride or collection[count - 1].as_pointer() - base != stride * (count - 1):
        return None
    view = np.ctypeslib.as_array((ctypes.c_int32 * (fields * count)).from_address(base)).reshape(count, fields)
    columns = [view[:, k].copy() for k in range(len(names))]
    for index in np.unique(np.linspace(0, count - 1, _SAMPLES).astype(np.int64)):
        element = collection[int(index)]
        if any(int(column[index]) != getattr(element, name) for column, name in zip(columns, names)):
            return None
    return columns


def loop_vertices(me, direct=True):
    count = len(me.loops)
    columns = _direct(me.loops, 2, count, ("vertex_index",)) if direct else None  # {v, e} per corner
    return columns[0] if columns is not None else _foreach(me.loops, "vertex_index", count, np.int32)


def polygon_loops(me, direct=True):
    """(loop_start, loop_total) of every polygon."""
    count = len(me.polygons)
    # {loopstart, totloop, mat_nr and flags} per polygon
    columns = _direct(me.polygons, 3, count, ("loop_start", "loop_total")) if direct else None
    if columns is None:
        columns = [_foreach(me.polygons, "loop_start", count, np.int32),
                   _foreach(me.polygons, "loop_total", count, np.int32)]
    return columns[0], columns[1]


class MeshArrays(dict):
    """The engine's arrays for mesh `me` (its data current), read on first access."""

    def __init__(self, me, selected_faces_only, uv_source):
        super().__init__()
        self.me, self.selected_faces_only, self.uv_source = me, selected_faces_only, uv_source

    def __missing__(self, key):
        me = self.me
        if key == "positions":
            value = _foreach(me.vertices, "co", len(me.vertices), np.float32, 3)
        elif key == "vertex_normals":
            value = _foreach(me.vertex_normals, "vector", len(me.vertices), np.float32, 3)
        elif key == "polygon_normals":
            value = _foreach(me.polygon_normals, "vector", len(me.polygons), np.float32, 3)
        elif key == "loop_vertices":
            value = loop_vertices(me)
        elif key in ("loop_starts", "loop_totals"):
            self["loop_starts"], self["loop_totals"] = polygon_loops(me)
            return self[key]
        elif key == "polygons_in_loop_order":
            starts, totals = self["loop_starts"], self["loop_totals"]
            ends = np.cumsum(totals, dtype=np.int64)
            value = bool(ends.size == 0 or ends[-1] == len(me.loops)) and np.array_equal(starts, ends - totals)
        elif key == "selected":
            value = None
            if self.selected_faces_only:
                value = _foreach(me.polygons, "select", len(me.polygons), bool)
        elif key == "uvs":
            layer = me.uv_layers.get(self.uv_source) if self.uv_source else None
            value = None if layer is None else _foreach(layer.data, "uv", len(me.loops), np.float32, 2)
        else:
            raise KeyError(key)
        self[key] = value
        return value
