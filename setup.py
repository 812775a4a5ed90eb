"""The wheel's C parts: setuptools' build_py also runs the project's CMake
build and puts the C host library, the image-files library and the modules
(with their manifests) inside the package, as an installation would lay them
out below its lib directory, with _installed.py saying where.

IMAGE_FILTER_CMAKE_BUILD_DIR chooses the CMake build directory (default
build/python/cmake, kept between builds so that a second install compiles
only what changed); CMAKE_BUILD_PARALLEL_LEVEL the jobs, as for cmake.
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ["libimage_filter_host_c.so.1", "libimage_filter_files.so.1"]
INSTALLED = '''"""Where this installation keeps the C libraries and the modules, relative
to this package's directory (a wheel: inside the package)."""

LIBRARY_DIRECTORY = "_lib"
PLUGIN_DIRECTORY = "_lib/image-filter"
'''


def cmake(*arguments):
    print("cmake", " ".join(arguments), file=sys.stderr)
    subprocess.run(["cmake", *arguments], check=True)


def build_c_parts():
    """Builds the project and installs its runtime files into a staging
    prefix; returns the prefix."""
    if shutil.which("cmake") is None:
        raise SystemExit("error: building image-filter needs cmake and a C++ compiler "
                         "(scripts/install_deps.sh --build installs them)")
    build = os.environ.get("IMAGE_FILTER_CMAKE_BUILD_DIR") or os.path.join(HERE, "build", "python", "cmake")
    staging = build + "-staging"
    generator = ["-G", "Ninja"] if shutil.which("ninja") and not os.path.exists(
        os.path.join(build, "CMakeCache.txt")) else []
    cmake("-S", HERE, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release", "-DBC_BUILD_TESTS=OFF",
          "-DBC_BUILD_BENCHMARKS=OFF", "-DCMAKE_INSTALL_LIBDIR=lib")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
    cmake("--build", build, "--parallel", jobs)
    shutil.rmtree(staging, ignore_errors=True)
    cmake("--install", build, "--prefix", staging, "--component", "runtime")
    return staging


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        staging = build_c_parts()
        package = os.path.join(self.build_lib, "image_filter")
        libraries = os.path.join(package, "_lib")
        modules = os.path.join(libraries, "image-filter")
        shutil.rmtree(libraries, ignore_errors=True)
        os.makedirs(modules)
        for name in LIBRARIES:
            shutil.copy(os.path.join(staging, "lib", name), libraries)  # the file, not the link
        for path in glob.glob(os.path.join(staging, "lib", "image-filter", "*")):
            if path.endswith((".so", ".json")):
                shutil.copy(path, modules)
        with open(os.path.join(package, "_installed.py"), "w", encoding="utf-8") as file:
            file.write(INSTALLED)


class LinuxWheel(bdist_wheel):
    # ctypes, not the Python C API: one wheel serves every Python 3 here.
    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


class WithLibraries(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithCMake, "bdist_wheel": LinuxWheel}, distclass=WithLibraries)
