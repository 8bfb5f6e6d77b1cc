"""The module against Oplist and Opwalk, and against its own one-instruction
functions (the C++ library's InstructionLength and PartsOf), in both modes."""
import mmap
import os
import pickle
import signal
import subprocess
import sys
from pathlib import Path
from typing import Dict

import numpy as np
import pytest

import opwalk
from conftest import OPLIST, OPWALK, oplist

MODES = (32, 16)


def _random(size: int, seed: int) -> bytes:
    return np.random.default_rng(seed).integers(0, 256, size, dtype=np.uint8).tobytes()


def _prefix_heavy(size: int, seed: int) -> bytes:
    """One byte in two a prefix, the rest random."""
    rng = np.random.default_rng(seed)
    data = rng.integers(0, 256, size, dtype=np.uint8)
    prefixes = np.frombuffer(bytes.fromhex("666766F3F22E3E2664F0"), dtype=np.uint8)
    heads = rng.random(size) < 0.5
    data[heads] = rng.choice(prefixes, int(heads.sum()))
    return data.tobytes()


INPUTS: Dict[str, bytes] = {
    "real code (Oplist itself)": OPLIST.read_bytes(),
    "random, 96 KiB": _random(96 << 10, 1),
    "half prefixes": _prefix_heavy(40 << 10, 2),
    "a run of 300 prefixes inside": _random(5000, 3) + b"\x66" * 150 + b"\x67" * 150 + _random(5000, 4),
    "ends in a run of 300 prefixes": _random(3000, 5) + b"\x67" * 300,
    "ends inside an instruction": b"\x90\xB8\x01",
    "a lone escape byte": b"\x0F",
    "empty": b"",
}


@pytest.fixture(scope="module", params=list(INPUTS))
def sample(request, tmp_path_factory) -> Path:
    """Each input as a file, for Oplist and Opwalk."""
    path = tmp_path_factory.mktemp("inputs") / "input.bin"
    path.write_bytes(INPUTS[request.param])
    return path


@pytest.mark.parametrize("mode", MODES)
def test_starts_codes_and_table_agree_with_oplist(sample: Path, mode: int):
    data = sample.read_bytes()
    listing = oplist(sample, mode)
    starts = opwalk.starts(data, mode=mode)
    assert starts.dtype == np.uint64
    assert starts.tolist() == [offset for offset, _ in listing]
    assert opwalk.codes(data, mode=mode) == b"".join(instruction for _, instruction in listing)
    table = opwalk.table(data, mode=mode)
    assert table["start"].tolist() == starts.tolist()
    assert table["length"].tolist() == [len(instruction) for _, instruction in listing]


def _chain_of_lengths(data: bytes, mode: int):
    """The walk's split, one instruction_length at a time; the last instruction
    measured with the zero slack behind it."""
    starts, at = [], 0
    while at < len(data):
        starts.append(at)
        at += opwalk.instruction_length(data, at, mode) or opwalk.instruction_length(data[at:] + bytes(32), 0, mode)
    return starts


@pytest.mark.parametrize("seed", range(12))
def test_starts_are_the_chain_of_lengths_whatever_the_mix(seed: int):
    """Random stretches, zeros and prefix runs of up to 600 bytes, cut at any
    size: the lanes that starts() chases meet prefix runs, zeros and stretch
    ends at every place."""
    rng = np.random.default_rng(100 + seed)
    pieces, size_wanted = [], int(rng.integers(1, 80_000))
    while sum(map(len, pieces)) < size_wanted:
        kind = rng.integers(3)
        size = int(rng.integers(1, 600))
        pieces.append(_random(size, int(rng.integers(1 << 30))) if kind == 0 else
                      bytes(size) if kind == 1 else bytes(rng.choice([0x66, 0x67, 0xF3, 0x2E], size).astype(np.uint8)))
    data = b"".join(pieces)
    for mode in MODES:
        assert opwalk.starts(data, mode).tolist() == _chain_of_lengths(data, mode)


