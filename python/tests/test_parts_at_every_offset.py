"""parts_at_every_offset: the 16-byte records of every offset as a structured
array that views them with no copy, against parts() at every offset in the own
tables' modes, and as the processor reads a few encodings in the exact ones."""
import numpy as np
import pytest

import opwalk

FIELDS = ("length", "prefix_count", "encoding", "map", "opcode", "modrm_offset", "sib_offset",
          "field_offset", "field_size", "immediate_offset", "immediate_size", "operand_width",
          "address_width", "flags", "table_flags")


def _random(size: int, seed: int) -> bytes:
    return np.random.default_rng(seed).integers(0, 256, size, dtype=np.uint8).tobytes()


def test_the_records_are_a_view_of_16_bytes_with_named_fields():
    records = opwalk.parts_at_every_offset(_random(1000, 1))
    assert records.shape == (1000,)
    assert records.dtype.itemsize == 16
    assert records.dtype.names == FIELDS
    # Each field where the layout puts it: one byte each, the table word last.
    assert [records.dtype.fields[name][1] for name in FIELDS] == list(range(14)) + [14]
    assert records.dtype["table_flags"] == np.dtype("=u2")
    # The array views the block it owns: no copy, and no other array's data.
    assert not records.flags.owndata and records.base is not None
    assert records.flags.c_contiguous and records.flags.writeable
    raw = records.view(np.uint8).reshape(-1, 16)
    assert np.shares_memory(raw, records)
    assert (raw[:, 0] == records["length"]).all()


@pytest.mark.parametrize("mode", (32, 16))
def test_own_tables_agree_with_parts_at_every_offset(mode):
    data = (_random(3000, 2) + bytes.fromhex("66 F7 84 24 10 00 00 00 34 12 0F 85 00 01 00 00")
            + b"\x2e" * 300 + b"\x90")
    records = opwalk.parts_at_every_offset(data, mode=mode)
    for i in range(len(data)):
        want = opwalk.parts(data, i, mode)
        got = records[i]
        if want.length > 255:
            assert got["flags"] == 8 and got["length"] == 0, i
            continue
        assert got["length"] == want.length, i
        if want.length == 0:
            assert got["flags"] == 2, i
            continue
        assert (got["prefix_count"], got["opcode"], got["map"]) == (
            want.prefix_count, want.opcode & 0xFF, 1 if want.opcode > 0xFF else 0), i
        assert (got["operand_width"], got["address_width"], got["table_flags"]) == (
            want.operand_width, want.address_width, want.flags), i
        assert (got["modrm_offset"], got["sib_offset"], got["field_offset"], got["field_size"],
                got["immediate_offset"], got["immediate_size"]) == (
            want.modrm_offset, want.sib_offset, want.field_offset, want.field_size,
            want.immediate_offset, want.immediate_size), i


@pytest.mark.parametrize("hex_bytes, mode, expected", [
    # REX.W, a SIB byte with base 5 and mod 0: a 4-byte displacement.
    ("48 8B 04 25 10 20 30 40", 64,
     dict(length=8, encoding=1, opcode=0x8B, modrm_offset=2, sib_offset=3, field_offset=4, field_size=4,
          operand_width=8, address_width=8)),
    # A relative branch in the 0F map behind a segment prefix.
    ("2E 0F 85 10 20 30 40", 64,
     dict(length=7, prefix_count=1, map=1, opcode=0x85, field_offset=3, field_size=4, flags=4,
          operand_width=4, address_width=8)),
    # VEX (three bytes) in the 0F 38 map.
    ("C4 E2 79 18 44 24 08", 64,
     dict(length=7, encoding=3, map=2, opcode=0x18, modrm_offset=4, sib_offset=5, field_offset=6,
          field_size=1, operand_width=4, address_width=8)),
    ("06", 64, dict(flags=1)),           # invalid in 64-bit code
    ("06", 32, dict(length=1, opcode=6, operand_width=4, address_width=4)),
    ("B8 01 02", 32, dict(flags=2)),     # cut off by the end
    ("B8 01 02", 16, dict(length=3, opcode=0xB8, immediate_offset=1, immediate_size=2,
                          operand_width=2, address_width=2)),
])
def test_exact_records(hex_bytes, mode, expected):
    record = opwalk.parts_at_every_offset(bytes.fromhex(hex_bytes), mode=mode, exact=True)[0]
    assert {name: int(record[name]) for name in FIELDS} == {name: expected.get(name, 0) for name in FIELDS}


@pytest.mark.parametrize("mode", (16, 32, 64))
def test_exact_parts_follow_one_another_and_add_up(mode):
    records = opwalk.parts_at_every_offset(_random(20000, 3), mode=mode, exact=True)
    whole = records["flags"] & 0b1011 == 0
    assert ((records["length"] == 0) == ~whole).all()
    assert ((records["length"] <= 15)).all()
    assert (records["table_flags"] == 0).all()
    r = records[whole]
    # Each part after the one before, and the last ending the instruction.
    end = r["prefix_count"].astype(int) + np.select(
        [r["encoding"] == 1, r["encoding"] == 2, r["encoding"] >= 3], [1, 2, 3], 0) + (r["encoding"] == 4)
    for offset, size in (("modrm_offset", 1), ("sib_offset", 1), ("field_offset", "field_size"),
                         ("immediate_offset", "immediate_size")):
        there = r[offset] != 0 if isinstance(size, int) else r[size] != 0
        assert (r[offset][there] >= end[there]).all(), offset
        end = np.where(there, r[offset] + (size if isinstance(size, int) else r[size]), end)
    assert (end <= r["length"]).all()


def test_arguments():
    assert opwalk.parts_at_every_offset(b"").shape == (0,)
    assert opwalk.parts_at_every_offset(memoryview(b"\x90\x90"), mode=16)["length"].tolist() == [1, 1]
    assert opwalk.parts_at_every_offset(np.frombuffer(b"\x90", np.uint8), exact=True)["opcode"][0] == 0x90
    # mode=64 is the exact tables whatever exact says, unless it says False:
    # the own tables know no 64-bit code.
    assert opwalk.parts_at_every_offset(b"\x48\x90", mode=64)["encoding"].tolist() == [1, 0]
    with pytest.raises(ValueError):
        opwalk.parts_at_every_offset(b"\x90", mode=64, exact=False)
    with pytest.raises(ValueError):
        opwalk.parts_at_every_offset(b"\x90", mode=8, exact=True)
    with pytest.raises(ValueError):
        opwalk.parts_at_every_offset(b"\x90", mode=True, exact=True)
    with pytest.raises(TypeError):
        opwalk.parts_at_every_offset(np.zeros(4, np.float64))
