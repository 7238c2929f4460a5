"""The native module of the Python binding (see pyproject.toml); the version is project()'s in
CMakeLists.txt, the one place that holds it."""

import pathlib
import re

from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
version = re.search(r"^project\(dravretention VERSION ([0-9.]+)",
                    (here / "CMakeLists.txt").read_text(encoding="utf-8"), re.M).group(1)
(here / "build" / "python-setuptools").mkdir(parents=True, exist_ok=True)  # setup.cfg's egg_base
setup(version=version, cffi_modules=["python/ffi_build.py:ffibuilder"])