def test_a_result_is_never_written_again_once_freed_and_reused():
    """starts() fills again the block of a large result that was freed: the
    results held meanwhile keep their values."""
    one, other = _random(3 << 20, 11), _prefix_heavy(3 << 20, 12)
    first = opwalk.starts(one)
    expected_one = first.copy()
    second = opwalk.starts(other)
    expected_other = second.copy()
    del first
    third = opwalk.starts(other)  # in the block of the first
    fourth = opwalk.starts(one[: 1 << 20])
    del third
    fifth = opwalk.starts(one)
    assert np.array_equal(second, expected_other)
    assert np.array_equal(fourth, expected_one[expected_one < (1 << 20)])
    assert np.array_equal(fifth, expected_one)


def _runs_of_prefixes(run: int, size: int) -> bytes:
    """Instructions of `run` 66 prefixes and a NOP, to `size` bytes."""
    unit = b"\x66" * run + b"\x90"
    return (unit * (size // len(unit) + 1))[:size]


def _dot_leaders(size: int) -> bytes:
    """A table of contents whose lines are led by 300 dots ('.' is the prefix 2E)."""
    lines = (f"Section {n} " + "." * 300 + f" {7 * n}\n" for n in range(1, size))
    text = b""
    for line in lines:
        if len(text) >= size:
            break
        text += line.encode()
    return text[:size]


LONG_INSTRUCTIONS: Dict[str, bytes] = {
    "runs of 254 prefixes": _runs_of_prefixes(254, 60_000),
    "runs of 255 prefixes": _runs_of_prefixes(255, 60_000),
    "runs of 256 prefixes": _runs_of_prefixes(256, 60_000),
    "runs of 1000 prefixes": _runs_of_prefixes(1000, 60_000),
    "300-dot leader lines": _dot_leaders(60_000),
    "an odd run of 66 to the end": _random(5000, 6) + b"\x66" * 40_001,
}


@pytest.mark.parametrize("name", list(LONG_INSTRUCTIONS))
@pytest.mark.parametrize("mode", MODES)
def test_instructions_longer_than_255_bytes_split_as_the_chain_of_lengths(name: str, mode: int):
    """lengths_at_every_offset() lists 0 for an instruction of more than 255
    bytes: starts(), table() and the corpus walk's summary measure it where they
    meet it, and split the data as the chain of lengths does."""
    data = LONG_INSTRUCTIONS[name]
    chain = _chain_of_lengths(data, mode)
    last = opwalk.parts(data[chain[-1]:] + bytes(32), 0, mode)
    end = chain[-1] + last.length
    lengths = [after - start for start, after in zip(chain, chain[1:] + [end])]
    assert max(lengths) >= 255
    assert opwalk.starts(data, mode).tolist() == chain
    table = opwalk.table(data, mode)
    assert table["start"].tolist() == chain
    assert table["length"].tolist() == lengths
    assert int(table["prefix_count"][-1]) == last.prefix_count
    instructions, slack, longest, _ = opwalk._opwalk._file_summary(data, mode)
    assert (instructions, slack, longest) == (len(chain), end - len(data), max(lengths))


@pytest.mark.skipif(sys.platform != "linux", reason="the address space is limited here with Linux's RLIMIT_AS")
def test_a_run_of_prefixes_takes_no_memory_in_proportion_to_its_length():
    """256 MiB of 66, a single instruction, with an address space of 64 MiB
    beyond the data: starts(), table() and the corpus walk's summary reserve no
    room for a start per byte or two, and copy no part of the run."""
    script = (
        "import resource, numpy, opwalk\n"
        "data = b'\\x66' * (256 << 20)\n"
        "with open('/proc/self/status') as status:\n"
        "    size = next(int(line.split()[1]) for line in status if line.startswith('VmSize:')) * 1024\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.RLIM_INFINITY))\n"
        "print(opwalk.starts(data).tolist(), opwalk.table(data)['length'].tolist(),\n"
        "      opwalk._opwalk._file_summary(data)[:3])\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False,
                         env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
    assert run.returncode == 0, run.stderr
    run_length = 256 << 20
    assert run.stdout.strip() == f"[0] [{run_length + 2}] (1, 2, {run_length + 2})"


@pytest.mark.parametrize("name", ["real code (Oplist itself)", "ends inside an instruction"])
@pytest.mark.parametrize("mode", MODES)
def test_codes_is_what_opwalk_writes(name: str, mode: int, tmp_path: Path):
    data = INPUTS[name]
    (tmp_path / "input").write_bytes(data)
    subprocess.run([str(OPWALK), f"-{mode}", "input"], cwd=tmp_path, check=True, capture_output=True)
    assert opwalk.codes(data, mode) == (tmp_path / "!codes.zzz").read_bytes()


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", ["random, 96 KiB", "half prefixes", "a run of 300 prefixes inside",
                                  "ends in a run of 300 prefixes"])
def test_lengths_at_every_offset_are_instruction_lengths(name: str, mode: int):
    data = INPUTS[name][:12000]
    lengths = opwalk.lengths_at_every_offset(data, mode)
    assert lengths.dtype == np.uint8 and len(lengths) == len(data)
    expected = [opwalk.instruction_length(data, offset, mode) for offset in range(len(data))]
    assert lengths.tolist() == [length if length <= 255 else 0 for length in expected]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", ["real code (Oplist itself)", "half prefixes", "ends in a run of 300 prefixes"])
def test_table_rows_are_the_parts_at_each_start(name: str, mode: int):
    data = INPUTS[name][:20000]
    table = opwalk.table(data, mode)
    for row in table[:-1]:
        parts = opwalk.parts(data, int(row["start"]), mode)
        assert (row["length"], row["prefix_count"], row["opcode"], row["modrm_offset"], row["field_size"],
                row["immediate_size"]) == (parts.length, parts.prefix_count, parts.opcode, parts.modrm_offset,
                                           parts.field_size, parts.immediate_size)
    # The last instruction is completed from the zero slack, as the walk does.
    last = table[-1]
    assert last["length"] == opwalk.parts(data[last["start"]:] + bytes(32), 0, mode).length


# ---- table(): packed rows, the narrowest types ------------------------------

TABLE_FIELDS = ["start", "length", "prefix_count", "opcode", "modrm_offset", "field_size", "immediate_size"]


@pytest.mark.parametrize("data,parts_type", [
    (INPUTS["real code (Oplist itself)"], np.uint8),
    (INPUTS["empty"], np.uint8),
    (b"\x90" * 10 + b"\x66" * 300 + b"\x90", np.uint16),  # one instruction of 301 bytes
    (b"\x90" + b"\x67" * 70_000 + b"\x90" * 5, np.uint32),  # and of 70,001
    (b"\x66" * 1000, np.uint16),  # the last, past the end
], ids=["real code", "empty", "300 prefixes", "70,000 prefixes", "ends in 1,000 prefixes"])
def test_table_is_packed_in_the_narrowest_types(data: bytes, parts_type):
    table = opwalk.table(data)
    types = {name: table.dtype[name] for name in TABLE_FIELDS}
    assert list(table.dtype.names) == TABLE_FIELDS
    assert types == {"start": np.uint32, "length": parts_type, "prefix_count": parts_type, "opcode": np.uint16,
                     "modrm_offset": parts_type, "field_size": np.uint8, "immediate_size": np.uint8}
    assert table.dtype.itemsize == sum(t.itemsize for t in types.values())  # no padding
    for mode in MODES:  # the values whole, whatever their type
        table = opwalk.table(data, mode)
        assert table["start"].tolist() == opwalk.starts(data, mode).tolist()
        widest = opwalk.parts(data[table["start"][-1]:] + bytes(32), 0, mode) if len(data) else None
        if widest is not None:
            assert table["length"][-1] == widest.length
        assert (table["prefix_count"] < np.maximum(table["length"], 1)).all()


def test_table_bytes_are_all_its_fields():
    """Every byte of the rows belongs to a field: the same data gives the same
    bytes, equal to the fields written out again."""
    data = INPUTS["real code (Oplist itself)"][:100_000]
    table = opwalk.table(data)
    rebuilt = np.zeros(len(table), dtype=table.dtype)
    for name in TABLE_FIELDS:
        rebuilt[name] = table[name]
    assert table.tobytes() == rebuilt.tobytes() == opwalk.table(bytearray(data)).tobytes()


def test_help_shows_the_table_fields():
    doc = opwalk.table.__doc__
    assert "anonymous" not in doc and "TableRow" not in doc
    for name in TABLE_FIELDS:
        assert f"{name} " in doc


# ---- Parts: a value ----------------------------------------------------------

PARTS_SAMPLES = ["66 F7 84 24 10 00 00 00 34 12", "0F 80 01 02 03 04", "90", "C8 01 02 03", "66 B8 34"]


@pytest.mark.parametrize("hex_bytes", PARTS_SAMPLES)
def test_parts_is_a_value(hex_bytes: str):
    parts = opwalk.parts(bytes.fromhex(hex_bytes))
    fields = {name: getattr(parts, name) for name in opwalk.Parts._fields}
    assert dict(parts) == parts._asdict() == fields and list(parts) == list(fields)
    copy = pickle.loads(pickle.dumps(parts))
    again = opwalk.parts(bytes.fromhex(hex_bytes))
    assert copy == again == parts and hash(copy) == hash(parts) and len({copy, again, parts}) == 1
    assert eval(repr(parts), {"Parts": opwalk.Parts}) == parts
    assert opwalk.Parts(**fields) == parts and parts["opcode"] == parts.opcode
    others = [opwalk.parts(bytes.fromhex(other)) for other in PARTS_SAMPLES if other != hex_bytes]
    assert all(other != parts for other in others) and parts != fields


def test_every_parts_property_has_a_docstring():
    for name in opwalk.Parts._fields:
        doc = getattr(opwalk.Parts, name).__doc__
        assert doc and len(doc) > 10, name


def test_instruction_length_and_parts_of_one_instruction():
    test = bytes.fromhex("66 F7 84 24 10 00 00 00 34 12")
    parts = opwalk.parts(test)
    assert (parts.length, parts.prefix_count, parts.operand_width, parts.address_width, parts.opcode,
            parts.flags, parts.modrm_offset, parts.sib_offset, parts.field_offset, parts.field_size,
            parts.immediate_offset, parts.immediate_size) == (10, 1, 2, 4, 0xF7, 0x26, 2, 3, 4, 4, 8, 2)
    assert opwalk.instruction_length(test) == 10
    # 16-bit: no SIB byte and a 2-byte displacement; 66 makes the immediate 4 bytes.
    assert opwalk.instruction_length(test, 0, mode=16) == 9
    assert opwalk.instruction_length(b"\x90" + test, offset=1) == 10
    assert opwalk.instruction_length(test[:9]) == 0  # needs one more byte
    assert opwalk.parts(test[:9]).length == 0
    assert opwalk.instruction_length(test, len(test)) == 0  # nothing left to measure
    assert opwalk.parts(bytes.fromhex("0F 80 01 02 03 04")).opcode == 0x0F80


def test_version_is_the_programs():
    program = subprocess.run([str(OPLIST), "--version"], check=True, capture_output=True, text=True).stdout
    assert program.split() == ["Oplist", opwalk.__version__]


# ---- Every bytes-like kind --------------------------------------------------

BYTES_LIKE = {
    "bytes": lambda data, _: data,
    "bytearray": lambda data, _: bytearray(data),
    "memoryview": lambda data, _: memoryview(data),
    "memoryview of a slice": lambda data, _: memoryview(b"\xCC" * 7 + data + b"\xCC" * 7)[7:-7],
    "numpy uint8 array": lambda data, _: np.frombuffer(data, dtype=np.uint8).copy(),
    "numpy slice": lambda data, _: np.concatenate([np.full(5, 0xCC, np.uint8),
                                                   np.frombuffer(data, np.uint8)])[5:],
    "mmap": lambda data, path: _mapped(data, path),
}


def _mapped(data: bytes, path: Path) -> mmap.mmap:
    path.write_bytes(data)
    with open(path, "rb") as file:
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)


