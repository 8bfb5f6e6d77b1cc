"""The Opwalk walker from Python: splits IA-32 machine code into instructions.

Every function takes any bytes-like object (bytes, bytearray, memoryview,
mmap, a numpy uint8 array) without copying it, and mode=32 or mode=16 (bits),
as the command line does. ``python3 -m opwalk.corpus`` walks a whole corpus on
Dask.
"""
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

__all__ = [
    "Parts",
    "__version__",
    "codes",
    "instruction_length",
    "lengths_at_every_offset",
    "parts",
    "starts",
    "table",
]
