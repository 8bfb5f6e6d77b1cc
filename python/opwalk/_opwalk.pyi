"""Types of the walker's module, opwalk._opwalk, which opwalk re-exports.

`data` is any bytes-like object (bytes, bytearray, memoryview, mmap, a numpy
uint8 array), read in place. Every function holds its arguments to the same
rules: a `mode` other than 16, 32 or 64 (bits), or a bool, raises ValueError;
`exact` other than True, False or None raises TypeError, and exact=False with
mode 64 ValueError (64-bit code has only the exact tables); an `offset`
outside 0 to len(data), or a bool, raises IndexError; data whose items are not
single bytes (a float64, int32 or bool array), or that is not contiguous,
raises TypeError, as does anything that is not bytes-like.

exact=True picks the processor's exact tables in 16 and 32 bits; None, the
default, the walk's own tables there, and the exact ones in 64 bits.
"""
from typing import Any, Dict, Iterator, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
from _typeshed import ReadableBuffer, WriteableBuffer

BytesLike = Union[ReadableBuffer, npt.NDArray[Any]]
Mode = Literal[16, 32, 64]

__version__: str

class Parts:
    """What an instruction is made of: offsets from its first byte; an offset
    or size of 0 means the part is missing. length 0: more bytes needed, or
    invalid (the exact tables), as status says. Compares and hashes by value,
    pickles, and reads as a mapping of its fields: dict(p), p._asdict(),
    p["opcode"]."""
    _fields: Tuple[str, ...]
    def __init__(self, *, length: int = 0, prefix_count: int = 0, operand_width: int = 0,
                 address_width: int = 0, opcode: int = 0, flags: int = 0, modrm_offset: int = 0,
                 sib_offset: int = 0, field_offset: int = 0, field_size: int = 0,
                 immediate_offset: int = 0, immediate_size: int = 0, status: int = 0, encoding: int = 0,
                 encoding_offset: int = 0, encoding_size: int = 0, map: int = 0,
                 relative: bool = False) -> None: ...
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
    @property
    def status(self) -> int:
        """opwalk.Status: 0 complete, 1 needs more bytes, 2 invalid."""
    @property
    def encoding(self) -> int:
        """opwalk.Encoding: 0 none, 1 REX, 2 VEX (C5), 3 VEX (C4), 4 EVEX, 5 XOP."""
    @property
    def encoding_offset(self) -> int: ...
    @property
    def encoding_size(self) -> int: ...
    @property
    def map(self) -> int:
        """opwalk.Map: the opcode map the opcode byte is read in."""
    @property
    def relative(self) -> bool:
        """The field is a branch displacement, relative to the next instruction."""

def instruction_length(data: BytesLike, offset: int = 0, mode: Mode = 32, exact: Optional[bool] = None) -> int:
    """The length of the instruction at data[offset]; 0 when it needs more
    bytes than data holds past offset, or (the exact tables) is invalid."""

def parts(data: BytesLike, offset: int = 0, mode: Mode = 32, exact: Optional[bool] = None) -> Parts:
    """What the instruction at data[offset] is made of."""

def starts(data: BytesLike, mode: Mode = 32, exact: Optional[bool] = None) -> npt.NDArray[np.uint64]:
    """Every instruction start, exactly as Oplist splits data; in the exact
    tables an invalid byte is an instruction of its own."""

def codes(data: BytesLike, mode: Mode = 32, exact: Optional[bool] = None) -> bytes:
    """Exactly what Opwalk writes to !codes.zzz for data: data, then the zero
    bytes its last instruction takes past the end."""

def lengths_at_every_offset(data: BytesLike, mode: Mode = 32,
                            exact: Optional[bool] = None) -> npt.NDArray[np.uint8]:
    """The length of the instruction that would begin at every offset; 0 where
    it runs past the end, is invalid (the exact tables) or is longer than 255
    bytes."""

def table(data: BytesLike, mode: Mode = 32, exact: Optional[bool] = None) -> npt.NDArray[np.void]:
    """One row per instruction, as starts(), in a packed structured array (no
    padding, 11 bytes a row): start (uint32), length, prefix_count (uint8),
    opcode (uint16), modrm_offset, field_size, immediate_size (uint8). start is
    uint64 for data of 4 GiB or more; length, prefix_count and modrm_offset
    widen to uint16, uint32 or uint64 when an instruction is longer than 255
    bytes. The last instruction is measured with the zero bytes it takes past
    the end. In the exact tables opcode is uint32, and the rows (19 bytes) go
    on with invalid (bool), encoding, encoding_offset, encoding_size, map
    (uint8) and relative (bool)."""

def parts_at_every_offset(data: BytesLike, mode: Mode = 32,
                          exact: Optional[bool] = None) -> npt.NDArray[np.void]:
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
                lengths: Optional[npt.NDArray[np.uint64]], opcodes: Optional[npt.NDArray[np.uint64]],
                exact: Optional[bool] = None) -> int:
    """For opwalk.corpus: walks a piece of a file, which begins with the
    instruction the piece before left pending, and adds to state
    (instructions, longest, pending prefix bytes, slack, invalid bytes),
    lengths (17) and opcodes (2560: 256 a map). Returns where the instruction
    now left pending begins."""