@pytest.mark.parametrize("kind", list(BYTES_LIKE))
def test_every_bytes_like_kind_gives_the_same_answers(kind: str, tmp_path: Path):
    data = INPUTS["real code (Oplist itself)"][:50000] + b"\x66\xB8"  # ends inside an instruction
    held = BYTES_LIKE[kind](data, tmp_path / "mapped")
    before = bytes(held)
    assert opwalk.starts(held).tolist() == opwalk.starts(data).tolist()
    assert opwalk.codes(held, mode=16) == opwalk.codes(data, mode=16)
    assert opwalk.lengths_at_every_offset(held).tolist() == opwalk.lengths_at_every_offset(data).tolist()
    assert opwalk.table(held).tolist() == opwalk.table(data).tolist()
    assert opwalk.instruction_length(held, 100) == opwalk.instruction_length(data, 100)
    assert repr(opwalk.parts(held, 100)) == repr(opwalk.parts(data, 100))
    assert bytes(held) == before  # never written


# ---- Errors -----------------------------------------------------------------

ERRORS = [
    # (what, call, the exception)
    ("a str", lambda: opwalk.starts("90 90"), TypeError),
    ("an int", lambda: opwalk.codes(144), TypeError),
    ("None", lambda: opwalk.table(None), TypeError),
    ("a list of bytes", lambda: opwalk.lengths_at_every_offset([0x90]), TypeError),
    ("a str, one instruction", lambda: opwalk.instruction_length("\x90"), TypeError),
    ("mode 64, exact=False", lambda: opwalk.starts(b"\x90", mode=64, exact=False), ValueError),
    ("mode 128", lambda: opwalk.starts(b"\x90", mode=128), ValueError),
    ("exact 1", lambda: opwalk.starts(b"\x90", exact=1), TypeError),
    ("mode 8", lambda: opwalk.codes(b"\x90", mode=8), ValueError),
    ("mode 4, a width not a mode", lambda: opwalk.table(b"\x90", mode=4), ValueError),
    ("mode -32", lambda: opwalk.lengths_at_every_offset(b"\x90", mode=-32), ValueError),
    ("mode 0, one instruction", lambda: opwalk.parts(b"\x90", mode=0), ValueError),
    ("offset -1", lambda: opwalk.instruction_length(b"\x90\x90", -1), IndexError),
    ("offset past the end", lambda: opwalk.instruction_length(b"\x90\x90", 3), IndexError),
    ("offset past the end, parts", lambda: opwalk.parts(b"", 1), IndexError),
]


