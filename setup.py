"""The build step behind pyproject.toml: CMake builds the extension xelrma._xelrma in a build folder
of its own for the interpreter running pip (build/temp.<platform>-<python>/cmake), and installs it
with the project's shared libraries into the package, where an $ORIGIN run path finds them."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of the CMake project, so that the package carries the library's version."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*XelRmaMapping\s+VERSION\s+([0-9.]+)", f.read())
    if found is None:
        raise RuntimeError("CMakeLists.txt: no project(XelRmaMapping VERSION ...) line")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures, builds and installs the CMake target _xelrma instead of compiling sources."""

    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            raise RuntimeError("building xelrma needs CMake 3.25 or later (apt-get install cmake)")
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        stage = os.path.abspath(os.path.join(self.build_temp, "stage"))
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DXELRMA_BUILD_PYTHON=ON",
            "-DXELRMA_PYTHON_BUNDLE_LIBRARIES=ON",
            "-DXELRMA_PYTHON_INSTALL_DIR=" + stage,
            "-DXELRMA_INSTALL=OFF",
        ] + ["-DXELRMA_BUILD_%s=OFF" % part for part in ("TESTS", "EXAMPLES", "TOOLS", "BENCHMARKS", "FUZZERS")]
        build = ["cmake", "--build", build_dir, "--target", "_xelrma"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(self.parallel or os.cpu_count() or 1)]
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.check_call(configure)
        subprocess.check_call(build)
        subprocess.check_call(["cmake", "--install", build_dir, "--component", "python"])
        # The stage holds the package folder: the extension, the bundled libraries, the Python layer.
        os.makedirs(package_dir, exist_ok=True)
        # A wheel holds no symbolic links: each library goes in once, under its SONAME (the link's
        # name, which the loader asks for), and the fully versioned file it points to stays out.
        staged = os.path.join(stage, "xelrma")
        names = os.listdir(staged)
        link_targets = {os.path.basename(os.path.realpath(os.path.join(staged, name)))
                        for name in names if os.path.islink(os.path.join(staged, name))}
        for name in names:
            if name not in link_targets:
                shutil.copyfile(os.path.join(staged, name), os.path.join(package_dir, name))


setup(
    version=project_version(),
    ext_modules=[Extension("xelrma._xelrma", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
