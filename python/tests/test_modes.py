"""The five modes from Python: mode=16 and 32 with the walk's own tables or,
with exact=True, the processor's exact tables, and mode=64, always exact.
Hand cases with their starts and parts in each mode; then every function held
against the library's C interface (opwalk.h), which the module exports, on
real code and random bytes; and the bad combinations of mode and exact."""
import ctypes
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import numpy as np
import pytest

import opwalk
from opwalk import Encoding, Map, Status
from conftest import OPLIST

# (mode, exact) as the functions take them, named as in the ids below, with
# the C interface's number for each.
MODES: Dict[str, Tuple[int, Optional[bool]]] = {
    "16": (16, None),
    "32": (32, None),
    "16 exact": (16, True),
    "32 exact": (32, True),
    "64": (64, None),
}
C_MODE = {"16": 1, "32": 2, "16 exact": 3, "32 exact": 4, "64": 5}

# ---- Hand cases ---------------------------------------------------------------

# Byte strings and their split in each mode: the starts, then where the last
# instruction ends (past the data when it is completed from zero bytes).
SPLITS: List[Tuple[str, str, Dict[str, Tuple[List[int], int]]]] = [
    ("REX, MOV, an opcode 64-bit code lacks, RET", "48 8B 45 08 06 C3", {
        "16": ([0, 1, 4, 5], 6), "32": ([0, 1, 4, 5], 6), "16 exact": ([0, 1, 4, 5], 6),
        "32 exact": ([0, 1, 4, 5], 6), "64": ([0, 4, 5], 6)}),
    ("EVEX: BOUND to the own tables; its ModR/M 06 takes a 16-bit displacement in 16 bits",
     "62 F1 7C 48 10 06", {
         "16": ([0, 2, 4], 8), "32": ([0, 2, 4], 6), "16 exact": ([0], 8), "32 exact": ([0], 6),
         "64": ([0], 6)}),
    ("VEX (C4): LES to the own tables", "C4 E2 79 18 05 00 00 00 00", {
        "16": ([0, 2, 4, 7], 9), "32": ([0, 2, 4], 9), "16 exact": ([0, 5, 7], 9), "32 exact": ([0], 9),
        "64": ([0], 9)}),
    ("TEST with an immediate of the operand width", "F7 C0 01 00 00 00", {
        "16": ([0, 4], 6), "32": ([0], 6), "16 exact": ([0, 4], 6), "32 exact": ([0], 6), "64": ([0], 6)}),
    ("MOV RAX, imm64", "48 B8 88 77 66 55 44 33 22 11", {
        "16": ([0, 1, 4, 6, 7, 9], 11), "32": ([0, 1, 6, 7, 9], 11), "16 exact": ([0, 1, 4, 6, 7, 9], 11),
        "32 exact": ([0, 1, 6, 7, 9], 11), "64": ([0], 10)}),
    ("the multi-byte NOP, which the own tables split in three", "0F 1F 44 00 00", {
        "16": ([0, 2, 3], 5), "32": ([0, 2, 3], 5), "16 exact": ([0, 4], 6), "32 exact": ([0], 5),
        "64": ([0], 5)}),
    ("four opcodes that 64-bit code lacks", "06 27 60 D6", {
        "16": ([0, 1, 2, 3], 4), "32": ([0, 1, 2, 3], 4), "16 exact": ([0, 1, 2, 3], 4),
        "32 exact": ([0, 1, 2, 3], 4), "64": ([0, 1, 2, 3], 4)}),
]


@pytest.mark.parametrize("mode", list(MODES))
@pytest.mark.parametrize("what,hex_bytes,split", SPLITS, ids=[what for what, _, _ in SPLITS])
def test_each_case_splits_as_written_in_each_mode(what: str, hex_bytes: str, split, mode: str):
    data = bytes.fromhex(hex_bytes)
    expected, end = split[mode]
    starts = opwalk.starts(data, *MODES[mode])
    assert starts.tolist() == expected
    table = opwalk.table(data, *MODES[mode])
    assert table["start"].tolist() == expected
    lengths = np.diff(expected + [end]).tolist()
    assert table["length"].tolist() == lengths
    assert opwalk.codes(data, *MODES[mode]) == data + bytes(end - len(data))