@pytest.mark.parametrize("call,error", [(call, error) for _, call, error in ERRORS],
                         ids=[what for what, _, _ in ERRORS])
def test_errors_are_pythons_own(call, error):
    with pytest.raises(error):
        call()


# The rules that every function keeps, one table: each case applies to every
# function that takes the argument.
def _calls(data=b"\x90\x90", mode=32, offset=0, path=OPLIST, exact=None):
    """Each function of the module called with these arguments (exact only
    where it is given: _file_summary does not take it)."""
    chosen = {} if exact is None else {"exact": exact}
    return {
        "instruction_length": lambda: opwalk.instruction_length(data, offset, mode, **chosen),
        "parts": lambda: opwalk.parts(data, offset, mode, **chosen),
        "starts": lambda: opwalk.starts(data, mode, **chosen),
        "codes": lambda: opwalk.codes(data, mode, **chosen),
        "lengths_at_every_offset": lambda: opwalk.lengths_at_every_offset(data, mode, **chosen),
        "table": lambda: opwalk.table(data, mode, **chosen),
        "_file_summary": lambda: opwalk._opwalk._file_summary(data, mode, **chosen),
        "walk_file": lambda: opwalk.walk_file(path, mode, **chosen),
    }


TAKES_OFFSET = {"instruction_length", "parts"}
TAKES_DATA = set(_calls()) - {"walk_file"}
TAKES_EXACT = set(_calls()) - {"_file_summary"}
RULES = [
    # (what, arguments, the exception, the functions it applies to)
    ("mode 2**40", dict(mode=2 ** 40), ValueError, set(_calls())),
    ("mode -2**70", dict(mode=-2 ** 70), ValueError, set(_calls())),
    ("mode True", dict(mode=True), ValueError, set(_calls())),
    ("mode False", dict(mode=False), ValueError, set(_calls())),
    ("mode 64, exact False", dict(mode=64, exact=False), ValueError, TAKES_EXACT),
    ("exact 1", dict(exact=1), TypeError, TAKES_EXACT),
    ("exact 0, mode 64", dict(exact=0, mode=64), TypeError, TAKES_EXACT),
    ("exact 'yes'", dict(exact="yes"), TypeError, TAKES_EXACT),
    ("exact a bool array", dict(exact=np.array([True])), TypeError, TAKES_EXACT),
    ("offset 2**63", dict(offset=2 ** 63), IndexError, TAKES_OFFSET),
    ("offset 2**64", dict(offset=2 ** 64), IndexError, TAKES_OFFSET),
    ("offset -2**63 - 1", dict(offset=-2 ** 63 - 1), IndexError, TAKES_OFFSET),
    ("offset True", dict(offset=True), IndexError, TAKES_OFFSET),
    ("float64 array", dict(data=np.zeros(4)), TypeError, TAKES_DATA),
    ("int32 array", dict(data=np.zeros(4, np.int32)), TypeError, TAKES_DATA),
    ("bool array", dict(data=np.zeros(4, bool)), TypeError, TAKES_DATA),
    ("uint16 memoryview", dict(data=memoryview(bytes(8)).cast("H")), TypeError, TAKES_DATA),
    ("non-contiguous memoryview", dict(data=memoryview(bytes(8))[::2]), TypeError, TAKES_DATA),
    ("non-contiguous ndarray", dict(data=np.zeros(8, np.uint8)[::2]), TypeError, TAKES_DATA),
    ("Fortran-ordered ndarray", dict(data=np.zeros((3, 4), np.uint8, order="F")), TypeError, TAKES_DATA),
]
RULE_CASES = [(what, name, arguments, error) for what, arguments, error, names in RULES for name in sorted(names)]


