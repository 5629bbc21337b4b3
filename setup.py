"""The wheel of the Python package vesk (pyproject.toml says how to install it).

CMake builds the package in its build folder, python/vesk: the module made
from python/vesk.py.in, py.typed and the library beside them, which that
module loads by its own path. The wheel carries that folder as it is, so
there is one way of making the package, the tests' and the wheel's. The
library makes the wheel one of this platform, for any Python 3 (the module
is pure Python over ctypes)."""

import os
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    return subprocess.run([os.path.join(HERE, "scripts", "project-version.sh")], check=True, capture_output=True,
                          text=True).stdout.strip()


class BuildWithCMake(build_py):
    def run(self):
        build = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp), "cmake")
        subprocess.run(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVESK_TESTS=OFF"],
                       check=True)
        # CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs; else every processor.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", build, "--target", "vesk_python", "--parallel", jobs], check=True)
        target = os.path.join(self.build_lib, "vesk")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(build, "python", "vesk"), target)


class PlatformWheel(bdist_wheel):
    # Of this platform (has_ext_modules makes it so), for any Python 3.
    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


class WithLibrary(Distribution):
    """A distribution that carries a compiled library, installed as such,
    and a package that build_py makes (it declares none it finds)."""

    def has_ext_modules(self):
        return True

    def has_pure_modules(self):
        return True


setup(version=project_version(), distclass=WithLibrary,
      cmdclass={"build_py": BuildWithCMake, "bdist_wheel": PlatformWheel},
      # Beside the CMake build folders (/build*/), not in the one named build.
      options={"build": {"build_base": "build-python"}}, packages=[], zip_safe=False)
