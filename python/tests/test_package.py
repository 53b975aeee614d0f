"""The package as installed: its version, its type stubs naming every public function, class and
property with the runtime's own parameters, and a docstring on each of them."""

import ast
import inspect
import os
import re

import xelrma

STUB = os.path.join(os.path.dirname(xelrma.__file__), "__init__.pyi")
ALIASES = {"ArrayLike", "TypeName", "Axis", "Path"}


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_parameters(function):
    """(name, default) of every parameter of a stub's def, in order; defaults as literals."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    names = [(a.arg, d) for a, d in zip(positional, defaults)]
    names += list(zip([a.arg for a in args.kwonlyargs], args.kw_defaults))
    return [(name, inspect.Parameter.empty if d is None else ast.literal_eval(d)) for name, d in names]


def runtime_parameters(function):
    return [(p.name, p.default) for p in inspect.signature(function).parameters.values()]


def test_the_version_is_the_projects():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        project = re.search(r"project\(\s*XelRmaMapping\s+VERSION\s+([0-9.]+)", f.read()).group(1)
    assert xelrma.__version__ == project


def test_the_stubs_name_every_public_name_with_its_parameters():
    tree = stub_tree()
    stubbed = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            stubbed[node.name] = node
        elif isinstance(node, (ast.AnnAssign, ast.Assign)):
            target = node.target if isinstance(node, ast.AnnAssign) else node.targets[0]
            stubbed[target.id] = node
    public = set(xelrma.__all__)
    assert public <= set(stubbed), public - set(stubbed)
    assert set(stubbed) - ALIASES - {"__version__"} <= public, set(stubbed) - ALIASES - public
    for name, node in stubbed.items():
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == runtime_parameters(getattr(xelrma, name)), name
        if isinstance(node, ast.ClassDef):
            cls = getattr(xelrma, name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    assert hasattr(cls, member.name), (name, member.name)
                    if member.name == "__init__":
                        assert stub_parameters(member)[1:] == runtime_parameters(cls), name
                    elif not any(isinstance(d, ast.Name) and d.id == "property" for d in member.decorator_list):
                        runtime = getattr(cls, member.name)
                        try:
                            expected = runtime_parameters(runtime)
                        except ValueError:  # a compiled method: no signature to hold it to
                            continue
                        assert stub_parameters(member) == expected, (name, member.name)
                elif isinstance(member, ast.AnnAssign):
                    assert hasattr(cls, member.target.id) or member.target.id in getattr(cls, "__slots__", ()), \
                        (name, member.target.id)


def test_every_public_function_class_and_property_has_a_docstring():
    missing = []
    for name in xelrma.__all__:
        value = getattr(xelrma, name)
        if callable(value):
            if not inspect.getdoc(value):
                missing.append(name)
        if inspect.isclass(value):
            for member_name, member in vars(value).items():
                if member_name.startswith("_"):
                    continue
                if (callable(member) or isinstance(member, property) or type(member).__name__ == "property") and \
                        not (member.__doc__ or "").strip():
                    missing.append(name + "." + member_name)
            for base in value.__mro__[1:]:
                if base.__module__.startswith("xelrma"):
                    for member_name, member in vars(base).items():
                        if not member_name.startswith("_") and isinstance(member, property) and not member.__doc__:
                            missing.append(base.__name__ + "." + member_name)
    assert not missing, missing


def test_the_package_comes_from_where_it_was_installed():
    # Set by the packaging lane: the tests must run against the pip-installed package, not a build tree.
    prefix = os.environ.get("XELRMA_EXPECT_PREFIX")
    if prefix:
        assert os.path.realpath(xelrma.__file__).startswith(os.path.realpath(prefix) + os.sep), xelrma.__file__


def test_the_type_facts_are_the_librarys():
    # Every named type, the facts the front ends ask for; a few rows that the library's rules fix.
    assert set(xelrma.TYPE_FACTS) == set(xelrma.TYPES)
    facts = {"chooses_side_by_normal", "reads_call_normals", "reads_vertex_normals", "has_longitude_seam",
             "uses_size", "reads_uvs"}
    for kind, fact in xelrma.TYPE_FACTS.items():
        assert set(fact) == facts and all(isinstance(value, bool) for value in fact.values()), kind
    with_fact = {name: {kind for kind, fact in xelrma.TYPE_FACTS.items() if fact[name]} for name in facts}
    assert with_fact["chooses_side_by_normal"] == {"cubic", "cylindrical"}
    assert with_fact["has_longitude_seam"] == {"spherical", "cylindrical", "open-cylindrical"}
    assert with_fact["reads_call_normals"] == {"normal", "adaptive", "signed-planar"}
    assert with_fact["uses_size"] == {"normal", "adaptive"} and with_fact["reads_uvs"] == {"uv"}
