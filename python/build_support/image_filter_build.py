"""The build backend of pyproject.toml: setuptools' own, reached offline too.

pip builds a wheel in an isolated environment into which it installs the
build requirements from the package index. Where there is no index (a
machine with Debian's packages only) that step cannot succeed, yet the
environment pip runs in usually holds setuptools and wheel already (a
venv made with --system-site-packages on Debian has both). So this backend
asks for nothing when that environment has them and builds with those, and
asks pip for them otherwise.
"""

import importlib.util
import site
import sys

_NEEDED = ["setuptools>=61", "wheel"]


def _environment_has_them():
    if all(importlib.util.find_spec(name) for name in ("setuptools", "wheel")):
        return True
    # pip's isolated build hides the site directories of the environment it
    # runs in; they are put back behind what pip installed, never before.
    for directory in site.getsitepackages():
        if directory not in sys.path:
            site.addsitedir(directory)
    importlib.invalidate_caches()
    return all(importlib.util.find_spec(name) for name in ("setuptools", "wheel"))


_HAVE_THEM = _environment_has_them()


def _backend():
    from setuptools import build_meta
    return build_meta


def get_requires_for_build_wheel(config_settings=None):
    return [] if _HAVE_THEM else list(_NEEDED)


def get_requires_for_build_editable(config_settings=None):
    return get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    return [] if _HAVE_THEM else ["setuptools>=61"]


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _backend().prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _backend().build_wheel(wheel_directory, config_settings, metadata_directory)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _backend().prepare_metadata_for_build_editable(metadata_directory, config_settings)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _backend().build_editable(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    return _backend().build_sdist(sdist_directory, config_settings)