@pytest.mark.parametrize("what,name,arguments,error", RULE_CASES,
                         ids=[f"{what}, {name}" for what, name, _, _ in RULE_CASES])
def test_every_function_keeps_the_argument_rules(what, name, arguments, error):
    with pytest.raises(error) as raised:
        _calls(**arguments)[name]()
    assert type(raised.value) is error
    assert "incompatible function arguments" not in str(raised.value)  # one line of its own
    assert "\n" not in str(raised.value)


def _same(a, b) -> bool:
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b)
    return type(a) is type(b) and (a == b if not isinstance(a, tuple) else all(map(_same, a, b)))


@pytest.mark.parametrize("name", sorted(_calls()))
def test_what_the_rules_allow(name: str):
    """int8 and char buffers are bytes; a C-contiguous 2-D array is its bytes
    in order; an offset of len(data), or a numpy integer, is in range."""
    data = bytes.fromhex("90 B8 01 02 03 04 90")
    expected = _calls(data, 16, 7)[name]()
    for same in (np.frombuffer(data, np.int8), memoryview(data).cast("c"), np.frombuffer(data, np.uint8)[None, :],
                 bytearray(data)):
        assert _same(_calls(same, np.int64(16), np.uint64(7))[name](), expected)


def test_a_str_is_not_bytes_like_even_when_empty():
    with pytest.raises(TypeError, match="bytes-like"):
        opwalk.starts("")


