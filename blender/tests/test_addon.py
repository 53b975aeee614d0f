"""Headless tests of the XelRma Mapping add-on:
blender -b --factory-startup --python blender/tests/test_addon.py
(the add-on and the xelrma module installed by scripts/install-blender-addon.sh). Exits non-zero
when a test fails."""
import math
import sys
import unittest

import addon_utils
import bpy
import mathutils
import numpy as np

ADDON = "xelrma_mapping"
TYPES = ("planar", "spherical", "cylindrical", "cubic", "normal", "adaptive", "signed-planar", "uv",
         "open-cylindrical")


def read(collection, name, width, dtype=np.float32):
    data = np.empty(len(collection) * width, dtype=dtype)
    collection.foreach_get(name, data)
    return data.reshape(-1, width) if width > 1 else data


def uvs_of(ob, name):
    return read(ob.data.uv_layers[name].data, "uv", 2)


def world_arrays(ob):
    """Positions and vertex normals of `ob` in world space, for objects placed by a translation and
    a scale of 2 (exact in float): positions 2 p + t, normals along the local ones."""
    me = ob.data
    p = read(me.vertices, "co", 3).astype(np.float64)
    t = np.array(ob.matrix_world.translation, dtype=np.float64)
    assert np.array_equal(np.array(ob.matrix_world)[:3, :3], 2 * np.eye(3)), "the fixture moved"
    positions = (2.0 * p + t).astype(np.float32)

    def unit(n):
        n = n.astype(np.float64)
        length = np.sqrt((n[:, 0] * n[:, 0] + n[:, 1] * n[:, 1]) + n[:, 2] * n[:, 2])
        return (n / length[:, None]).astype(np.float32)
    return positions, unit(read(me.vertices, "normal", 3)), unit(read(me.polygons, "normal", 3))


def module_parameters(props, gizmo):
    return dict(matrix=np.array(gizmo.matrix_world, dtype=np.float64), flip_s=int(props.flip_s),
                flip_t=int(props.flip_t), scale_s=props.scale_s, scale_t=props.scale_t,
                translate_s=props.translate_s, translate_t=props.translate_t,
                rotation_radians=props.rotation, size=props.size, use_normal=int(props.use_normal),
                adaptive_coeff=props.adaptive_coeff)


def expected_uvs(ob, props, gizmo, source_uvs=None):
    """What the module gives for `ob`'s world-space vertices, corner by corner."""
    import xelrma
    me = ob.data
    positions, vertex_normals, polygon_normals = world_arrays(ob)
    loop_vertices = read(me.loops, "vertex_index", 1, np.int64)
    totals = read(me.polygons, "loop_total", 1, np.int64)
    op = xelrma.Operator(type=props.type, **module_parameters(props, gizmo))
    if props.type == "uv":
        st = op.map(positions[loop_vertices], uvs=source_uvs)
    elif props.type in ("cubic", "cylindrical") and props.sides in ("face", "auto"):
        st = op.map(positions[loop_vertices], np.repeat(polygon_normals, totals, axis=0))
    else:
        st = op.map(positions, vertex_normals)[loop_vertices]
    return st[:, :2]


def select_only(*objects):
    bpy.ops.object.select_all(action="DESELECT")
    for ob in objects:
        ob.select_set(True)
    bpy.context.view_layer.objects.active = objects[0] if objects else None


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


class AddonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = addon_utils.enable(ADDON, default_set=True, handle_error=None)

    def setUp(self):
        if bpy.context.mode != "OBJECT":
            bpy.ops.object.mode_set(mode="OBJECT")
        for ob in list(bpy.data.objects):
            bpy.data.objects.remove(ob)
        for mesh in list(bpy.data.meshes):
            bpy.data.meshes.remove(mesh)
        self.props = bpy.context.scene.xelrma
        for name in self.props.bl_rna.properties.keys():
            if name != "rna_type":
                self.props.property_unset(name)
        bpy.ops.mesh.primitive_uv_sphere_add(segments=24, ring_count=12, location=(1.0, -3.0, 0.5))
        self.sphere = bpy.context.active_object
        self.sphere.scale = (2.0, 2.0, 2.0)
        bpy.ops.mesh.primitive_cylinder_add(vertices=20, location=(-2.0, 0.25, 1.0))
        self.cylinder = bpy.context.active_object
        self.cylinder.scale = (2.0, 2.0, 2.0)
        self.gizmo = bpy.data.objects.new("Placed gizmo", None)
        bpy.context.scene.collection.objects.link(self.gizmo)
        self.gizmo.location = (0.25, -0.5, 0.125)
        self.gizmo.rotation_euler = (0.3, -0.2, 0.7)
        self.gizmo.scale = (3.0, 2.5, 4.0)
        self.sphere.xelrma_gizmo = self.cylinder.xelrma_gizmo = self.gizmo
        bpy.context.view_layer.update()
        bpy.ops.ed.undo_push(message="fixture")

    def map(self, *objects):
        select_only(*objects)
        return bpy.ops.uv.xelrma_map()

    def test_enables(self):
        self.assertIsNotNone(self.module)
        self.assertTrue(addon_utils.check(ADDON)[1])
        self.assertTrue(hasattr(bpy.types, "XELRMA_PT_mapping"))
        self.assertIn("xelrma_map", dir(bpy.ops.uv))
        # The add-on's copy of the type facts follows the module's.
        import xelrma
        from xelrma_mapping import engine
        self.assertEqual(tuple(xelrma.TYPES), engine.TYPE_NAMES)
        self.assertEqual(xelrma.MAX_ADAPTIVE_COEFF, engine.MAX_ADAPTIVE_COEFF)

    def test_the_properties_are_the_settings_table(self):
        import xelrma
        from xelrma_mapping import properties
        rna = self.props.bl_rna.properties
        for setting in xelrma.SETTINGS:
            with self.subTest(setting.name):
                if "addon" in setting.not_offered_by:
                    # The add-on names its source UV map by name, not by channel number.
                    if setting.keyword == "uv_source":
                        self.assertEqual(rna[setting.keyword].type, "STRING")
                    else:
                        self.assertNotIn(setting.keyword, rna.keys())
                    continue
                prop = rna[setting.keyword]
                self.assertEqual(prop.description, setting.help)
                default = setting.front_end_defaults.get("addon", setting.default)
                if prop.type == "ENUM":
                    self.assertEqual([item.identifier for item in prop.enum_items], list(setting.choices))
                    self.assertEqual(getattr(self.props, setting.keyword),
                                     {None: "auto", True: "on", False: "off"}.get(default, default))
                elif prop.subtype == "ANGLE":
                    self.assertEqual(getattr(self.props, setting.keyword), math.radians(default))
                else:
                    self.assertEqual(getattr(self.props, setting.keyword), default)
        self.assertEqual(self.props.fit, "off")  # the add-on's own default, from the table
        # Each one reaches the module under its own name.
        settings = self.props.as_settings()
        self.assertLessEqual(set(properties.KEYWORDS), set(settings))
        self.props.smooth_normals = True  # no word of the engine's own: handed over as it is
        self.assertEqual(self.props.as_settings()["extra"], {"smooth_normals": True})

    def test_the_panel_draws_every_setting_once(self):
        # The panel's own layout (ui.DRAWN) and the table's other settings together draw each of the
        # add-on's settings once, whatever the type: a name in DRAWN that the panel does not draw
        # leaves a setting without a control, one it draws but DRAWN lacks shows it twice.
        import types
        from xelrma_mapping import properties, ui
        drawn_ever = set()

        class Layout:
            def __init__(self, drawn):
                self.drawn = drawn

            def prop(self, data, name, *_, **__):
                self.drawn.append(name)

            prop_search = prop

            def __getattr__(self, name):  # column, row, box: the same record; label, operator: nothing
                return (lambda *a, **k: self) if name in ("column", "row", "box") else (lambda *a, **k: None)

        context = types.SimpleNamespace(scene=bpy.context.scene, active_object=None, region=None,
                                        preferences=bpy.context.preferences)
        self.assertLessEqual(set(ui.DRAWN), set(properties.KEYWORDS))
        for kind in TYPES:
            for per_face in (False, True):
                with self.subTest(kind=kind, per_face=per_face):
                    self.props.type, self.props.per_face = kind, per_face
                    drawn = []
                    ui.XELRMA_PT_mapping.draw(types.SimpleNamespace(layout=Layout(drawn)), context)
                    settings = [name for name in drawn if name in properties.KEYWORDS]
                    self.assertEqual(len(settings), len(set(settings)), settings)
                    drawn_ever.update(settings)
        self.assertEqual(drawn_ever, set(properties.KEYWORDS))

    def test_the_engines_own_settings_are_the_tables(self):
        # What the engine reads itself (engine.HANDLED) is named as the table names it, among the
        # add-on's settings; the rest go to the module as they are.
        from xelrma_mapping import engine, properties
        self.assertLessEqual(set(engine.HANDLED), set(properties.KEYWORDS))

    def test_values_saved_under_the_old_names_are_read(self):
        from xelrma_mapping import properties
        # As a file saved before the tool's names holds them: raw values under the old names, the
        # enumerations as their old item numbers (fit 1 was aspect, sides 1 vertex, the seam fix a flag).
        self.props["mapping_type"] = 1
        self.props["translation_s"] = 0.25
        self.props["fit"], self.props["sides"], self.props["fix_seams"] = 1, 1, 0
        self.assertTrue(properties.migrate(self.props))
        self.assertEqual((self.props.type, self.props.translate_s), ("spherical", 0.25))
        self.assertEqual((self.props.fit, self.props.sides, self.props.fix_seams), ("aspect", "vertex", "off"))
        self.assertNotIn("translation_s", self.props.keys())
        self.assertFalse(properties.migrate(self.props))
        # The old names stay, reading and writing the new ones.
        self.assertEqual((self.props.type, self.props.translate_s), ("spherical", 0.25))
        self.props.translate_t, self.props.type = 0.5, "planar"
        self.assertEqual((self.props.translate_t, self.props.type), (0.5, "planar"))

    def test_a_file_saved_with_the_old_names_opens_with_its_values(self):
        import os
        import subprocess
        import tempfile
        self.props["translation_t"] = 0.375
        self.props["mapping_type"] = 2
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "old.blend")
            bpy.ops.wm.save_as_mainfile(filepath=path, copy=True)
            # Opened by another Blender with the add-on enabled, as a user opens it (a file opened
            # here would replace the running tests' scene).
            opened = subprocess.run(
                [bpy.app.binary_path, "-b", "--factory-startup", "--python-expr",
                 "import addon_utils, bpy; addon_utils.enable(%r, default_set=True, handle_error=None); "
                 "bpy.ops.wm.open_mainfile(filepath=%r); p = bpy.context.scene.xelrma; "
                 "print('@@', p.translate_t, p.type, 'translation_t' in p.keys())" % (ADDON, path)],
                capture_output=True, text=True, timeout=120)
        line = [l for l in opened.stdout.splitlines() if l.startswith("@@")]
        self.assertEqual(line, ["@@ 0.375 cylindrical False"], opened.stdout + opened.stderr)

    def test_every_type_equals_the_module(self):
        self.props.scale_s, self.props.translate_t, self.props.rotation = 2.5, 0.125, math.radians(30.0)
        self.props.size, self.props.adaptive_coeff, self.props.flip_t = 0.75, 3, True
        self.props.fix_seams = "off"  # the operator's own result, seams as they fall
        for ob in (self.sphere, self.cylinder):
            source = uvs_of(ob, "UVMap").copy()
            for kind in TYPES:
                for sides in (("face", "vertex") if kind in ("cubic", "cylindrical") else ("face",)):
                    with self.subTest(object=ob.name, type=kind, sides=sides):
                        self.props.type, self.props.sides = kind, sides
                        self.props.uv_map, self.props.uv_source = "Mapped", "UVMap"
                        self.assertEqual(self.map(ob), {"FINISHED"})
                        got = uvs_of(ob, "Mapped")
                        np.testing.assert_array_equal(bits(got), bits(expected_uvs(ob, self.props, self.gizmo, source)))
                        np.testing.assert_array_equal(bits(uvs_of(ob, "UVMap")), bits(source))

    def test_maps_every_selected_object_into_its_own_map(self):
        self.props.type = "adaptive"  # the average normal is each object's own
        self.props.adaptive_coeff = 2
        self.map(self.sphere, self.cylinder, self.gizmo)  # a selected gizmo is not a target
        for ob in (self.sphere, self.cylinder):
            np.testing.assert_array_equal(bits(uvs_of(ob, "UVMap")), bits(expected_uvs(ob, self.props, self.gizmo)))

    def test_sides_per_face_keep_each_face_on_one_cube_side(self):
        # A cube side maps its face without distortion: per face, each quad of the sphere keeps
        # its shape in (s, t); per vertex, the quads whose corners chose different sides do not.
        self.props.type = "cubic"
        self.gizmo.rotation_euler = (0.0, 0.0, 0.0)
        self.gizmo.scale = (1.0, 1.0, 1.0)
        ratios = {}
        for sides in ("face", "vertex"):
            self.props.sides = sides
            self.map(self.sphere)
            st = uvs_of(self.sphere, "UVMap")
            me = self.sphere.data
            loop_vertices = read(me.loops, "vertex_index", 1, np.int64)
            starts = read(me.polygons, "loop_start", 1, np.int64)
            totals = read(me.polygons, "loop_total", 1, np.int64)
            p = read(me.vertices, "co", 3).astype(np.float64)
            area = []
            for start, total in zip(starts, totals):
                a, b, c = (start, start + 1, start + 2)
                uv_area = abs(np.cross(st[b] - st[a], st[c] - st[a])) / 2.0
                xyz = np.linalg.norm(np.cross(p[loop_vertices[b]] - p[loop_vertices[a]],
                                              p[loop_vertices[c]] - p[loop_vertices[a]])) / 2.0
                area.append(uv_area / xyz * 4.0)  # the object's scale of 2 squared
            area = np.array(area)
            ratios[sides] = area.min() / area.max()
        self.assertGreaterEqual(ratios["face"], 1.0 / math.sqrt(3.0))
        self.assertLess(ratios["vertex"], 1.0 / math.sqrt(3.0))

    def split_expected(self, ob, gizmo=None, **overrides):
        """The module's mesh call on `ob`'s polygons, each corner taking the vertex of its
        polygon's first fan triangle through it; across the seam each polygon's fan starts from the
        corner the add-on picks."""
        import xelrma
        from xelrma_mapping import engine
        me, props = ob.data, self.props
        gizmo = gizmo or self.gizmo
        settings = dict(type=props.type, matrix=np.array(gizmo.matrix_world, dtype=np.float64),
                        scale_s=props.scale_s, flip_t=props.flip_t, rotation=math.degrees(props.rotation),
                        fix_seams=props.as_settings()["fix_seams"],
                        fit=props.fit, axis="z")
        if props.fit != "off":
            # The fit centres the gizmo on the object's box; the add-on keeps it where it is.
            positions = engine.world_positions(read(me.vertices, "co", 3), np.array(ob.matrix_world)).astype(np.float64)
            settings["translate"] = -(positions.min(axis=0) + positions.max(axis=0)) * 0.5
        settings.update(overrides)
        corners = read(me.loops, "vertex_index", 1, np.int64)
        totals = read(me.polygons, "loop_total", 1, np.int64)
        offsets = np.concatenate([[0], np.cumsum(totals)])
        world = np.array(ob.matrix_world, dtype=np.float64)
        order = np.arange(corners.size)
        if settings["fix_seams"] and props.type in engine.HAS_LONGITUDE_SEAM and not settings.get("per_face"):
            turned = engine.seam_corner_order(props.type, engine.world_positions(read(me.vertices, "co", 3), world),
                                              settings["matrix"], corners, totals, offsets)
            order = order if turned is None else turned
        result = xelrma.map_split(read(me.vertices, "co", 3), corners[order], read(me.vertices, "normal", 3),
                                  world=world, offsets=offsets, **settings)
        expected = np.empty((corners.size, 2), np.float32)
        for polygon in range(offsets.size - 1):
            first_triangle = offsets[polygon] - 2 * polygon  # fans of n - 2 triangles before it
            for j in range(offsets[polygon + 1] - offsets[polygon]):
                triangle, slot = first_triangle + max(j - 2, 0), min(j, 2)
                vertex = result.faces[triangle, slot]
                corner = order[offsets[polygon] + j]
                self.assertEqual(result.source[vertex], corners[corner])
                expected[corner] = result.st[vertex]
        return expected

    def test_blenders_uv_sphere_keeps_every_quad_whole_at_the_seam(self):
        # Blender's own sphere, fitted gizmo: the seam's meridian lies on the gizmo's wrap within
        # rounding, its vertices on either side of it from ring to ring, so that a quad there has
        # corners on both sides. Fanned from a corner below the wrap, its two triangles would
        # disagree and one corner would land a whole turn from the others.
        bpy.ops.mesh.primitive_uv_sphere_add(segments=32, ring_count=16)
        ball = bpy.context.active_object
        select_only(ball)
        self.assertEqual(bpy.ops.uv.xelrma_fit_gizmo(), {"FINISHED"})
        totals = read(ball.data.polygons, "loop_total", 1, np.int64)
        starts = np.cumsum(totals) - totals
        quads = totals == 4
        for kind, fit in [(kind, fit) for kind in ("spherical", "cylindrical", "open-cylindrical")
                          for fit in ("off", "aspect", "stretch")]:
            with self.subTest(type=kind, fit=fit):
                self.props.type, self.props.fit = kind, fit
                self.assertEqual(self.map(ball), {"FINISHED"})
                got = uvs_of(ball, "UVMap")
                np.testing.assert_array_equal(bits(got), bits(self.split_expected(ball, ball.xelrma_gizmo)))
                spans = np.maximum.reduceat(got[:, 0], starts) - np.minimum.reduceat(got[:, 0], starts)
                texture = got[:, 0].max() - got[:, 0].min()  # 1 when fitted
                self.assertLess(spans[quads].max(), 0.1 * texture, np.flatnonzero(quads & (spans >= 0.1 * texture)))
                if fit == "stretch":
                    # One turn spans s exactly (whole tiles round the wrap); the seam's copies reach
                    # at most one segment of the 32 beyond it.
                    self.assertGreaterEqual(texture, 1.0 - 2.0 ** -22)
                    self.assertLessEqual(texture, 1.0 + 1.0 / 32 + 2.0 ** -22)

    def test_seam_fix_and_fit_go_through_the_mesh_call(self):
        self.gizmo.location = self.sphere.location
        self.gizmo.rotation_euler = (0.0, 0.0, 0.0)
        self.props.type, self.props.flip_t, self.props.rotation = "spherical", True, math.radians(10.0)
        cases = [  # (what the row shows, fix seams, fit)
            ("the seam fixed", True, "off"),
            ("the texture fitted, seam as it falls", False, "aspect"),
            ("both", True, "stretch"),
        ]
        for what, fix_seams, fit in cases:
            with self.subTest(what):
                self.props.fix_seams, self.props.fit = ("on" if fix_seams else "off"), fit
                self.map(self.sphere)
                got = uvs_of(self.sphere, "UVMap")
                np.testing.assert_array_equal(bits(got), bits(self.split_expected(self.sphere)))
                # Fixed, no face of the sphere spans the seam's jump of a full turn in s.
                totals = read(self.sphere.data.polygons, "loop_total", 1, np.int64)
                spans = np.maximum.reduceat(got[:, 0], np.cumsum(totals) - totals) - np.minimum.reduceat(got[:, 0], np.cumsum(totals) - totals)
                turn = got[:, 0].max() - got[:, 0].min()
                self.assertEqual(bool((spans > turn / 2).any()), not fix_seams)
                if fit != "off":  # the fitted texture starts at 0 and ends at 1 on its longer side
                    low, high = got.min(axis=0), got.max(axis=0)
                    self.assertTrue(np.all(np.abs(low) <= 2.0 ** -22), low)
                    # (2^-21: the spherical fit maps the positions projected onto the unit sphere,
                    # rounded once more to float.)
                    self.assertLessEqual(abs(max(high - low) - 1.0), 2.0 ** -21)

    def test_per_face_with_texture_fit_goes_through_the_mesh_call(self):
        self.props.per_face, self.props.fit = True, "stretch"
        self.map(self.cylinder)
        got = uvs_of(self.cylinder, "UVMap")
        np.testing.assert_array_equal(bits(got), bits(self.split_expected(self.cylinder, per_face=True, flat=True)))
        self.assertTrue(np.all(np.abs(got.min(axis=0)) <= 2.0 ** -22))
        self.assertTrue(np.all(np.abs(got.max(axis=0) - 1.0) <= 2.0 ** -22))

    def test_moving_the_gizmo_maps_as_the_module_predicts(self):
        self.props.type = "cylindrical"
        self.map(self.cylinder)
        before = uvs_of(self.cylinder, "UVMap").copy()
        self.gizmo.location = (0.5, 0.75, -1.0)
        self.gizmo.rotation_euler = (0.0, 1.2, 0.0)
        bpy.context.view_layer.update()
        self.map(self.cylinder)
        after = uvs_of(self.cylinder, "UVMap")
        self.assertFalse(np.array_equal(before, after))
        np.testing.assert_array_equal(bits(after), bits(self.split_expected(self.cylinder)))  # seams fixed

    def test_live_mode_follows_the_gizmo(self):
        self.props.type = "spherical"
        self.map(self.sphere)
        self.props.live = True
        self.gizmo.location = (2.0, -3.0, 0.0)
        bpy.context.view_layer.update()
        np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(self.split_expected(self.sphere)))
        self.props.scale_s = 4.0  # a setting changed in live mode maps again too
        np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(self.split_expected(self.sphere)))

    def test_a_second_uv_map_leaves_the_first(self):
        first = uvs_of(self.sphere, "UVMap").copy()
        self.props.uv_map = "Projected"
        self.map(self.sphere)
        self.assertEqual([layer.name for layer in self.sphere.data.uv_layers], ["UVMap", "Projected"])
        np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(first))
        self.assertFalse(np.array_equal(uvs_of(self.sphere, "Projected"), first))

    def test_first_use_creates_a_fitted_gizmo(self):
        self.cylinder.xelrma_gizmo = None
        self.props.type, self.props.axis = "cylindrical", "x"
        self.map(self.cylinder)
        gizmo = self.cylinder.xelrma_gizmo
        self.assertIsNotNone(gizmo)
        box = np.array([self.cylinder.matrix_world @ v.co for v in self.cylinder.data.vertices])
        centre = (box.min(axis=0) + box.max(axis=0)) / 2
        np.testing.assert_allclose(np.array(gizmo.location), centre, atol=1e-5)
        np.testing.assert_allclose(np.array(gizmo.matrix_world)[:3, 2] / gizmo.scale[2], (1, 0, 0), atol=1e-6)
        self.assertAlmostEqual(gizmo.scale[0], float((box.max(axis=0) - box.min(axis=0)).max()), places=5)
        self.assertEqual([c.display_type for c in gizmo.children], ["WIRE"])  # the cylinder's shape
        gizmo.location = (9.0, 9.0, 9.0)
        self.map(self.cylinder)  # the gizmo stays where the user put it
        self.assertEqual(tuple(gizmo.location), (9.0, 9.0, 9.0))
        self.assertEqual(bpy.ops.uv.xelrma_fit_gizmo(), {"FINISHED"})
        np.testing.assert_allclose(np.array(gizmo.location), centre, atol=1e-5)

    def test_a_tile_size_is_a_length_in_the_scenes_units(self):
        # One Blender unit is scale_length metres: the cylinder in centimetres (its vertices 100
        # times larger, scale_length 0.01) takes the same coordinates as in metres.
        self.props.type, self.props.tile_size = "cylindrical", "25cm"
        units = bpy.context.scene.unit_settings
        found = []
        for scale in (1.0, 0.01):
            if scale != 1.0:
                self.cylinder.data.transform(mathutils.Matrix.Scale(1.0 / scale, 4))
            units.scale_length = scale
            self.cylinder.xelrma_gizmo = None
            self.assertEqual(self.map(self.cylinder), {"FINISHED"})
            found.append(uvs_of(self.cylinder, "UVMap"))
        units.scale_length = 1.0
        np.testing.assert_allclose(found[1], found[0], rtol=0, atol=1e-5)
        # Without a suffix the size is in Blender units: 0.25 of them is 100 times as many repeats.
        self.props.tile_size = "0.25"
        units.scale_length = 0.01
        self.cylinder.xelrma_gizmo = None
        self.map(self.cylinder)
        units.scale_length = 1.0
        plain = uvs_of(self.cylinder, "UVMap")
        span = lambda st: st.max(axis=0) - st.min(axis=0)
        np.testing.assert_allclose(span(plain)[1], span(found[0])[1] * 100, rtol=1e-4)  # t: no wrap to round

    def test_each_object_keeps_its_own_gizmo(self):
        # The sphere has the fixture's turned gizmo; a monkey far from it, mapped next, gets one
        # of its own fitted to it, and from then on each object maps by its own.
        bpy.ops.mesh.primitive_monkey_add(location=(12.0, 4.0, -3.0))
        monkey = bpy.context.active_object
        monkey.scale = (2.0, 2.0, 2.0)
        bpy.context.view_layer.update()
        self.props.type = "cubic"
        self.map(self.sphere)
        self.map(monkey)
        own = monkey.xelrma_gizmo
        self.assertNotIn(own, (None, self.gizmo))
        self.assertEqual(self.sphere.xelrma_gizmo, self.gizmo)
        box = world_arrays(monkey)[0]
        np.testing.assert_allclose(np.array(own.location), (box.min(axis=0) + box.max(axis=0)) / 2, atol=1e-5)
        got = uvs_of(monkey, "UVMap").copy()
        np.testing.assert_array_equal(bits(got), bits(expected_uvs(monkey, self.props, own)))
        self.assertTrue(np.all((got >= 0.0) & (got <= 1.0)), (got.min(), got.max()))  # the gizmo holds it

        # The sphere's gizmo moved, both mapped at once: each by its own.
        self.gizmo.location = (5.0, 5.0, 5.0)
        bpy.context.view_layer.update()
        self.assertEqual(self.map(self.sphere, monkey), {"FINISHED"})
        np.testing.assert_array_equal(bits(uvs_of(monkey, "UVMap")), bits(got))
        np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(expected_uvs(self.sphere, self.props, self.gizmo)))

        # Live mode: moving the monkey's gizmo maps the monkey again and leaves the sphere.
        sphere_uvs = uvs_of(self.sphere, "UVMap").copy()
        self.props.live = True
        own.location.x += 0.25
        bpy.context.view_layer.update()
        np.testing.assert_array_equal(bits(uvs_of(monkey, "UVMap")), bits(expected_uvs(monkey, self.props, own)))
        self.assertFalse(np.array_equal(uvs_of(monkey, "UVMap"), got))
        np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(sphere_uvs))
        self.props.live = False

        # Objects without a gizmo (the monkey's deleted) mapped together share a new one fitted to
        # them together; Fit then places each gizmo on its own objects.
        bpy.data.objects.remove(own)
        bpy.ops.mesh.primitive_cube_add(location=(-6.0, 0.0, 0.0))
        cube = bpy.context.active_object
        self.map(monkey, cube)
        shared = monkey.xelrma_gizmo
        self.assertNotIn(shared, (None, self.gizmo))
        self.assertEqual(cube.xelrma_gizmo, shared)
        box = np.concatenate([world_arrays(monkey)[0], [cube.matrix_world @ v.co for v in cube.data.vertices]])
        np.testing.assert_allclose(np.array(shared.location), (box.min(axis=0) + box.max(axis=0)) / 2, atol=1e-5)
        select_only(self.sphere, cube)
        self.assertEqual(bpy.ops.uv.xelrma_fit_gizmo(), {"FINISHED"})
        np.testing.assert_allclose(np.array(shared.location), (-6.0, 0.0, 0.0), atol=1e-6)
        sphere_box = world_arrays(self.sphere)[0]
        np.testing.assert_allclose(np.array(self.gizmo.location), (sphere_box.min(axis=0) + sphere_box.max(axis=0)) / 2,
                                   atol=1e-5)

    def test_a_file_of_the_first_version_keeps_its_gizmo(self):
        # One gizmo per scene listed the objects it mapped; such a file maps on with it.
        self.sphere.xelrma_gizmo = None
        self.gizmo["xelrma_targets"] = [self.sphere.name]
        self.map(self.sphere)
        self.assertEqual(self.sphere.xelrma_gizmo, self.gizmo)
        np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(expected_uvs(self.sphere, self.props, self.gizmo)))

    def test_the_status_line_fits_the_panel(self):
        import blf
        from xelrma_mapping import ui
        self.props.uv_map = "Projected from the gizmo"
        self.map(self.sphere, self.cylinder)
        status = self.props.status
        self.assertEqual(status, "2 objects, %d corners into Projected from the gizmo"
                         % (len(self.sphere.data.loops) + len(self.cylinder.data.loops)))
        blf.size(0, 11, 72)

        def measure(text):
            return blf.dimensions(0, text)[0]
        for text, width in ((status, 120.0), ("into Averyveryverylongnameofamap", 60.0), (status, 1000.0)):
            with self.subTest(text=text, width=width):
                lines = ui.status_lines(text, width, measure)
                self.assertTrue(all(measure(line) <= width for line in lines), lines)
                self.assertEqual("".join(lines).replace(" ", ""), text.replace(" ", ""))
                self.assertEqual(len(lines) == 1, measure(text) <= width)

    def test_edit_mode_maps_the_selected_faces_only(self):
        before = uvs_of(self.sphere, "UVMap").copy()
        select_only(self.sphere)
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.mesh.select_all(action="DESELECT")
        bpy.ops.object.mode_set(mode="OBJECT")
        chosen = [p.index for p in self.sphere.data.polygons if p.center.z > 0.6]
        for index in chosen:
            self.sphere.data.polygons[index].select = True
        bpy.ops.object.mode_set(mode="EDIT")
        self.props.type = "normal"
        self.assertEqual(bpy.ops.uv.xelrma_map(), {"FINISHED"})
        bpy.ops.object.mode_set(mode="OBJECT")
        after = uvs_of(self.sphere, "UVMap")
        me = self.sphere.data
        corners = np.concatenate([np.arange(me.polygons[i].loop_start, me.polygons[i].loop_start + me.polygons[i].loop_total)
                                  for i in chosen])
        untouched = np.setdiff1d(np.arange(len(me.loops)), corners)
        np.testing.assert_array_equal(bits(after[untouched]), bits(before[untouched]))
        # The normal projection averages the normals of the selected faces' vertices only.
        import xelrma
        positions, normals, _ = world_arrays(self.sphere)
        loop_vertices = read(me.loops, "vertex_index", 1, np.int64)
        used = np.unique(loop_vertices[corners])
        st = xelrma.Operator(type="normal", **module_parameters(self.props, self.gizmo)).map(positions[used], normals[used])
        np.testing.assert_array_equal(bits(after[corners]), bits(st[np.searchsorted(used, loop_vertices[corners]), :2]))

    def test_per_face_projects_each_face_along_its_normal(self):
        import xelrma
        self.props.per_face, self.props.scale_s = True, 0.5
        self.map(self.cylinder)
        me = self.cylinder.data
        positions, _, polygon_normals = world_arrays(self.cylinder)
        loop_vertices = read(me.loops, "vertex_index", 1, np.int64)
        op = xelrma.Operator(type=self.props.type, **module_parameters(self.props, self.gizmo))
        got = uvs_of(self.cylinder, "UVMap")
        for polygon in me.polygons:  # each face alone, as its own face set
            corners = np.arange(polygon.loop_start, polygon.loop_start + polygon.loop_total)
            fan = np.array([[0, j, j + 1] for j in range(1, polygon.loop_total - 1)])
            st = op.map_mesh(positions[loop_vertices[corners]], np.repeat(polygon_normals[[polygon.index]], corners.size, axis=0),
                             triangles=fan)
            np.testing.assert_array_equal(bits(got[corners]), bits(st[:, :2]))

    def test_direct_reads_equal_blenders_accessors(self):
        from xelrma_mapping import meshread
        bpy.ops.mesh.primitive_monkey_add()
        monkey = bpy.context.active_object  # triangles and quads
        for ob in (self.sphere, self.cylinder, monkey):
            with self.subTest(ob.name):
                me = ob.data
                np.testing.assert_array_equal(meshread.loop_vertices(me), read(me.loops, "vertex_index", 1, np.int32))
                starts, totals = meshread.polygon_loops(me)
                np.testing.assert_array_equal(starts, read(me.polygons, "loop_start", 1, np.int32))
                np.testing.assert_array_equal(totals, read(me.polygons, "loop_total", 1, np.int32))
                self.assertIsNotNone(meshread._direct(me.loops, 2, len(me.loops), ("vertex_index",)))

    def test_bad_input_reports_and_changes_nothing(self):
        camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
        bpy.context.scene.collection.objects.link(camera)
        points = bpy.data.meshes.new("Points")
        points.from_pydata([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [], [])
        loose = bpy.data.objects.new("Points", points)
        bpy.context.scene.collection.objects.link(loose)

        twin = bpy.data.objects.new("Twin", self.sphere.data)  # a linked duplicate
        bpy.context.scene.collection.objects.link(twin)

        def squash():
            self.gizmo.scale = (1.0, 0.0, 1.0)
            bpy.context.view_layer.update()

        def no_module():
            sys.modules["xelrma"] = None  # import xelrma now raises ImportError

        cases = [  # (what the case shows, selection, preparation, words the message holds)
            ("a camera is not a mesh", (self.sphere, camera), None, "'Camera' is not a mesh"),
            ("a mesh without faces", (self.sphere, loose), None, "'Points' has no faces"),
            ("two objects of one mesh", (self.sphere, twin), None, "share the mesh"),
            ("a gizmo of scale 0 on an axis", (self.sphere,), squash, "cannot be inverted"),
            ("the module missing", (self.sphere,), no_module, "xelrma module is not installed"),
            ("a scale of 0", (self.sphere,), lambda: setattr(self.props, "scale_t", 0.0), "scale_t"),
        ]
        saved_module = sys.modules.get("xelrma")
        for what, selection, prepare, words in cases:
            with self.subTest(what):
                self.props.uv_map = "New map"
                self.gizmo.scale = (3.0, 2.5, 4.0)
                self.props.scale_t = 1.0
                before = uvs_of(self.sphere, "UVMap").copy()
                objects = len(bpy.data.objects)
                if prepare:
                    prepare()
                select_only(*selection)
                try:
                    with self.assertRaises(RuntimeError) as raised:
                        bpy.ops.uv.xelrma_map()
                finally:
                    if saved_module is not None:
                        sys.modules["xelrma"] = saved_module
                self.assertIn(words, str(raised.exception))
                self.assertEqual([layer.name for layer in self.sphere.data.uv_layers], ["UVMap"])
                np.testing.assert_array_equal(bits(uvs_of(self.sphere, "UVMap")), bits(before))
                self.assertEqual(len(bpy.data.objects), objects)

    def test_bad_input_on_first_use_leaves_no_gizmo(self):
        self.sphere.xelrma_gizmo = None
        self.props.scale_s = 0.0
        objects = len(bpy.data.objects)
        select_only(self.sphere)
        with self.assertRaises(RuntimeError):
            bpy.ops.uv.xelrma_map()
        self.assertEqual(len(bpy.data.objects), objects)

    def test_undo_restores_the_previous_uvs(self):
        # As from the interface: the operator pushes its undo step (a script's call does not by default).
        select_only(self.sphere)
        self.props.type = "planar"
        bpy.ops.uv.xelrma_map("EXEC_DEFAULT", True)
        first = uvs_of(self.sphere, "UVMap").copy()
        self.props.type = "spherical"
        bpy.ops.uv.xelrma_map("EXEC_DEFAULT", True)
        self.assertFalse(np.array_equal(uvs_of(self.sphere, "UVMap"), first))
        name = self.sphere.name
        bpy.ops.ed.undo()
        sphere = bpy.data.objects[name]
        np.testing.assert_array_equal(bits(uvs_of(sphere, "UVMap")), bits(first))

    def test_undo_in_edit_mode_restores_the_previous_uvs(self):
        select_only(self.sphere)
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.mesh.select_all(action="SELECT")
        bpy.ops.ed.undo_push(message="edit mode")
        self.props.type = "planar"
        bpy.ops.uv.xelrma_map("EXEC_DEFAULT", True)
        bpy.ops.object.mode_set(mode="OBJECT")
        first = uvs_of(self.sphere, "UVMap").copy()
        bpy.ops.object.mode_set(mode="EDIT")
        self.props.type = "cubic"
        bpy.ops.uv.xelrma_map("EXEC_DEFAULT", True)
        bpy.ops.ed.undo()
        bpy.ops.object.mode_set(mode="OBJECT")
        np.testing.assert_array_equal(bits(uvs_of(bpy.data.objects["Sphere"], "UVMap")), bits(first))


if __name__ == "__main__":
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(AddonTest))
    sys.exit(0 if result.wasSuccessful() else 1)
