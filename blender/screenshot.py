"""Draws the add-on's panel beside a mapped object and its gizmo and saves a screenshot. Builds
the scene headless, then opens it in Blender's interface, which needs a display (a virtual one does):
blender -b --factory-startup --python blender/screenshot.py -- scene.blend
xvfb-run -s "-screen 0 1600x1000x24" blender --factory-startup --enable-event-simulate scene.blend \
    --python blender/screenshot.py -- out.png
"""
import sys

import addon_utils
import bpy

out = sys.argv[sys.argv.index("--") + 1]
addon_utils.enable("xelrma_mapping", default_set=True, handle_error=None)


def build_scene():

    for ob in list(bpy.data.objects):
        bpy.data.objects.remove(ob)
    bpy.ops.mesh.primitive_monkey_add(location=(0.0, 0.0, 0.0), rotation=(0.0, 0.0, 0.6))
    bpy.ops.object.modifier_add(type="SUBSURF")
    bpy.ops.object.modifier_apply(modifier="Subdivision")
    bpy.ops.object.shade_smooth()
    monkey = bpy.context.active_object

    # A grid texture, shown by the viewport's texture colouring.
    image = bpy.data.images.new("Grid", 1024, 1024)
    image.generated_type = "COLOR_GRID"
    material = bpy.data.materials.new("Grid")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    texture = nodes.new("ShaderNodeTexImage")
    texture.image = image
    material.node_tree.links.new(texture.outputs["Color"], nodes["Principled BSDF"].inputs["Base Color"])
    nodes.active = texture
    monkey.data.materials.append(material)

    props = bpy.context.scene.xelrma
    props.type = "cylindrical"
    props.scale_s = 2.0
    bpy.ops.object.select_all(action="DESELECT")
    monkey.select_set(True)
    bpy.context.view_layer.objects.active = monkey
    bpy.ops.uv.xelrma_map()
    gizmo = monkey.xelrma_gizmo
    gizmo.rotation_euler = (0.35, 0.0, 0.0)  # the user turned the gizmo and mapped again
    bpy.ops.uv.xelrma_map()
    bpy.ops.wm.save_as_mainfile(filepath=out)


def arrange():
    for area in bpy.context.screen.areas:
        if area.type == "VIEW_3D":
            space = area.spaces.active
            space.show_region_ui = True
            space.shading.type = "SOLID"
            space.shading.color_type = "TEXTURE"
            space.overlay.show_floor = True
            for region in area.regions:
                if region.type == "UI":
                    region.width  # touch, so that the sidebar exists
            with bpy.context.temp_override(area=area, region=[r for r in area.regions if r.type == "WINDOW"][0]):
                bpy.ops.view3d.view_axis(type="FRONT")
                bpy.ops.view3d.view_orbit(angle=0.5, type="ORBITLEFT")
                bpy.ops.view3d.view_orbit(angle=-0.3, type="ORBITUP")
                bpy.ops.view3d.view_selected()
            space.region_3d.view_distance *= 1.25
    return None


def open_tab():
    # The sidebar opens on its first tab; Ctrl+wheel over it turns to the next ones, up to the
    # add-on's (after Item, Tool and View).
    window = bpy.context.window
    for area in bpy.context.screen.areas:
        for region in area.regions if area.type == "VIEW_3D" else ():
            if region.type == "UI":
                x, y = region.x + region.width // 2, region.y + region.height // 2
                window.event_simulate(type="MOUSEMOVE", value="NOTHING", x=x, y=y)
                for _ in range(3):
                    window.event_simulate(type="WHEELDOWNMOUSE", value="PRESS", ctrl=True, x=x, y=y)
    return None


def shoot():
    bpy.ops.screen.screenshot(filepath=out)
    print("screenshot:", out)
    bpy.ops.wm.quit_blender()
    return None


if bpy.app.background:
    build_scene()
else:
    bpy.app.timers.register(arrange, first_interval=0.5)
    bpy.app.timers.register(open_tab, first_interval=1.5)
    bpy.app.timers.register(shoot, first_interval=3.5)
