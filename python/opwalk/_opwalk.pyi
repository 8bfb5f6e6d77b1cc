"""Types of the walker's module, opwalk._opwalk, which opwalk re-exports.

`data` is any bytes-like object (bytes, bytearray, memoryview, mmap, a numpy
uint8 array), read in place. Every function holds its arguments to the same
rules: a `mode` other than 16 or 32 (bits), or a bool, raises ValueError; an
`offset` outside 0 to len(data), or a bool, raises IndexError; data whose items
are not single bytes (a float64, int32 or bool array), or that is not
contiguous, raises TypeError, as does anything that is not bytes-like.
"""
from typing import Any, Dict, Iterator, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
from _typeshed import ReadableBuffer, WriteableBuffer

BytesLike = Union[ReadableBuffer, npt.NDArray[Any]]
Mode = Literal[16, 32]

__version__: str

class Parts:
    """What an instruction is made of: offsets from its first byte; an offset
    or size of 0 means the part is missing. length 0: more bytes needed.
    Compares and hashes by value, pickles, and reads as a mapping of its
    fields: dict(p), p._asdict(), p["opcode"]."""
    _fields: Tuple[str, ...]
    def __init__(self, *, length: int = 0, prefix_count: int = 0, operand_width: int = 0,
                 address_width: int = 0, opcode: int = 0, flags: int = 0, modrm_offset: int = 0,
                 sib_offset: int = 0, field_offset: int = 0, field_size: int = 0,
                 immediate_offset: int = 0, immediate_size: int = 0) -> None: ...
    def keys(self) -> Tuple[str, ...]: ...
    def _asdict(self) -> Dict[str, int]: ...
    def __getitem__(self, name: str) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def length(self) -> int: ...
    @property
    def prefix_count(self) -> int: ...
    @property
    def operand_width(self) -> int: ...
    @property
    def address_width(self) -> int: ...
    @property
    def opcode(self) -> int: ...
    @property
    def flags(self) -> int: ...
    @property
    def modrm_offset(self) -> int: ...
    @property
    def sib_offset(self) -> int: ...
    @property
    def field_offset(self) -> int: ...
    @property
    def field_size(self) -> int: ...
    @property
    def immediate_offset(self) -> int: ...
    @property
    def immediate_size(self) -> int: ...

def instruction_length(data: BytesLike, offset: int = 0, mode: Mode = 32) -> int:
    """The length of the instruction at data[offset]; 0 when it needs more
    bytes than data holds past offset."""

def parts(data: BytesLike, offset: int = 0, mode: Mode = 32) -> Parts:
    """What the instruction at data[offset] is made of."""

def starts(data: BytesLike, mode: Mode = 32) -> npt.NDArray[np.uint64]:
    """Every instruction start, exactly as Oplist splits data."""

def codes(data: BytesLike, mode: Mode = 32) -> bytes:
    """Exactly what Opwalk writes to !codes.zzz for data: data, then the zero
    bytes its last instruction takes past the end."""

def lengths_at_every_offset(data: BytesLike, mode: Mode = 32) -> npt.NDArray[np.uint8]:
    """The length of the instruction that would begin at every offset; 0 where
    it runs past the end or is longer than 255 bytes."""

def table(data: BytesLike, mode: Mode = 32) -> npt.NDArray[np.void]:
    """One row per instruction, as starts(), in a packed structured array (no
    padding, 11 bytes a row): start (uint32), length, prefix_count (uint8),
    opcode (uint16), modrm_offset, field_size, immediate_size (uint8). start is
    uint64 for data of 4 GiB or more; length, prefix_count and modrm_offset
    widen to uint16, uint32 or uint64 when an instruction is longer than 255
    bytes. The last instruction is measured with the zero bytes it takes past
    the end."""

def parts_at_every_offset(data: BytesLike, mode: Literal[16, 32, 64] = 32,
                          exact: bool = False) -> npt.NDArray[np.void]:
    """The parts of the instruction that would begin at every offset, one
    16-byte record an offset, in a structured array that views the records
    with no copy: length, prefix_count, encoding, map, opcode, modrm_offset,
    sib_offset, field_offset, field_size, immediate_offset, immediate_size,
    operand_width, address_width, flags (uint8) and table_flags (uint16).
    length is 0 where flags has 1 (invalid), 2 (cut off by the end) or 8
    (longer than 255 bytes); 4 marks a relative branch. mode=16 or 32 reads
    the own tables; with exact=True, mode=16, 32 or 64 the processor's."""

def _file_summary(data: BytesLike, mode: Mode = 32,
                  opcodes: bool = False) -> Tuple[int, int, int, Optional[npt.NDArray[np.uint64]]]:
    """(instructions, slack, longest, opcode counts or None), for opwalk.corpus."""

def _walk_piece(buffer: WriteableBuffer, mode: Mode, final: bool, state: npt.NDArray[np.uint64],
                lengths: Optional[npt.NDArray[np.uint64]], opcodes: Optional[npt.NDArray[np.uint64]]) -> int:
    """For opwalk.corpus: walks a piece of a file, which begins with the
    instruction the piece before left pending, and adds to state
    (instructions, longest, pending prefix bytes, slack), lengths (17) and
    opcodes (512). Returns where the instruction now left pending begins."""