# Parts in a mode: the fields named, each with its value.
PARTS: List[Tuple[str, str, str, Dict[str, int]]] = [
    ("REX.W MOV", "64", "48 89 E5", dict(
        length=3, prefix_count=0, operand_width=8, address_width=8, opcode=0x89, modrm_offset=2,
        status=Status.COMPLETE, encoding=Encoding.REX, encoding_offset=0, encoding_size=1, map=Map.ONE_BYTE)),
    ("a REX byte a later prefix voids", "64", "48 66 89 E5", dict(
        length=4, prefix_count=2, operand_width=2, encoding=Encoding.NONE, encoding_size=0, modrm_offset=3)),
    ("EVEX", "64", "62 F1 7C 48 10 06", dict(
        length=6, opcode=0x0F10, map=Map.MAP_0F, encoding=Encoding.EVEX, encoding_offset=0, encoding_size=4,
        modrm_offset=5)),
    ("VEX (C5) after a segment prefix", "32 exact", "2E C5 F9 6F 05 00 10 00 00", dict(
        length=9, prefix_count=1, encoding=Encoding.VEX2, encoding_offset=1, encoding_size=2, opcode=0x0F6F,
        map=Map.MAP_0F, modrm_offset=4, field_offset=5, field_size=4)),
    ("XOP", "64", "8F E8 78 C0 C1 02", dict(
        length=6, encoding=Encoding.XOP, encoding_size=3, map=Map.XOP_8, opcode=0x08C0, modrm_offset=4,
        immediate_offset=5, immediate_size=1)),
    ("0F 3A with 66", "32 exact", "66 0F 3A 0F C1 08", dict(
        length=6, prefix_count=1, operand_width=2, opcode=0x0F3A0F, map=Map.MAP_0F3A, modrm_offset=4,
        immediate_offset=5, immediate_size=1)),
    ("3DNow!, its opcode last", "32 exact", "0F 0F C1 B4", dict(
        length=4, opcode=0x0F0FB4, map=Map.MAP_0F0F, modrm_offset=2, immediate_size=0)),
    ("CALL rel32 whatever 66", "64", "66 E8 01 02 03 04", dict(
        length=6, relative=True, field_offset=2, field_size=4)),
    ("Jcc rel8 in the own tables", "32", "74 05", dict(
        length=2, relative=True, field_offset=1, field_size=1, map=Map.ONE_BYTE, encoding=Encoding.NONE)),
    ("Jcc rel16/32 in the own tables", "16", "0F 84 01 02", dict(
        length=4, relative=True, opcode=0x0F84, map=Map.MAP_0F)),
    ("a memory offset is no branch", "64", "67 A1 11 22 33 44", dict(
        length=6, address_width=4, field_size=4, relative=False)),
    ("invalid", "64", "06", dict(length=0, status=Status.INVALID, opcode=0)),
    ("cut short", "64", "48 B8 11 22", dict(length=0, status=Status.NEEDS_MORE_BYTES)),
    ("cut short in the own tables", "32", "66 B8 34", dict(length=0, status=Status.NEEDS_MORE_BYTES)),
]


@pytest.mark.parametrize("what,mode,hex_bytes,fields", PARTS, ids=[what for what, _, _, _ in PARTS])
def test_each_case_has_its_parts(what: str, mode: str, hex_bytes: str, fields: Dict[str, int]):
    data = bytes.fromhex(hex_bytes)
    parts = opwalk.parts(data, 0, *MODES[mode])
    assert {name: parts[name] for name in fields} == fields
    assert opwalk.instruction_length(data, 0, *MODES[mode]) == parts.length
    assert eval(repr(parts), {"Parts": opwalk.Parts}) == parts


def test_exact_none_and_true_are_one_walk_in_64_bits_and_exact_false_the_own_tables():
    data = bytes.fromhex("48 8B 45 08 06 C3 62 F1 7C 48 10 06")
    assert opwalk.starts(data, 64).tolist() == opwalk.starts(data, 64, exact=True).tolist() == [0, 4, 5, 6]
    for mode in (16, 32):
        assert opwalk.starts(data, mode).tolist() == opwalk.starts(data, mode, exact=False).tolist()
        assert opwalk.starts(data, mode, np.bool_(True)).tolist() == opwalk.starts(data, mode, True).tolist()


# ---- table() in the exact tables ----------------------------------------------

EXACT_FIELDS = ["start", "length", "prefix_count", "opcode", "modrm_offset", "field_size", "immediate_size",
                "invalid", "encoding", "encoding_offset", "encoding_size", "map", "relative"]