# ---- Bounds -----------------------------------------------------------------

# Run in a process of its own: data that ends where a page with no access
# begins, so that a read past its end kills the process.
GUARDED = r"""
import ctypes, mmap, sys
sys.path.insert(0, sys.argv[1])
import opwalk

PAGE = mmap.PAGESIZE
libc = ctypes.CDLL(None, use_errno=True)
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
region = mmap.mmap(-1, 18 * PAGE)
anchor = ctypes.c_char.from_buffer(region)
address = ctypes.addressof(anchor)
if libc.mprotect(address + 16 * PAGE, 2 * PAGE, 0) != 0:
    sys.exit("mprotect failed")
tails = {
    "ends inside an instruction": bytes.fromhex("90 90 66 F7 84 24 10"),
    "ends in 300 prefixes": b"\x90" * 40 + b"\x66" * 300,
    "only prefixes, a whole stretch": b"\x67" * (40 << 10),
    "ends in an escape": b"\x0F",
    "ends in EVEX, cut short": bytes.fromhex("90 62 F1 7C 48 10"),
    "ends in REX and MOV imm64, cut short": bytes.fromhex("90 48 B8 11 22 33"),
    "random": bytes((i * 193 + 7) % 256 for i in range(16 * PAGE)),
}
for name, tail in tails.items():
    start = 16 * PAGE - len(tail)
    region[start:16 * PAGE] = tail
    data = memoryview(region)[start:16 * PAGE]
    for mode, exact in ((32, None), (16, None), (32, True), (16, True), (64, None)):
        opwalk.starts(data, mode, exact)
        opwalk.codes(data, mode, exact)
        opwalk.table(data, mode, exact)
        opwalk.lengths_at_every_offset(data, mode, exact)
        for offset in range(max(0, len(tail) - 20), len(tail) + 1):
            opwalk.instruction_length(data, offset, mode, exact)
            opwalk.parts(data, offset, mode, exact)
    data.release()
print("no byte read past the end")
"""


