"""load, save and map_split against hostile arguments and files: paths as open() takes them with a
NUL refused, timeouts and memory bounds outside (0, inf) refused, a FIFO refused without a hang,
companions outside the input's folder not read, outputs over what the input reads refused, and the
uv type without UV pairs refused. Each refusal is one exception naming the problem, and nothing
outside the output folder changes."""

import os
import pathlib
import time

import numpy as np
import pytest

import xelrma
from xelrma_fixtures import box, write_gltf

pytestmark = pytest.mark.skipif(not hasattr(xelrma, "load"), reason="built without the scene library")


def snapshot(folder):
    """Every entry under `folder`: a file's bytes, a link's target."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            entries[rel] = ("link", os.readlink(path)) if os.path.islink(path) else (
                pathlib.Path(path).read_bytes() if os.path.isfile(path) else "folder")
    return entries


@pytest.fixture
def folders(tmp_path):
    """in/ with a glTF, an OBJ with its .mtl and texture; out/ empty; outside/ a private file."""
    for name in ("in", "out", "outside"):
        (tmp_path / name).mkdir()
    positions, normals, faces = box((0, 0, 0), 0.5)
    write_gltf(tmp_path / "in" / "box.gltf", {"box": dict(positions=positions, normals=normals, faces=faces)})
    (tmp_path / "in" / "tri.obj").write_text("mtllib tri.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                             "usemtl m\nf 1/1 2/2 3/3\n")
    (tmp_path / "in" / "tri.mtl").write_text("newmtl m\nKd 1 0 0\nmap_Kd tex.png\n")
    (tmp_path / "in" / "tex.png").write_bytes(b"\x89PNG travelling bytes")
    (tmp_path / "outside" / "secret.png").write_bytes(b"\x89PNG private bytes")
    return tmp_path


def test_paths_are_taken_as_open_takes_them(folders):
    path = folders / "in" / "box.gltf"
    # str, bytes and os.PathLike name the same file.
    for given in (str(path), os.fsencode(str(path)), path):
        assert len(xelrma.load(given).meshes) == 1, repr(given)
    # A NUL is refused, not cut: "box.gltf\0.png" must not read box.gltf.
    for given in (str(path) + "\0.png", os.fsencode(str(path)) + b"\0"):
        with pytest.raises(ValueError, match="NUL character"):
            xelrma.load(given)
        with pytest.raises(ValueError, match="NUL character"):
            xelrma.save(xelrma.load(path), given)
    for given in (3, None, ["a"]):
        with pytest.raises(TypeError):
            xelrma.load(given)
    out = folders / "out" / "saved.glb"
    xelrma.save(xelrma.load(path), os.fsencode(str(out)))
    assert sorted(os.listdir(folders / "out")) == ["saved.glb"]


@pytest.mark.parametrize("keyword", ["timeout", "memory"])
def test_bounds_outside_zero_to_infinity_are_refused(folders, keyword):
    path = folders / "in" / "box.gltf"
    # (value, exception)
    for value, error in ((0, ValueError), (-1, ValueError), (float("nan"), ValueError), (float("inf"), ValueError),
                         (0.0, ValueError), ("3", TypeError), (True, TypeError)):
        with pytest.raises(error, match=keyword):
            xelrma.load(path, **{keyword: value})
    assert len(xelrma.load(path, **{keyword: 1000}).meshes) == 1


def test_a_fifo_is_refused_without_a_hang(folders):
    fifo = folders / "in" / "pipe.ply"
    os.mkfifo(fifo)
    before = snapshot(folders)
    started = time.monotonic()
    with pytest.raises(ValueError, match="pipe.ply: cannot read: it is a FIFO, not a regular file"):
        xelrma.load(fifo, timeout=3)
    assert time.monotonic() - started < 3  # refused before any wait, not at the timeout
    positions, _, faces = box((0, 0, 0), 0.5)
    split = xelrma.map_split(positions, faces)
    with pytest.raises(ValueError, match="pipe.ply: cannot read: it is a FIFO"):
        xelrma.preview(split, texture=str(fifo))
    assert snapshot(folders) == before


def test_companions_outside_the_folder_are_not_read(folders):
    os.remove(folders / "in" / "tex.png")
    os.symlink(folders / "outside" / "secret.png", folders / "in" / "tex.png")
    before = snapshot(folders)
    with pytest.warns(UserWarning, match="not read: texture tex.png is reached through a link that leaves"):
        scene = xelrma.load(folders / "in" / "tri.obj")
    private = str((folders / "outside").resolve())
    assert all(not f.startswith(private) for f in scene.source_files)
    xelrma.save(scene, folders / "out" / "tri.glb")
    assert b"private bytes" not in (folders / "out" / "tri.glb").read_bytes()
    assert snapshot(folders) == {**before, "out/tri.glb": (folders / "out" / "tri.glb").read_bytes()}
    # The user who means it reads it.
    scene = xelrma.load(folders / "in" / "tri.obj", allow_outside_files=True)
    assert str((folders / "outside" / "secret.png").resolve()) in scene.source_files


def test_an_output_over_what_the_input_reads_is_refused(folders):
    (folders / "in" / "other.obj").write_text((folders / "in" / "tri.obj").read_text())  # reads tri.mtl
    scene = xelrma.load(folders / "in" / "other.obj")
    assert sorted(os.path.basename(f) for f in scene.source_files) == ["other.obj", "tex.png", "tri.mtl"]
    before = snapshot(folders)
    # (output, the message)
    for output, message in ((folders / "in" / "other.obj", "would replace a file the input is read from"),
                            (folders / "in" / "tri.obj", "would replace .*tri.mtl, a file the input reads"),
                            (folders / "in" / "sub" / ".." / "other.obj", None)):
        if message is None:  # a folder that does not exist: refused as ever, nothing written
            with pytest.raises(ValueError):
                xelrma.save(scene, output)
            continue
        with pytest.raises(ValueError, match=message):
            xelrma.save(scene, output)
    assert snapshot(folders) == before


def test_the_uv_type_without_uvs_is_refused_as_operator_map_does():
    positions, _, faces = box((0, 0, 0), 0.5)
    with pytest.raises(ValueError, match="uvs: the uv type reads one") as split:
        xelrma.map_split(positions, faces, type="uv")
    with pytest.raises(ValueError) as operator:
        xelrma.Operator("uv").map(positions)
    assert str(split.value) == str(operator.value)
    # Per face, the type plays no part: nothing is refused.
    with pytest.warns(UserWarning, match="type plays no part with per_face"):
        xelrma.map_split(positions, faces, type="uv", per_face=True)
    uvs = np.zeros((len(positions), 2), np.float32)
    assert xelrma.map_split(positions, faces, uvs=uvs, type="uv").st.shape[1] == 2
