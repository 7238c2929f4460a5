"""The version of the binding: that of the library it was built with, project()'s in
CMakeLists.txt. The build tree stages _build_version.py beside this file; an installed package
has it in its metadata."""

try:
    from ._build_version import VERSION as __version__
except ImportError:
    from importlib.metadata import PackageNotFoundError, version

    try:
        __version__ = version("dravretention")
    except PackageNotFoundError:  # neither staged nor installed: a copy of the sources
        __version__ = "unknown"
