"""load, save and preview over the scene and image libraries: a small glTF scene read with every
attribute, mapped mesh by mesh with map_split, written and read back; refused outputs leave
nothing; the preview picture as an array and PNG bytes."""

import struct

import numpy as np
import pytest

import xelrma
from xelrma_fixtures import box, write_gltf
from xelrma_reference import same_bits

pytestmark = pytest.mark.skipif(not hasattr(xelrma, "load"), reason="built without the scene library")


@pytest.fixture(scope="module")
def fixture(tmp_path_factory):
    rng = np.random.default_rng(3)
    meshes = {}
    for name, centre, translation in (("left", (-1, 0, 0), [-2.0, 0.0, 0.5]), ("right", (1, 0.5, 0), [0.0, 3.0, 0.0])):
        positions, normals, faces = box(centre, 0.5)
        meshes[name] = dict(positions=positions, normals=normals, faces=faces, translation=translation,
                            uv0=rng.random((8, 2)).astype(np.float32), uv1=rng.random((8, 2)).astype(np.float32),
                            colors=rng.random((8, 4)).astype(np.float32))
    path = tmp_path_factory.mktemp("scene") / "boxes.gltf"
    write_gltf(path, meshes)
    return path, meshes


def close_uv(a, b):
    # glTF stores 1 - t: read and written back, t may move by one rounding.
    return a.shape == b.shape and np.all(np.abs(a.astype(np.float64) - b) <= 2.0**-24)


def as_read(uv):
    """A glTF file's (u, v) as the import gives it: (u, 1 - v)."""
    return np.stack([uv[:, 0], np.float32(1) - uv[:, 1]], axis=1)


def test_load_reads_every_mesh_with_its_attributes(fixture):
    path, meshes = fixture
    scene = xelrma.load(path)
    assert [m.name for m in scene.meshes] == list(meshes)
    for mesh, expected in zip(scene.meshes, meshes.values()):
        assert same_bits(mesh.vertices, expected["positions"]) and same_bits(mesh.normals, expected["normals"])
        assert np.array_equal(mesh.faces, expected["faces"])
        assert len(mesh.uv_channels) == 2 and close_uv(mesh.uv_channels[0], as_read(expected["uv0"]))
        assert close_uv(mesh.uv_channels[1], as_read(expected["uv1"]))
        assert len(mesh.colors) == 1 and same_bits(mesh.colors[0], expected["colors"])
        assert mesh.instances == 1 and np.array_equal(mesh.world[:3, 3], expected["translation"])


def test_mapped_meshes_round_trip_through_save_and_load(fixture, tmp_path):
    path, _ = fixture
    scene = xelrma.load(path)
    before = {m.name: (m.vertices, m.colors[0], m.uv_channels[1]) for m in scene.meshes}
    splits = {}
    for mesh in scene.meshes:
        splits[mesh.name] = xelrma.map_split(mesh.vertices, mesh.faces, mesh.normals, world=mesh.world, type="cubic")
        mesh.apply(splits[mesh.name])
        assert same_bits(mesh.normals, splits[mesh.name].normals) and same_bits(mesh.uv_channels[0],
                                                                                   splits[mesh.name].st)
    report = xelrma.save(scene, tmp_path / "out.glb")
    assert report["vertices"] == sum(len(s.vertices) for s in splits.values())
    back = xelrma.load(tmp_path / "out.glb")
    assert [m.name for m in back.meshes] == list(splits)
    for mesh in back.meshes:
        split = splits[mesh.name]
        positions, colours, second = before[mesh.name]
        assert split.vertices_added_by_split > 0  # a box's corners are shared by three sides
        assert same_bits(mesh.vertices, positions[split.source]) and np.array_equal(mesh.faces, split.faces)
        # Assimp's glTF writer renormalizes normals in float: they come back within a rounding.
        assert np.allclose(mesh.normals, split.normals, rtol=0, atol=2.0**-23)
        assert close_uv(mesh.uv_channels[0], split.st) and close_uv(mesh.uv_channels[1], second[split.source])
        assert same_bits(mesh.colors[0], colours[split.source])
    # A new channel beside the existing ones.
    scene = xelrma.load(path)
    mesh = scene.meshes[0]
    split = xelrma.map_split(mesh.vertices, mesh.faces, mesh.normals, type="planar")
    mesh.apply(split, uv_channel=2)
    assert len(mesh.uv_channels) == 3 and same_bits(mesh.uv_channels[2], split.st)


@pytest.mark.parametrize("name", ["out.fbx", "out.3mf", "out", "missing-folder/out.glb"])
def test_a_refused_output_raises_and_writes_nothing(fixture, tmp_path, name):
    scene = xelrma.load(fixture[0])
    with pytest.raises(ValueError) as raised:
        xelrma.save(scene, tmp_path / name)
    assert str(tmp_path / name) in str(raised.value)
    assert list(tmp_path.iterdir()) == []