def test_no_byte_past_the_end_is_read(build_dir: Path):
    run = subprocess.run([sys.executable, "-c", GUARDED, str(build_dir / "python")],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"status {run.returncode}: {run.stderr}"
    assert "no byte read past the end" in run.stdout


# ---- The GIL ----------------------------------------------------------------

# Run in a process of its own with a switch interval of an hour: a thread
# that holds the GIL then keeps it until it waits for something. One thread
# walks again and again; the main thread, which needs the GIL to do anything,
# can only run once a walk has let go of it; it then walks too, and stops the
# other. Should a walk keep the GIL, the process hangs (and the test fails on
# its time limit).
GIL = r"""
import sys, threading
sys.path.insert(0, sys.argv[1])
import numpy as np
import opwalk

walk = getattr(opwalk, sys.argv[2])
data = np.random.default_rng(1).integers(0, 256, 1 << 20, dtype=np.uint8)
expected = walk(data)
sys.setswitchinterval(3600)
stop = threading.Event()
walks = []

def walk_until_stopped():
    while not stop.is_set():
        walks.append(walk(data))

other = threading.Thread(target=walk_until_stopped)
other.start()
mine = walk(data)
stop.set()
other.join()
same = lambda a, b: a == b if isinstance(a, bytes) else np.array_equal(a, b)
assert same(mine, expected) and walks and all(same(w, expected) for w in walks)
print("both threads walked")
"""


@pytest.mark.parametrize("function", ["starts", "codes", "table", "lengths_at_every_offset"])
def test_walks_release_the_gil(function: str, build_dir: Path):
    try:
        run = subprocess.run([sys.executable, "-c", GIL, str(build_dir / "python"), function],
                             capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{function} kept the GIL: the other thread never ran")
    assert run.returncode == 0, run.stderr
    assert "both threads walked" in run.stdout


# ---- walk_file, and a file that shrinks under a walk -------------------------

@pytest.mark.parametrize("mode", MODES)
def test_walk_file_is_starts_of_the_files_bytes(sample: Path, mode: int):
    assert _same(opwalk.walk_file(sample, mode), opwalk.starts(sample.read_bytes(), mode))
    assert _same(opwalk.walk_file(str(sample).encode(), mode=mode), opwalk.starts(sample.read_bytes(), mode))


@pytest.mark.parametrize("path,error", [("missing", FileNotFoundError), (".", IsADirectoryError)])
def test_walk_file_errors(path: str, error, tmp_path: Path):
    with pytest.raises(error):
        opwalk.walk_file(tmp_path / path)
    with pytest.raises(ValueError):  # the mode, before the file
        opwalk.walk_file(tmp_path / path, mode=48)
    with pytest.raises(ValueError):  # and the mode with exact
        opwalk.walk_file(tmp_path / path, mode=64, exact=False)


# Run in a process of its own: a file of 16 MiB, cut to nothing while it is
# walked. Mapped, its pages past the new end are gone: the walk dies of
# SIGBUS, as the module's documentation says. walk_file reads it first, and
# gives the starts of what it read, whatever the moment of the cut.
TRUNCATED = r"""
import mmap, os, sys, threading
sys.path.insert(0, sys.argv[1])
import opwalk

path, how = sys.argv[2], sys.argv[3]
data = bytes(range(256)) * (1 << 16)
full = opwalk.starts(data)
for round in range(int(sys.argv[4])):
    with open(path, "wb") as file:
        file.write(data)
    if how == "mmap":
        with open(path, "rb") as file:
            mapped = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        os.truncate(path, 0)
        opwalk.starts(mapped)
        sys.exit("the mapped walk went on")
    cut = threading.Thread(target=os.truncate, args=(path, 0))
    cut.start()
    starts = opwalk.walk_file(path)
    cut.join()
    whole = max(len(starts) - 1, 0)  # the last may be cut short
    assert (starts[:whole] == full[:whole]).all()
print("walked")
"""


@pytest.mark.parametrize("how,rounds,status", [("mmap", 1, -signal.SIGBUS), ("walk_file", 40, 0)])
def test_a_file_cut_during_the_walk(how: str, rounds: int, status: int, build_dir: Path, tmp_path: Path):
    run = subprocess.run([sys.executable, "-c", TRUNCATED, str(build_dir / "python"), str(tmp_path / "cut"), how,
                          str(rounds)], capture_output=True, text=True, timeout=300)
    assert run.returncode == status, run.stderr
