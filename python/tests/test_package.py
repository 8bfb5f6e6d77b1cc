"""The package as installed, and its types as editors and mypy see them."""
import ast
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import opwalk
from conftest import PACKAGE_DIR

STUB = PACKAGE_DIR / "opwalk" / "_opwalk.pyi"


def _cache_value(build_dir: Path, name: str) -> str:
    cache = (build_dir / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:\w+=(.*)$", cache, re.M).group(1)


def test_cmake_install_puts_the_package_in_pythons_package_directory(build_dir: Path, tmp_path: Path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / _cache_value(build_dir, "OPWALK_PYTHON_INSTALL_DIR")
    installed = {path.name for path in (site / "opwalk").iterdir()}
    assert {"__init__.py", "corpus.py", "_opwalk.pyi", "py.typed", "_built_for.py"} <= installed
    assert any(name.startswith("_opwalk.") and name.endswith((".so", ".pyd")) for name in installed)
    # Imported from there alone, the build tree out of the way.
    check = ("import opwalk, opwalk.corpus; print(opwalk.__file__); "
             "print(opwalk.starts(b'\\x90\\xB8\\x01').tolist())")
    run = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, cwd=tmp_path,
                         env={"PYTHONPATH": str(site), "PATH": "/usr/bin:/bin"})
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(site / "opwalk" / "__init__.py"), "[0, 1]"]


def _stub_functions():
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_the_stubs_name_what_the_module_has():
    stubbed = set(_stub_functions()) | {"Parts", "__version__"}
    runtime = {name for name in dir(opwalk._opwalk) if not name.startswith("__")} | {"__version__"}
    assert stubbed == runtime
    parts = next(node for node in ast.parse(STUB.read_text()).body
                 if isinstance(node, ast.ClassDef) and node.name == "Parts")
    members = {node.name for node in parts.body if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}
    assert members == {name for name in dir(opwalk.Parts) if not name.startswith("_")}


@pytest.mark.parametrize("name", sorted(_stub_functions()))
def test_the_stubs_arguments_are_the_modules(name: str):
    """The parameters and defaults in the stub against the module's own
    signature line (pybind11 writes it at the head of each docstring)."""
    stub = _stub_functions()[name].args
    defaults = [None] * (len(stub.args) - len(stub.defaults)) + [ast.literal_eval(d) for d in stub.defaults]
    stubbed = [(arg.arg, default) for arg, default in zip(stub.args, defaults)]
    signature = getattr(opwalk._opwalk, name).__doc__.splitlines()[0]
    parameters = re.match(rf"{name}\((.*)\) ->", signature).group(1).split(", ")
    runtime = []
    for parameter in parameters:
        declared, _, default = parameter.partition(" = ")
        runtime.append((declared.split(":")[0], ast.literal_eval(default) if default else None))
    assert stubbed == runtime


TYPED_USE = """
import numpy as np
import opwalk
data = bytearray(b"\\x90")
starts: "np.ndarray[tuple[int], np.dtype[np.uint64]]" = opwalk.starts(data, mode=16)
length: int = opwalk.instruction_length(memoryview(data), 0) + opwalk.parts(data).prefix_count
walked: bytes = opwalk.codes(b"\\x90")
table = opwalk.table(np.frombuffer(data, dtype=np.uint8))
in_file: "np.ndarray[tuple[int], np.dtype[np.uint64]]" = opwalk.walk_file("/bin/true", mode=32)
fields: dict[str, int] = opwalk.parts(data)._asdict()
exact: "np.ndarray[tuple[int], np.dtype[np.uint64]]" = opwalk.starts(data, mode=64)
exact_16: int = opwalk.parts(data, 0, mode=16, exact=True).encoding + opwalk.Encoding.EVEX
lengths = opwalk.lengths_at_every_offset(data, 32, exact=None)
invalid: bool = opwalk.parts(data, mode=64).status == opwalk.Status.INVALID
in_64: "np.ndarray[tuple[int], np.dtype[np.uint64]]" = opwalk.walk_file("/bin/true", mode=64, exact=True)
"""


@pytest.mark.skipif(shutil.which("mypy") is None, reason="mypy is not installed (Debian: mypy)")
def test_mypy_reads_the_types(tmp_path: Path):
    (tmp_path / "use.py").write_text(TYPED_USE)
    (tmp_path / "misuse.py").write_text("import opwalk\nopwalk.starts(b'', mode=48)\nopwalk.codes('text')\n"
                                        "opwalk.table(b'', exact='yes')\n")
    env = {"MYPYPATH": str(PACKAGE_DIR), "PATH": "/usr/bin:/bin"}
    good = subprocess.run(["mypy", "--strict", "--no-incremental", "use.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert good.returncode == 0, good.stdout
    bad = subprocess.run(["mypy", "--no-incremental", "misuse.py"], cwd=tmp_path, env=env, capture_output=True,
                         text=True)
    assert all(f"misuse.py:{line}: error" in bad.stdout for line in (2, 3, 4)), bad.stdout


# ---- Which Python ------------------------------------------------------------

def _copy_of_the_package(tmp_path: Path) -> Path:
    copy = tmp_path / "site"
    shutil.copytree(PACKAGE_DIR / "opwalk", copy / "opwalk")
    return copy


def _hide_numpy(site: Path) -> str:
    return "import sys; sys.modules['numpy'] = None; import opwalk"


def _module_for_another_python(site: Path) -> str:
    module = next((site / "opwalk").glob("_opwalk.*.so"))
    module.rename(module.with_name("_opwalk.cpython-299-x86_64-linux-gnu.so"))
    return "import opwalk"


@pytest.mark.parametrize("breakage", [_hide_numpy, _module_for_another_python], ids=["no numpy", "another ABI"])
def test_a_failed_import_names_both_pythons(breakage, build_dir: Path, tmp_path: Path):
    site = _copy_of_the_package(tmp_path)
    code = breakage(site)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path,
                         env={"PYTHONPATH": str(site), "PATH": "/usr/bin:/bin"})
    built_for = _cache_value(build_dir, "Python3_EXECUTABLE")
    last = run.stderr.strip().splitlines()[-1]
    assert run.returncode == 1 and last.startswith("ImportError: opwalk cannot load its extension module"), run.stderr
    assert f"({built_for})" in last and f"({sys.executable})" in last
    assert f"Python {sys.version.split()[0]}" in last


@pytest.mark.skipif(not Path("/usr/bin/python3").exists(), reason="no /usr/bin/python3 here")
def test_configure_prefers_debians_python(tmp_path: Path):
    """Another python3 first on PATH (pyenv's, say) is passed over, and the
    configure step says which Python it took."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").write_text("#!/bin/sh\nexit 1\n")
    (bin_dir / "python3").chmod(0o755)
    source = Path(__file__).resolve().parents[2]
    run = subprocess.run(["cmake", "-S", str(source), "-B", str(tmp_path / "build"), "-DOPWALK_PYTHON=ON",
                          "-DBUILD_TESTING=OFF"], capture_output=True, text=True,
                         env={"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": str(tmp_path)})
    assert run.returncode == 0, run.stderr
    assert re.search(r"The package opwalk is built for Python 3\.\d+\.\d+: /usr/bin/python3$", run.stdout, re.M)
    assert _cache_value(tmp_path / "build", "Python3_EXECUTABLE") == "/usr/bin/python3"
