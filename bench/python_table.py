#!/usr/bin/env python3
"""opwalk.table() against opwalk.starts() on the same 32 MiB of real code, in
the same run, in both modes.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_table.py [FILE...]

BUILD is a build configured with -DOPWALK_PYTHON=ON. The 32 MiB are the first
of the FILEs joined (by default the libraries and compilers below that exist).
Each round times starts() then table() three times each (the middle of the
three), each result dropped before the next call, as bench/python_starts.py
does; the figures are the medians of ROUNDS rounds (default 7), in MB/s of
input, and the ratio is table's median over starts'. The first call of each
is left out: it takes its result's pages fresh from the system.
"""
import os
import statistics
import sys
import time

import opwalk

DATA_BYTES = 32 << 20
DEFAULT_FILES = [
    "/usr/lib/i386-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus",
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1",
]


def real_code(files):
    data = bytearray()
    for path in files:
        if len(data) >= DATA_BYTES or not os.path.exists(path):
            continue
        with open(path, "rb") as file:
            data += file.read(DATA_BYTES - len(data))
    if len(data) < DATA_BYTES:
        sys.exit(f"python_table: {len(data)} bytes of code found, {DATA_BYTES} needed")
    return bytes(data)


def mb_per_s(function, data, mode):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        result = function(data, mode)
        times.append(time.perf_counter() - start)
        del result
    return len(data) / 1e6 / statistics.median(times)


def main():
    data = real_code(sys.argv[1:] or DEFAULT_FILES)
    rounds = int(os.environ.get("ROUNDS", "7"))
    print(f"{len(data) >> 20} MiB of real code, {len(opwalk.starts(data))} instructions (32-bit), "
          f"{rounds} rounds; MB/s of input, medians")
    for mode in (32, 16):
        opwalk.starts(data, mode), opwalk.table(data, mode)  # the first, on fresh pages
        figures = {"starts": [], "table": []}
        for _ in range(rounds):
            figures["starts"].append(mb_per_s(opwalk.starts, data, mode))
            figures["table"].append(mb_per_s(opwalk.table, data, mode))
        starts, table = (statistics.median(figures[name]) for name in ("starts", "table"))
        print(f"{mode}-bit: starts() {starts:7.0f}   table() {table:7.0f}   table/starts {table / starts:.2f}")


if __name__ == "__main__":
    main()
