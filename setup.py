"""The Python package opwalk, built through the project's CMake with
scikit-build (see pyproject.toml): the module _opwalk for the Python that runs
this, and the package's files (python/opwalk). Only the install component
`python` goes into the wheel; the programs and the library stay out."""
import os
import re
import shutil
import subprocess
import sys

from skbuild import setup

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        return re.search(r"project\(Opwalk VERSION ([0-9.]+)", cmake_lists.read()).group(1)


def cmake_is_recent():
    """Whether the cmake on PATH is 3.20 or later."""
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    output = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.(\d+)", output)
    return found is not None and (int(found.group(1)), int(found.group(2))) >= (3, 20)


def cmake_args():
    args = ["-DOPWALK_PYTHON=ON", "-DBUILD_TESTING=OFF", f"-DPython3_EXECUTABLE={sys.executable}"]
    # pybind11 from the package index carries its CMake package; Debian's
    # python3-pybind11 leaves it to pybind11-dev, which CMake finds by itself.
    try:
        import pybind11
        cmake_dir = pybind11.get_cmake_dir()
        if os.path.exists(os.path.join(cmake_dir, "pybind11Config.cmake")):
            args.append(f"-Dpybind11_DIR={cmake_dir}")
    except ImportError:
        pass
    return args


setup(
    name="opwalk",
    version=project_version(),
    description="Split a file into IA-32 instructions: the Opwalk walker from Python",
    license="MIT",
    python_requires=">=3.8",
    packages=["opwalk"],
    package_dir={"": "python"},
    package_data={"opwalk": ["py.typed", "*.pyi"]},
    install_requires=["numpy"],
    extras_require={"corpus": ["dask", "distributed"]},
    setup_requires=[] if cmake_is_recent() else ["cmake>=3.20"],
    cmake_args=cmake_args(),
    cmake_install_dir="python",  # mirrors package_dir: the module lands beside the package files
    cmake_install_target="install-python-package",
    zip_safe=False,
)
