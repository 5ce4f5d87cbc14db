"""Builds the fnn package from the source tree it sits in.

    pip install --no-build-isolation bindings/python

The extension is compiled from the library's own sources (the lists in the
folders' CMakeLists.txt) with the project's floating-point flags: no contraction
into fused multiply-adds, no fast-math, so results are the same bits as the C
library's.
"""

import os
import pathlib
import re
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def cmake_text(path):
    try:
        return path.read_text()
    except OSError:
        sys.exit(f"setup.py: {path} is missing; build the package from the fnn source tree")


def version():
    """The version the C header states (the one place it is written)."""
    header = (ROOT / "include" / "fnn" / "fnn.h").read_text(encoding="utf-8")
    match = re.search(r'#define\s+FNN_VERSION_STRING\s+"([0-9.]+)"', header)
    if not match:
        sys.exit("setup.py: no FNN_VERSION_STRING in include/fnn/fnn.h")
    return match.group(1)


def library_sources():
    """Every source of the library, folder by folder as CMakeLists.txt adds them;
    of the platform files the one for this system."""
    top = cmake_text(ROOT / "CMakeLists.txt")
    match = re.search(r"foreach\(dir\s+([^)]*)\)\s*\n\s*add_subdirectory\(\$\{dir\}\)", top)
    if not match:
        sys.exit("setup.py: the library's folder list was not found in CMakeLists.txt")
    sources = []
    for folder in match.group(1).split():
        text = cmake_text(ROOT / folder / "CMakeLists.txt")
        for group in re.findall(r"target_sources\(fnn_objects\s+PRIVATE\s+([^)]*)\)", text):
            for name in group.split():
                if name.startswith("platform_") and name != ("platform_win32.cpp" if os.name == "nt" else
                                                             "platform_posix.cpp"):
                    continue
                sources.append(str(ROOT / folder / name))
    if not sources:
        sys.exit("setup.py: no library sources found")
    return sources


if sys.platform == "win32":
    flags = ["/fp:precise"]
else:
    flags = ["-ffp-contract=off", "-fno-fast-math"]

ParallelCompile("FNN_BUILD_JOBS", default=4).install()

class BuildWithLibrary(build_ext):
    """Adds the library's sources (outside this folder, so absolute paths, which
    the package's file list may not hold) when the extension is compiled."""

    def build_extensions(self):
        sources = library_sources()
        # Units named *_avx2.cpp hold the AVX2 forms, chosen at run time after a CPU
        # check: only they are compiled for AVX2, and never with fused multiply-add.
        vector = [s for s in sources if s.endswith("_avx2.cpp")]
        plain = [s for s in sources if s not in vector]
        vector_flags = ["/arch:AVX2"] if sys.platform == "win32" else ["-mavx2", "-mno-fma"]
        for ext in self.extensions:
            ext.sources = ext.sources + plain
            if vector:
                objects = self.compiler.compile(
                    vector, output_dir=self.build_temp, include_dirs=ext.include_dirs,
                    extra_postargs=ext.extra_compile_args + vector_flags + self.std_flags())
                ext.extra_objects = list(ext.extra_objects or []) + objects
        super().build_extensions()

    def std_flags(self):
        return ["/std:c++20"] if sys.platform == "win32" else ["-std=c++20", "-fPIC"]


extension = Pybind11Extension(
    "fnn._fnn",
    sources=["src/module.cpp"],
    include_dirs=[str(ROOT / "include"), str(ROOT)],
    extra_compile_args=flags,
    cxx_std=20,
)

setup(
    version=version(),
    packages=["fnn"],
    package_dir={"fnn": "fnn"},
    ext_modules=[extension],
    cmdclass={"build_ext": BuildWithLibrary},
    zip_safe=False,
)
