"""xelrma.batch.map_files: xelmap's per-file job on a local process pool and on a Dask cluster of
two worker processes gives xelmap's outputs byte for byte and its report's entries; a worker of
another version is refused. The cluster runs when Debian's python3-distributed is installed."""

import json
import os
import subprocess

import numpy as np
import pytest

import xelrma
import xelrma.batch
from xelrma_fixtures import box, welded_torus, write_gltf

XELMAP = os.environ.get("XELMAP") or os.environ.get("XELRMA_XELMAP")
pytestmark = pytest.mark.skipif(not XELMAP or not hasattr(xelrma._xelrma, "_batch_job"),
                                reason="the build has no xelmap tool")


def write_obj(path, positions, faces):
    with open(path, "w") as out:
        out.writelines("v %r %r %r\n" % tuple(float(c) for c in p) for p in positions)
        out.writelines("f %d %d %d\n" % tuple(int(i) + 1 for i in f) for f in faces)


@pytest.fixture
def catalog(tmp_path):
    """A folder of a torus (glTF), two boxes (OBJ, one in a sub-folder) and a broken file."""
    (tmp_path / "cat" / "parts").mkdir(parents=True)
    positions, normals, faces = welded_torus(24, 12)
    write_gltf(tmp_path / "cat" / "torus.gltf", {"torus": {"positions": positions, "normals": normals, "faces": faces.astype(np.uint32)}})
    for name, centre in (("box.obj", (0, 0, 0)), ("parts/tall.obj", (1, 2, 3))):
        p, _, f = box(centre, 0.5)
        write_obj(tmp_path / "cat" / name, p * np.array([1, 3, 1], np.float32), f)
    (tmp_path / "cat" / "broken.obj").write_text("v 1 2\nf 1 2 9\n")
    return tmp_path


def tree(folder):
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def comparable(entry):
    """An entry without its times and the folder its output went to."""
    entry = json.loads(json.dumps(entry))
    entry.pop("milliseconds", None)
    for key in ("output", "written"):
        entry.pop(key, None)
    if "hashes" in entry:
        entry["hashes"].pop("outputs")
        entry["hashes"].pop("key")
        for mesh in entry["meshes"]:
            mesh.pop("milliseconds")
    return entry


def run_xelmap(folder, *words):
    return subprocess.run([XELMAP, *words], cwd=folder, capture_output=True, text=True)


def test_the_pool_and_the_cluster_write_what_xelmap_writes(catalog, monkeypatch):
    monkeypatch.chdir(catalog)
    done = run_xelmap(catalog, "cat", "--out-dir", "tool", "--type", "auto", "--report", "tool.json", "--quiet")
    assert done.returncode == 1, done.stderr
    with open(catalog / "tool.json") as f:
        expected = [comparable(e) for e in json.load(f)["files"]]
    assert [e["status"] for e in expected] == ["mapped", "failed", "mapped", "mapped"]

    pool = xelrma.batch.map_files(["cat"], "pool", settings={"type": "auto"}, report="pool.json")
    assert [comparable(e) for e in pool] == expected
    assert tree(catalog / "pool") == tree(catalog / "tool")
    with open(catalog / "pool.json") as f:
        assert [comparable(e) for e in json.load(f)["files"]] == expected

    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        entries = xelrma.batch.map_files(["cat"], "dask", settings={"type": "auto"}, client=client)
        assert [comparable(e) for e in entries] == expected
        assert tree(catalog / "dask") == tree(catalog / "tool")
        # A worker of another version: refused before any file is mapped.
        client.run(lambda: setattr(xelrma._xelrma, "__version__", "0.0.0-other"))
        with pytest.raises(xelrma.batch.VersionMismatch, match="0.0.0-other"):
            xelrma.batch.map_files(["cat"], "other", client=client)
        assert not (catalog / "other").exists()


def test_settings_and_plans_that_make_no_sense_are_value_errors(catalog, monkeypatch):
    monkeypatch.chdir(catalog)
    (catalog / "more").mkdir()
    (catalog / "more" / "box.obj").write_text("")
    for inputs, settings, message in ((["cat"], {"type": "cubik"}, "did you mean cubic"),
                                      (["cat", "more"], {}, "two inputs would be written here"),
                                      (["cat"], {"scale_s": "x"}, "scale-s")):
        with pytest.raises(ValueError, match=message):
            xelrma.batch.map_files(inputs, "out", settings=settings)
    assert not (catalog / "out").exists()
    # Keywords as Python spells them, a switch set off, a list of meshes, a settings file.
    (catalog / "rules.toml").write_text('[[rule]]\nmaterial = "*"\nscale-s = 2\n')
    entries = xelrma.batch.map_files([catalog / "cat" / "parts"], catalog / "out",
                                     settings={"flip_s": True, "fix_seams": False}, settings_file="rules.toml")
    assert [e["status"] for e in entries] == ["mapped"]
    assert entries[0]["meshes"][0]["rule"] == "rule 1"
    assert entries[0]["meshes"][0]["s"][1] == 0.5