@pytest.mark.parametrize("mode", ["16 exact", "32 exact", "64"])
def test_the_exact_table_is_packed_and_its_rows_are_the_parts_at_each_start(mode: str):
    data = OPLIST.read_bytes()[:30000] + bytes.fromhex("06 62 F1")  # an invalid byte, EVEX cut short
    table = opwalk.table(data, *MODES[mode])
    assert list(table.dtype.names) == EXACT_FIELDS
    types = [table.dtype[name] for name in EXACT_FIELDS]
    assert types == [np.dtype(t) for t in ("u4", "u1", "u1", "u4", "u1", "u1", "u1", "?", "u1", "u1", "u1", "u1",
                                           "?")]
    assert table.dtype.itemsize == 19  # no padding
    assert table["start"].tolist() == opwalk.starts(data, *MODES[mode]).tolist()
    for row in table:
        start = int(row["start"])
        parts = opwalk.parts(data, start, *MODES[mode])
        if parts.status == Status.NEEDS_MORE_BYTES:
            # It runs past the end: the walk completes it from zeros, and
            # then finds it whole, or invalid (62 F1 00 00 is, and its F1 is
            # the last row).
            parts = opwalk.parts(data[start:] + bytes(32), 0, *MODES[mode])
        if parts.status == Status.INVALID:
            assert (row["length"], row["invalid"], row["opcode"], row["encoding"]) == (1, True, 0, 0)
            continue
        assert parts.status == Status.COMPLETE
        assert tuple(row[name] for name in EXACT_FIELDS[1:]) == (
            parts.length, parts.prefix_count, parts.opcode, parts.modrm_offset, parts.field_size,
            parts.immediate_size, False, parts.encoding, parts.encoding_offset, parts.encoding_size, parts.map,
            parts.relative)
    assert table["invalid"].any() and table["relative"].any()
    assert table["start"][-2:].tolist() == [len(data) - 2, len(data) - 1]


# ---- Against the C interface --------------------------------------------------

class CParts(ctypes.Structure):
    _fields_ = [("length", ctypes.c_size_t), ("prefix_count", ctypes.c_size_t), ("operand_width", ctypes.c_int),
                ("address_width", ctypes.c_int), ("opcode", ctypes.c_uint), ("flags", ctypes.c_uint16),
                ("modrm_offset", ctypes.c_size_t), ("sib_offset", ctypes.c_size_t),
                ("field_offset", ctypes.c_size_t), ("field_size", ctypes.c_size_t),
                ("immediate_offset", ctypes.c_size_t), ("immediate_size", ctypes.c_size_t)]


class CDecodedParts(ctypes.Structure):
    _fields_ = [("parts", CParts), ("status", ctypes.c_int), ("encoding", ctypes.c_int),
                ("encoding_offset", ctypes.c_size_t), ("encoding_size", ctypes.c_size_t), ("map", ctypes.c_int),
                ("relative", ctypes.c_int)]


STARTS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_uint64), ctypes.c_size_t, ctypes.c_void_p)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t, ctypes.c_void_p)


@pytest.fixture(scope="module")
def c_api():
    """The walker's C functions, which the module holds and exports."""
    library = ctypes.CDLL(opwalk._opwalk.__file__)
    if not hasattr(library, "opwalk_instruction_starts_mode"):
        pytest.skip("the module does not export the walker's C functions here")
    library.opwalk_instruction_starts_mode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, STARTS_FN,
                                                       ctypes.c_void_p]
    library.opwalk_walk_mode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, WRITE_FN, ctypes.c_void_p]
    library.opwalk_lengths_at_every_offset_mode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                                            ctypes.c_void_p]
    library.opwalk_parts_mode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                          ctypes.POINTER(CDecodedParts)]
    library.opwalk_parts_mode.restype = ctypes.c_size_t
    library.opwalk_instruction_length_mode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
    library.opwalk_instruction_length_mode.restype = ctypes.c_size_t
    return library


def _c_starts(c_api, data: bytes, mode: int) -> List[int]:
    starts: List[int] = []

    def take(block, count, _):
        starts.extend(np.ctypeslib.as_array(block, (count,)).tolist())
        return 1

    assert c_api.opwalk_instruction_starts_mode(data, len(data), mode, STARTS_FN(take), None) == 1
    return starts


def _c_codes(c_api, data: bytes, mode: int) -> bytes:
    written: List[bytes] = []

    def write(span, count, _):
        written.append(ctypes.string_at(span, count))
        return 1

    assert c_api.opwalk_walk_mode(data + bytes(32), len(data), mode, WRITE_FN(write), None) == 1
    return b"".join(written)


def _c_parts(c_api, data: bytes, mode: int) -> Dict[str, object]:
    out = CDecodedParts()
    c_api.opwalk_parts_mode(data, len(data), mode, ctypes.byref(out))
    fields: Dict[str, object] = {name: getattr(out.parts, name) for name, _ in CParts._fields_}
    fields.update({name: getattr(out, name) for name, _ in CDecodedParts._fields_[1:]})
    fields["relative"] = bool(fields["relative"])
    return fields


