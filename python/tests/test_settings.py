"""xelrma.SETTINGS, the mesh library's settings table as Python sees it: every mapping setting under
the tool's names, the keywords read through the table (the same refusals for map and map_split), the
stubs written from it, and the tool's options named the same way."""

import os
import subprocess
import warnings

import numpy as np
import pytest

import xelrma
from xelrma import _stubs
from xelrma_fixtures import welded_torus

POSITIONS, NORMALS, FACES = welded_torus()
# Normals a little off the smooth ones, so that computing smooth ones shows.
TILTED = (NORMALS + 0.05 * np.random.default_rng(7).standard_normal(NORMALS.shape)).astype(np.float32)
XELMAP = os.environ.get("XELRMA_XELMAP")


def test_every_setting_has_the_tools_name_and_a_keyword():
    names = [s.name for s in xelrma.SETTINGS]
    assert len(names) == len(set(names))
    for s in xelrma.SETTINGS:
        assert s.keyword == s.name.replace("-", "_")
        assert s.help and s.kind in ("number", "integer", "flag", "switch", "choice", "triple", "matrix", "length",
                                     "count-or-choice", "ratio", "text")
        if s.kind == "choice":
            assert s.default is None or s.default in s.choices, s.name
    by_name = {s.name: s for s in xelrma.SETTINGS}
    assert by_name["type"].choices == tuple(xelrma.TYPES)
    assert by_name["adaptive-coeff"].high == xelrma.MAX_ADAPTIVE_COEFF
    assert by_name["fit"].front_end_defaults == {"addon": "off"}
    assert by_name["scale-s"].default == 1.0 and by_name["fix-seams"].default is None


@pytest.mark.skipif(not XELMAP, reason="the build has no xelmap")
def test_the_tool_takes_every_setting_under_its_name():
    help_text = subprocess.run([XELMAP, "--help"], capture_output=True, text=True, check=True).stdout
    for s in xelrma.SETTINGS:
        assert "--%s " % s.name in help_text, s.name


# {keyword, value}: one value per setting away from its default; each must reach the library (the
# result or the warnings change) under the keyword the table names.
VALUES = {"type": "planar", "fit": "off", "axis": "y", "sides": "vertex", "translate": (0.5, 0, 0),
          "rotate_gizmo": (0, 0, 30), "gizmo_scale": 2.0, "flip_s": True, "flip_t": True, "scale_s": 2.0,
          "scale_t": 2.0, "translate_s": 0.25, "translate_t": 0.25, "rotation": 30.0, "size": 2.0,
          "adaptive_coeff": 2, "use_normal": True, "per_face": True, "flat": True, "smooth_normals": True,
          "fix_seams": False, "threads": 2, "matrix": np.diag([2.0, 1.0, 1.0, 1.0]), "wrap_s": "arc",
          "wrap_tiles": 3, "tile_size": "0.5m", "unit": "cm",
          "texture_aspect": "2:1", "min_island": 0}


def test_every_keyword_reaches_the_library():
    keywords = [s.keyword for s in xelrma.SETTINGS if s.keyword != "uv_source"]
    # Every setting there is now; a row added later needs no change here to pass.
    assert set(VALUES) <= set(keywords)
    # Radii a little noisy, so that the side choice per face has specks for min_island to join.
    noisy = (POSITIONS * (1 + 0.01 * np.random.default_rng(3).standard_normal((len(POSITIONS), 1)))).astype(np.float32)
    plain = xelrma.map_split(noisy, FACES, TILTED)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for keyword, value in VALUES.items():
            changed = xelrma.map_split(noisy, FACES, TILTED, **{keyword: value})
            # threads give the same bits by design; every other setting changes the result or warns.
            same = (changed.st.shape == plain.st.shape and np.array_equal(changed.st, plain.st)
                    and np.array_equal(changed.normals, plain.normals) and changed.description == plain.description)
            assert not same or changed.warnings or keyword == "threads", keyword


# {what, keywords, the start of the ValueError}: refused alike by map and map_split.
REFUSED = [
    ("a flag of 2", dict(flip_s=2), "flip_s: 2 is not a flag"),
    ("a coefficient above the table", dict(adaptive_coeff=xelrma.MAX_ADAPTIVE_COEFF + 1), "adaptive_coeff: 257 is out of range"),
    ("a type in capitals", dict(type="Cubic"), "type: 'Cubic' is not one of"),
    ("a scale rounding to 0", dict(scale_s=1e-50), "scale_s: "),
]


@pytest.mark.parametrize("keywords,start", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_map_and_map_split_refuse_alike(keywords, start):
    with pytest.raises(ValueError) as split:
        xelrma.map_split(POSITIONS, FACES, NORMALS, **keywords)
    with pytest.raises(ValueError) as one:
        xelrma.map(POSITIONS, NORMALS, **keywords)
    assert str(split.value).startswith(start), str(split.value)
    assert str(one.value).startswith(start), str(one.value)
    assert "did you mean cubic?" in str(split.value) or keywords.get("type") != "Cubic"


@pytest.mark.parametrize("threads", [10**6, -1], ids=["above the row's range", "below it"])
def test_every_path_refuses_a_thread_count_in_the_tables_words(threads):
    row = next(s for s in xelrma.SETTINGS if s.keyword == "threads")
    xelrma.map(POSITIONS, type="planar", scale_s=3.5)  # an operator kept for these keywords
    calls = [
        ("map, a new operator", lambda: xelrma.map(POSITIONS, type="planar", scale_s=3.25, threads=threads)),
        ("map, the kept operator", lambda: xelrma.map(POSITIONS, type="planar", scale_s=3.5, threads=threads)),
        ("Operator.map", lambda: xelrma.Operator("planar").map(POSITIONS, threads=threads)),
        ("map_split", lambda: xelrma.map_split(POSITIONS, FACES, type="planar", threads=threads)),
    ]
    expected = "threads: %d is out of range (%d to %d)" % (threads, row.low, row.high)
    for what, call in calls:
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value) == expected, what


def test_a_result_beyond_the_float_range_is_refused_by_both():
    far = np.array([[3e38, -3e38, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], dtype=np.float32)
    with pytest.raises(ValueError, match="beyond the float range"):
        xelrma.map_split(far, [[0, 1, 2]], type="spherical", fit="off")
    with pytest.raises(ValueError, match="beyond the float range"):
        xelrma.map(far, type="spherical")
    # An Operator is the library's own call: it returns what the library computes.
    assert not np.isfinite(xelrma.Operator("spherical").map(far)[0, :2]).all()


def test_the_stubs_are_what_the_table_writes():
    stub = os.path.join(os.path.dirname(xelrma.__file__), "__init__.pyi")
    with open(stub, encoding="utf-8") as f:
        text = f.read()
    assert _stubs.render(text) == text, "run: python3 -m xelrma._stubs python/xelrma/__init__.pyi"
    assert text.count(_stubs.BEGIN) == 2
