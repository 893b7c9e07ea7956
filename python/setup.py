# SPDX-License-Identifier: MIT
"""Builds vintu._vintu with CMake (python/CMakeLists.txt), which links the codec library of
this source tree. Everything it needs comes from the system: CMake, a C++20 compiler and
pybind11's CMake files (Debian's pybind11-dev or python3-pybind11); nothing is fetched.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def header_version() -> str:
    """The version in the C header, the one place the project keeps it."""
    header = (HERE.parent / "codec" / "include" / "vintu" / "vintu.h").read_text()
    parts = [
        re.search(rf"^#define VINTU_VERSION_{part} +([0-9]+)$", header, re.M)
        for part in ("MAJOR", "MINOR", "PATCH")
    ]
    if not all(parts):
        raise RuntimeError("vintu.h has no VINTU_VERSION_MAJOR, _MINOR and _PATCH")
    return ".".join(match.group(1) for match in parts)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        config = "Debug" if self.debug else "Release"
        args = [
            "cmake",
            "-S", str(HERE),
            "-B", str(build_dir),
            f"-DCMAKE_BUILD_TYPE={config}",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11

            args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # pybind11-dev's files under /usr/lib/cmake are found without help
        args += os.environ.get("VINTU_CMAKE_ARGS", "").split()
        subprocess.run(args, check=True)
        jobs = os.environ.get("VINTU_BUILD_JOBS") or str(os.cpu_count() or 1)
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "vintu_extension", "-j", jobs],
            check=True,
        )
        built = build_dir / target.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=header_version(),
    ext_modules=[CMakeExtension("vintu._vintu")],
    cmdclass={"build_ext": CMakeBuild},
)
