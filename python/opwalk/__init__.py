"""The Opwalk walker from Python: splits x86 machine code into instructions.

Every function takes any bytes-like object of single bytes (bytes, bytearray,
memoryview, mmap, a numpy uint8 array) without copying it, and mode=32,
mode=16 or mode=64 (bits), as the command line does; walk_file reads a file
first. ``python3 -m opwalk.corpus`` walks a whole corpus on Dask.

The modes: in 16 and 32 bits the walk follows its own two opcode tables, as
Opwalk does, unless exact=True picks the processor's exact tables, which know
64-bit code, the three-byte maps, VEX, EVEX and XOP, and find an encoding
invalid (each function's result says what it does with one; the walk steps
over an invalid byte alone). mode=64 is always exact: the own tables have no
64-bit code, and exact=False with it raises ValueError. exact=None, the
default, is the own tables in 16 and 32 bits and the exact ones in 64.

The rules for arguments, the same for every function: a mode other than 16,
32 or 64, or a bool, raises ValueError; exact other than True, False or None
(a numpy bool is one) raises TypeError; an offset outside 0 to len(data), or
a bool, raises IndexError; data whose items are not single bytes (a float64,
int32 or bool array), or that is not contiguous, raises TypeError, as does
anything that is not bytes-like.

A mapped file (mmap) is read where it lies: should another process truncate
the file during a walk, the pages past its new end are gone, and the process
dies of SIGBUS, as any reader of the mapping would. walk_file reads the file
into memory, and is immune.
"""
import enum
import os
import sys
from typing import Literal, Optional, Union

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
    "Encoding",
    "Map",
    "Parts",
    "Status",
    "__version__",
    "codes",
    "instruction_length",
    "lengths_at_every_offset",
    "parts",
    "starts",
    "table",
    "walk_file",
]


class Status(enum.IntEnum):
    """Parts.status: what the decoding found at a place."""
    COMPLETE = 0          # an instruction of Parts.length bytes
    NEEDS_MORE_BYTES = 1  # it runs past the end of the data
    INVALID = 2           # no instruction of the mode begins so (the exact tables only)


class Encoding(enum.IntEnum):
    """Parts.encoding and table()'s encoding: the prefix that carries an
    instruction's extended fields (the exact tables only)."""
    NONE = 0
    REX = 1   # 40-4F directly before the opcode, in 64-bit code: 1 byte
    VEX2 = 2  # C5 and 1 byte
    VEX3 = 3  # C4 and 2 bytes
    EVEX = 4  # 62 and 3 bytes
    XOP = 5   # 8F and 2 bytes


class Map(enum.IntEnum):
    """Parts.map and table()'s map: the opcode map the opcode byte is read in,
    numbered as VEX, EVEX and XOP number them."""
    ONE_BYTE = 0
    MAP_0F = 1
    MAP_0F38 = 2
    MAP_0F3A = 3
    MAP_5 = 5  # EVEX only
    MAP_6 = 6  # EVEX only
    XOP_8 = 8
    XOP_9 = 9
    XOP_A = 10
    MAP_0F0F = 15  # 3DNow!: the opcode byte comes after the operands


def walk_file(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
              mode: Literal[16, 32, 64] = 32, exact: Optional[bool] = None) -> "npt.NDArray[np.uint64]":
    """Every instruction start of the file at `path`, as starts() gives them
    for its bytes. The file is read into memory, not mapped: one that another
    process truncates meanwhile gives the starts of what was read, never a
    crash. OSError when it cannot be read; the mode and exact as starts()
    takes them, checked before the file is opened."""
    starts(b"", mode, exact)
    with open(path, "rb", buffering=0) as file:
        data = file.read()
    return starts(data, mode, exact)
