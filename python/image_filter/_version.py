"""The package's version, the project's own (CMakeLists.txt)."""

__version__ = "1.0.0"
