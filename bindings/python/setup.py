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
import sysconfig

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
    """The library's version, from the one place it is written: fnn.h."""
    match = re.search(r'#define\s+FNN_VERSION_STRING\s+"([0-9.]+)"', cmake_text(ROOT / "include" / "fnn" / "fnn.h"))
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


def per_file_options():
    """The extra options CMakeLists.txt gives single sources, for this compiler
    family: {path: [options]}. The AVX2 units (chosen at run time after a CPU
    check) are compiled so, for AVX2 or AVX-512 and never with fused multiply-add."""
    msvc = sys.platform == "win32"
    top = cmake_text(ROOT / "CMakeLists.txt")
    folders = re.search(r"foreach\(dir\s+([^)]*)\)", top).group(1).split()
    found = {}
    pattern = r'set_source_files_properties\((\S+)\s+TARGET_DIRECTORY\s+fnn_objects\s+PROPERTIES\s+COMPILE_OPTIONS\s+"([^"]*)"\)'
    # fnn_avx2_source(<files>) (cmake/FnnFlags.cmake) gives these options.
    avx2 = ["/arch:AVX2"] if msvc else ["-mavx2", "-mno-fma"]
    # fnn_avx512_source(<files>) gives these: AVX-512 F, DQ, BW and VL, and for g++
    # -mno-fma as well (clang would take that to turn AVX-512 off again; the
    # global -ffp-contract=off keeps every compiler from fusing).
    clang = "clang" in (os.environ.get("CC") or sysconfig.get_config_var("CC") or "")
    avx512 = ["/arch:AVX512"] if msvc else (["-mavx2", "-mavx512f", "-mavx512dq", "-mavx512bw", "-mavx512vl"] +
                                           ([] if clang else ["-mno-fma"]))
    for folder in folders:
        text = cmake_text(ROOT / folder / "CMakeLists.txt")
        for name, options in re.findall(pattern, text):
            options = [o for o in options.split(";") if o]
            if options and options[0].startswith("/") == msvc:
                found[str(ROOT / folder / name)] = options
        for names in re.findall(r"fnn_avx2_source\(([^)]*)\)", text):
            for name in names.split():
                found[str(ROOT / folder / name)] = avx2
        for names in re.findall(r"fnn_avx512_source\(([^)]*)\)", text):
            for name in names.split():
                found[str(ROOT / folder / name)] = avx512
    return found


if sys.platform == "win32":
    flags = ["/fp:precise"]
else:
    flags = ["-ffp-contract=off", "-fno-fast-math"]

ParallelCompile("FNN_BUILD_JOBS", default=4).install()

class BuildWithLibrary(build_ext):
    """Adds the library's sources (outside this folder, so absolute paths, which
    the package's file list may not hold) when the extension is compiled; the
    sources with options of their own are compiled first, with them (those that
    share their options in one call, which compiles them side by side)."""

    def build_extensions(self):
        special = per_file_options()
        by_options = {}
        for source, options in special.items():
            by_options.setdefault(tuple(options), []).append(source)
        for ext in self.extensions:
            ext.sources = ext.sources + [f for f in library_sources() if f not in special]
            for options, sources in by_options.items():
                ext.extra_objects = list(ext.extra_objects or []) + self.compiler.compile(
                    sources, output_dir=self.build_temp, macros=ext.define_macros, include_dirs=ext.include_dirs,
                    extra_postargs=ext.extra_compile_args + list(options))
        super().build_extensions()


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