def _random(size: int, seed: int) -> bytes:
    return np.random.default_rng(seed).integers(0, 256, size, dtype=np.uint8).tobytes()


C_INPUTS = {
    "real code (Oplist itself)": lambda: OPLIST.read_bytes()[:200_000],
    "random": lambda: _random(70_000, 7),
    "cases": lambda: b"".join(bytes.fromhex(hex_bytes) for _, hex_bytes, _ in SPLITS) * 50,
}


@pytest.mark.parametrize("mode", list(MODES))
@pytest.mark.parametrize("name", list(C_INPUTS))
def test_starts_codes_and_lengths_are_the_c_interfaces(c_api, name: str, mode: str):
    data = C_INPUTS[name]()
    assert opwalk.starts(data, *MODES[mode]).tolist() == _c_starts(c_api, data, C_MODE[mode])
    assert opwalk.codes(data, *MODES[mode]) == _c_codes(c_api, data, C_MODE[mode])
    lengths = np.empty(len(data), np.uint8)
    assert c_api.opwalk_lengths_at_every_offset_mode(data, len(data), C_MODE[mode], lengths.ctypes.data) == 1
    assert np.array_equal(opwalk.lengths_at_every_offset(data, *MODES[mode]), lengths)


@pytest.mark.parametrize("mode", list(MODES))
def test_parts_and_lengths_at_every_offset_are_the_c_interfaces(c_api, mode: str):
    data = OPLIST.read_bytes()[4096:6096] + _random(2000, 8)
    for offset in range(len(data)):
        parts = opwalk.parts(data, offset, *MODES[mode])
        assert parts._asdict() == _c_parts(c_api, data[offset:], C_MODE[mode]), offset
        assert opwalk.instruction_length(data, offset, *MODES[mode]) == \
            c_api.opwalk_instruction_length_mode(data[offset:], len(data) - offset, C_MODE[mode])


# ---- walk_file, and the combinations refused ------------------------------------

@pytest.mark.parametrize("mode", list(MODES))
def test_walk_file_in_every_mode(mode: str, tmp_path: Path):
    path = tmp_path / "code"
    path.write_bytes(OPLIST.read_bytes()[:50_000])
    assert opwalk.walk_file(path, *MODES[mode]).tolist() == opwalk.starts(path.read_bytes(), *MODES[mode]).tolist()


def test_exact_false_in_64_bits_is_refused_by_every_function_and_says_why(tmp_path: Path):
    calls = [
        lambda: opwalk.starts(b"\x90", 64, False),
        lambda: opwalk.codes(b"\x90", mode=64, exact=False),
        lambda: opwalk.table(b"\x90", 64, exact=False),
        lambda: opwalk.lengths_at_every_offset(b"\x90", 64, False),
        lambda: opwalk.parts(b"\x90", 0, 64, False),
        lambda: opwalk.instruction_length(b"\x90", 0, 64, False),
        lambda: opwalk.walk_file(tmp_path / "missing", 64, False),  # before the file is opened
    ]
    for call in calls:
        with pytest.raises(ValueError, match="exact tables only"):
            call()


def test_the_own_tables_keep_their_table():
    """The own tables' rows are as they were, 11 bytes, whatever exact's default."""
    table = opwalk.table(b"\x90\x66\xB8\x34\x12", 32, exact=False)
    assert table.dtype.itemsize == 11 and "invalid" not in table.dtype.names
    assert table.tobytes() == opwalk.table(b"\x90\x66\xB8\x34\x12").tobytes()


def test_a_parts_pickled_before_the_modes_loads():
    """Its state held the 12 fields of InstructionParts: the rest are the own
    tables' answers for them."""
    test = bytes.fromhex("66 F7 84 24 10 00 00 00 34 12")
    old = opwalk.Parts.__new__(opwalk.Parts)
    old.__setstate__((10, 1, 2, 4, 0xF7, 0x26, 2, 3, 4, 4, 8, 2))
    assert old == opwalk.parts(test)
    cut = opwalk.Parts.__new__(opwalk.Parts)
    cut.__setstate__((0,) * 12)
    assert cut == opwalk.parts(test[:9]) and cut.status == Status.NEEDS_MORE_BYTES
    branch = opwalk.Parts.__new__(opwalk.Parts)
    branch.__setstate__((6, 0, 4, 4, 0x0F84, 0x0A04, 0, 0, 2, 4, 0, 0))
    assert branch == opwalk.parts(bytes.fromhex("0F 84 01 02 03 04")) and branch.relative
    with pytest.raises(RuntimeError):
        opwalk.Parts.__new__(opwalk.Parts).__setstate__((0,) * 13)
