"""Times the XelRma Mapping operator on a 1000 x 1000 grid (1,000,000 vertices, 998,001 quads,
3,992,004 corners) in object mode, headless:
blender -b --factory-startup --python blender/bench/bench_addon.py [-- runs]
Prints per setting the best of `runs` (default 5) operator calls, each including Blender's
re-evaluation of the changed mesh, and the best of as many runs of the add-on's own work (reading,
mapping, writing the UV map) alone; then checks once that the map holds the module's result for the
grid's vertices, and for every setting that the threaded calls give the bits of the calls on one
thread."""
import sys
import time

import addon_utils
import bpy
import numpy as np

runs = int(sys.argv[sys.argv.index("--") + 1]) if "--" in sys.argv else 5
addon_utils.enable("xelrma_mapping", default_set=True, handle_error=None)
import xelrma  # noqa: E402  (after the add-on, which finds the module)
from xelrma_mapping import engine, mapping  # noqa: E402

for ob in list(bpy.data.objects):
    bpy.data.objects.remove(ob)
bpy.ops.mesh.primitive_grid_add(x_subdivisions=999, y_subdivisions=999, size=2.0)
grid = bpy.context.active_object
grid.rotation_euler = (0.4, 0.0, 0.3)  # curved enough that every cube side is chosen somewhere
grid.data.transform(__import__("mathutils").Matrix.Rotation(0.0, 4, "X"))
me = grid.data
# A bumpy grid, so that normals vary.
co = np.empty(len(me.vertices) * 3, np.float32)
me.vertices.foreach_get("co", co)
co = co.reshape(-1, 3)
co[:, 2] = 0.3 * np.sin(4.0 * co[:, 0]) * np.cos(3.0 * co[:, 1])
me.vertices.foreach_set("co", co.ravel())
me.update()
props = bpy.context.scene.xelrma
print("grid: %d vertices, %d faces, %d corners" % (len(me.vertices), len(me.polygons), len(me.loops)))
bpy.ops.object.select_all(action="DESELECT")
grid.select_set(True)
bpy.context.view_layer.objects.active = grid

settings = [  # (label, settings)
    ("cubic, sides by face", dict(type="cubic")),
    ("cubic, sides by vertex", dict(type="cubic", sides="vertex")),
    ("planar", dict(type="planar")),
    ("adaptive, E = 8", dict(type="adaptive", adaptive_coeff=8)),
    ("spherical, seams fixed", dict(type="spherical")),
    ("spherical, seams as they fall", dict(type="spherical", fix_seams="off")),
    ("cubic, texture fit", dict(type="cubic", fit="aspect")),
    ("per face", dict(per_face=True)),
]
for label, values in settings:
    for name in props.bl_rna.properties.keys():
        if name != "rna_type":
            props.property_unset(name)
    for name, value in values.items():
        setattr(props, name, value)
    best = own = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        bpy.ops.uv.xelrma_map()
        best = min(best, time.perf_counter() - start)
        start = time.perf_counter()
        mapping.run(bpy.context)
        own = min(own, time.perf_counter() - start)
        bpy.context.view_layer.update()
    print("%-30s operator %.3f s (%.1f M vertices/s), the add-on's own work %.3f s"
          % (label, best, len(me.vertices) / best / 1e6, own))
    # The threaded calls give the bits of the calls on one thread.
    threaded = np.empty(len(me.loops) * 2, np.float32)
    me.uv_layers["UVMap"].data.foreach_get("uv", threaded)
    engine.THREADS = 1
    mapping.run(bpy.context)
    engine.THREADS = 0
    plain = np.empty_like(threaded)
    me.uv_layers["UVMap"].data.foreach_get("uv", plain)
    assert np.array_equal(threaded.view(np.uint32), plain.view(np.uint32)), label + ": threads change the bits"

# The last map once against the module: a broken path must not look fast.
uv = np.empty(len(me.loops) * 2, np.float32)
me.uv_layers["UVMap"].data.foreach_get("uv", uv)
assert np.isfinite(uv).all() and uv.std() > 0.0, "the benchmark mapped nothing"
props.per_face = False
props.type = "planar"
bpy.ops.uv.xelrma_map()
me.uv_layers["UVMap"].data.foreach_get("uv", uv)
gizmo = grid.xelrma_gizmo
loops = np.empty(len(me.loops), np.int64)
me.loops.foreach_get("vertex_index", loops)
world = np.array(grid.matrix_world, dtype=np.float64)
p = co.astype(np.float64)
w = np.stack([((world[r, 0] * p[:, 0] + world[r, 1] * p[:, 1]) + world[r, 2] * p[:, 2]) + world[r, 3] for r in range(3)], 1)
expected = xelrma.map(w.astype(np.float32), type="planar", matrix=np.array(gizmo.matrix_world, dtype=np.float64))
assert np.array_equal(uv.reshape(-1, 2).view(np.uint32), np.ascontiguousarray(expected[loops, :2]).view(np.uint32)), \
    "the add-on's planar map differs from the module's"
print("checked: the planar map equals the module's, bit for bit")
