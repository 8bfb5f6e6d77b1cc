"""The Opwalk walker from Python: splits IA-32 machine code into instructions.

Every function takes any bytes-like object of single bytes (bytes, bytearray,
memoryview, mmap, a numpy uint8 array) without copying it, and mode=32 or
mode=16 (bits), as the command line does; walk_file reads a file first.
``python3 -m opwalk.corpus`` walks a whole corpus on Dask.

The rules for arguments, the same for every function: a mode other than 16 or
32, or a bool, raises ValueError; an offset outside 0 to len(data), or a bool,
raises IndexError; data whose items are not single bytes (a float64, int32 or
bool array), or that is not contiguous, raises TypeError, as does anything that
is not bytes-like.

A mapped file (mmap) is read where it lies: should another process truncate
the file during a walk, the pages past its new end are gone, and the process
dies of SIGBUS, as any reader of the mapping would. walk_file reads the file
into memory, and is immune.
"""
import os
import sys
from typing import Literal, Union

try:
    import numpy as np
    import numpy.typing as npt

    from ._opwalk import (
        Parts,
        __version__,
        codes,
        instruction_length,
        lengths_at_every_offset,
        parts,
        parts_at_every_offset,
        starts,
        table,
    )
except ImportError as error:
    # Most often a module built for another Python, or a Python without numpy:
    # say which Python each is.
    try:
        from ._built_for import EXECUTABLE, VERSION
        built_for = f"Python {VERSION} ({EXECUTABLE})"
    except ImportError:
        built_for = "another Python"
    raise ImportError(
        f"opwalk cannot load its extension module, built for {built_for}, in Python "
        f"{sys.version.split()[0]} ({sys.executable}): {error}") from error

__all__ = [
    "Parts",
    "__version__",
    "codes",
    "instruction_length",
    "lengths_at_every_offset",
    "parts",
    "parts_at_every_offset",
    "starts",
    "table",
    "walk_file",
]


def walk_file(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
              mode: Literal[16, 32] = 32) -> "npt.NDArray[np.uint64]":
    """Every instruction start of the file at `path`, as starts() gives them
    for its bytes. The file is read into memory, not mapped: one that another
    process truncates meanwhile gives the starts of what was read, never a
    crash. OSError when it cannot be read; the mode as starts() takes it,
    checked before the file is opened."""
    starts(b"", mode)
    with open(path, "rb", buffering=0) as file:
        data = file.read()
    return starts(data, mode)
