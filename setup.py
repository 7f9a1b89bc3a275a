"""Builds the acctoken package's extension with the project's own CMake
build, for the interpreter that runs pip, and puts it beside the rest of
the package (python/acctoken). The version is the project's; the home
domain is ACCTOKEN_HOME_DOMAIN's, or CMake's default."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(here, "CMakeLists.txt"), encoding="utf-8") as lists:
        return re.search(r"\bVERSION (\d+\.\d+\.\d+)", lists.read()).group(1)


class CMakeExtension(build_ext):
    def build_extension(self, extension):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", here, "-B", build, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DACCTOKEN_PYTHON=ON",
                     "-DACCTOKEN_BUILD_TESTS=OFF", "-DACCTOKEN_BUILD_BENCH=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if os.environ.get("ACCTOKEN_HOME_DOMAIN"):
            configure.append(f"-DACCTOKEN_HOME_DOMAIN={os.environ['ACCTOKEN_HOME_DOMAIN']}")
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "acctoken_python"], check=True)
        built = os.path.join(build, "python", "acctoken",
                             os.path.basename(self.get_ext_filename(extension.name)))
        target = self.get_ext_fullpath(extension.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=version(),
    packages=["acctoken"],
    package_dir={"": "python"},
    package_data={"acctoken": ["py.typed", "_acctoken.pyi"]},
    ext_modules=[Extension("acctoken._acctoken", sources=[])],
    cmdclass={"build_ext": CMakeExtension},
)