def test_an_import_that_runs_past_its_time_ends_with_the_file_named(tmp_path):
    # A PLY header without its end_header line: the importer loops on it, the time limit ends it.
    path = tmp_path / "endless.ply"
    path.write_bytes(b"ply\nformat ascii 1.0\nelement vertex 1\n")
    with pytest.raises(ValueError) as raised:
        xelrma.load(path, timeout=3)
    assert str(path) in str(raised.value)


def png_size(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
    return struct.unpack(">II", png[16:24])


def test_preview_gives_the_picture_and_its_png(fixture):
    scene = xelrma.load(fixture[0])
    mesh = scene.meshes[0]
    split = xelrma.map_split(mesh.vertices, mesh.faces, mesh.normals, world=mesh.world, type="cubic")
    picture = xelrma.preview(split, size=(96, 48))
    assert picture.image.shape == (48, 96, 3) and picture.image.dtype == np.uint8
    assert png_size(picture.png) == (96, 48) and picture._repr_png_() is picture.png
    # The textured mesh shows in the left half: not all of it is the background.
    assert (picture.image[:, :48] != [38, 42, 50]).any(axis=2).sum() > 50
    # The same mesh through the scene gives the same picture.
    mesh.apply(split)
    assert np.array_equal(xelrma.preview(scene.meshes[0], size=(96, 48)).image, picture.image)
    grid = xelrma.preview([split, split], size=(96, 48), pattern="uv-grid", axis="y")
    assert not np.array_equal(grid.image, picture.image)
    texture = np.zeros((4, 4, 3), np.uint8)
    texture[::2, ::2] = 255
    assert xelrma.preview(split, size=(96, 48), texture=texture).image.shape == (48, 96, 3)


def test_preview_leaves_out_the_seams_of_a_mesh_cut_at_every_edge():
    # A bumpy grid mapped per face: every face has its own frame, every shared edge is a seam.
    n = 16
    x, y = np.meshgrid(np.arange(n + 1, dtype=np.float32), np.arange(n + 1, dtype=np.float32))
    vertices = np.stack([x.ravel(), y.ravel(), (np.sin(x * 1.3) * np.cos(y * 0.7)).ravel()], axis=1)
    corner = (np.arange(n)[None, :] + (n + 1) * np.arange(n)[:, None]).ravel()
    faces = np.concatenate([np.stack([corner, corner + 1, corner + n + 2], 1),
                            np.stack([corner, corner + n + 2, corner + n + 1], 1)])
    split = xelrma.map_split(vertices, faces, per_face=True, flat=True)
    pictures = {seams: xelrma.preview(split, size=(160, 80), seams=seams) for seams in ("auto", "on", "off")}
    assert [pictures[k].seams_left_out for k in ("auto", "on", "off")] == [1, 0, 0]
    assert np.array_equal(pictures["auto"].image, pictures["off"].image)
    assert not np.array_equal(pictures["on"].image, pictures["off"].image)


def glb_document(path):
    """The JSON chunk of a GLB file."""
    import json
    data = path.read_bytes()
    (length,) = struct.unpack_from("<I", data, 12)
    return json.loads(data[20:20 + length])


def test_the_gltf_options_are_the_tools(fixture, tmp_path):
    path, _ = fixture
    world, local = xelrma.load(path), xelrma.load(path)
    world.map()
    local.map(space="local")
    # Each box in its own frame: the two overlap there, and one fit over both gives other coordinates.
    assert not np.array_equal(world.meshes[0].uv_channels[0], local.meshes[0].uv_channels[0])
    with pytest.raises(ValueError, match=r"space: unknown value 'here' \(one of world, local\)"):
        local.map(space="here")
    # Tangents: none where no primitive had them (auto), on every mapped primitive (on).
    for tangents, expected in (("auto", False), ("on", True), ("off", False)):
        xelrma.save(world, tmp_path / (tangents + ".glb"), tangents=tangents, texture_transform="drop")
        for mesh in glb_document(tmp_path / (tangents + ".glb"))["meshes"]:
            assert ("TANGENT" in mesh["primitives"][0]["attributes"]) == expected, tangents
    for keyword, text in (("tangents", "one of auto, on, off"), ("texture_transform", "one of keep, drop")):
        with pytest.raises(ValueError, match=r"%s: unknown value 'sideways' \(%s\)" % (keyword, text)):
            xelrma.save(world, tmp_path / "refused.glb", **{keyword: "sideways"})
    assert not (tmp_path / "refused.glb").exists()


def test_a_gltf_written_from_another_format_carries_its_tga_texture_as_png(tmp_path):
    # A 2 x 2 uncompressed TGA (blue, green, red per texel), named by an OBJ's material.
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0])
    (tmp_path / "wood.tga").write_bytes(header + bytes([10, 20, 200] * 4))
    (tmp_path / "part.mtl").write_text("newmtl wood\nmap_Kd wood.tga\n")
    (tmp_path / "part.obj").write_text("mtllib part.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nusemtl wood\n"
                                       "f 1//1 2//1 3//1\n")
    scene = xelrma.load(tmp_path / "part.obj")
    scene.map()
    xelrma.save(scene, tmp_path / "part.glb")
    document = glb_document(tmp_path / "part.glb")
    assert [image["mimeType"] for image in document["images"]] == ["image/png"]
