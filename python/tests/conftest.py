"""What every test of the package needs: the build directory, whose python/
holds the package as built, and the programs Oplist and Opwalk beside it.

OPWALK_BUILD_DIR names the build directory (ctest sets it); OPWALK_OPLIST may
name Oplist where it is not at the top of the build directory.
"""
import os
import subprocess
import sys
from pathlib import Path
from typing import List, Tuple

import pytest

_build = os.environ.get("OPWALK_BUILD_DIR")
if not _build:
    raise pytest.UsageError("set OPWALK_BUILD_DIR to a build configured with -DOPWALK_PYTHON=ON")
BUILD_DIR = Path(_build).resolve()
PACKAGE_DIR = BUILD_DIR / "python"
OPLIST = Path(os.environ.get("OPWALK_OPLIST", BUILD_DIR / "Oplist"))
OPWALK = OPLIST.with_name("Opwalk" + OPLIST.suffix)

# The package as built, for this process and the processes it starts (the
# Dask workers among them).
sys.path.insert(0, str(PACKAGE_DIR))
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_DIR), os.environ.get("PYTHONPATH")]))


def oplist(path: Path, mode: int = 32) -> List[Tuple[int, bytes]]:
    """Oplist's listing of a file: (offset, the instruction's bytes) per line."""
    listing = subprocess.run([str(OPLIST), f"-{mode}", str(path)], check=True, capture_output=True,
                             text=True).stdout
    lines = []
    for line in listing.splitlines():
        offset, hex_bytes = line.split(":")
        lines.append((int(offset, 16), bytes.fromhex(hex_bytes)))
    return lines


@pytest.fixture(scope="session")
def build_dir() -> Path:
    return BUILD_DIR
