"""Finding a filter module by name or path.

A value with a slash is a path and is used as it is. A name is looked up
in the directories of IMAGE_FILTER_PATH (colon-separated, searched first),
then in the plug-in directory beside the C host library (lib/image-filter),
as NAME and as NAME.so.
"""

import os

from . import _library

PATH_ENV = "IMAGE_FILTER_PATH"
DEFAULT_MODULE = "brightness_contrast"


def search_directories():
    directories = [d for d in os.environ.get(PATH_ENV, "").split(":") if d]
    try:
        directories.append(os.path.join(os.path.dirname(_library.library_path()), "image-filter"))
    except _library.ModuleLoadError:
        pass
    return directories


def resolve(module=None):
    """The path of the module given by name or path (None: the default module)."""
    if module is None:
        module = DEFAULT_MODULE
    module = os.fspath(module)
    if "/" in module:
        return module
    if not module:
        raise ValueError("module: an empty name")
    names = [module] if module.endswith(".so") else [module + ".so", module]
    directories = search_directories()
    for directory in directories:
        for name in names:
            candidate = os.path.join(directory, name)
            if os.path.isfile(candidate):
                return candidate
    where = ", ".join(directories) if directories else f"nowhere ({PATH_ENV} is empty)"
    raise _library.ModuleLoadError(f"{module}: no such filter module; looked in {where}")
