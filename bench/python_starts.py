#!/usr/bin/env python3
"""opwalk.starts() against opwalk::Walk in C++, in the same run, on 32 MiB of
real code, in both modes.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_starts.py BUILD/walk_benchmark [FILE...]

BUILD is a build configured with -DOPWALK_PYTHON=ON -DOPWALK_BENCH=ON. The
32 MiB are the first of the FILEs joined (by default the 32-bit libraries of
docs/performance.md where they exist, else the x86-64 libLLVM
and cc1plus), written to a file that walk_benchmark walks as Walk does (the
path it chooses, "walker(...)"). Each round runs walk_benchmark once, then
times starts(), lengths_at_every_offset() and codes() three times each (the
middle of the three); the figures are the medians of ROUNDS rounds (default
5), in MB/s, so that both sides meet the same load. starts() returns a uint64
array some 2.5 times the input's size; each result here is dropped before the
next call, whose array then reuses its block. "starts(), fresh" keeps every
result while it times, so that each call takes fresh pages from the system.

A second table holds starts() on inputs whose instructions are longer than the
255 bytes that lengths_at_every_offset() lists, in the same rounds: 4.2 MB of
text of 300-dot leader lines ('.' is the prefix 2E), and 4 MiB of runs of 254,
255, 256 and 1,000 prefixes (66), each followed by a NOP (90); each against
starts() on the real code, in the 32-bit mode.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import opwalk

DATA_BYTES = 32 << 20
DEFAULT_FILES = [
    "/usr/lib/i386-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/i386-linux-gnu/libcrypto.so.3",
    "/lib/i386-linux-gnu/libc.so.6",
    "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus",
]


def real_code(files):
    data = bytearray()
    used = []
    for path in files:
        if len(data) >= DATA_BYTES or not os.path.exists(path):
            continue
        with open(path, "rb") as file:
            data += file.read(DATA_BYTES - len(data))
        used.append(path)
    if len(data) < DATA_BYTES:
        sys.exit(f"python_starts: {len(data)} bytes of code found, {DATA_BYTES} needed")
    return bytes(data), used


def walk_figures(walk_benchmark, path):
    """walk_benchmark's MB/s for Walk on `path`, by mode."""
    name = os.path.basename(path).replace(".", r"\.")
    run = subprocess.run([walk_benchmark, f"--benchmark_filter={name}/(32|16)-bit/walker",
                          "--benchmark_format=json", "--benchmark_min_time=1", path],
                         check=True, capture_output=True, text=True)
    figures = {}
    for entry in json.loads(run.stdout)["benchmarks"]:
        figures[32 if "/32-bit/" in entry["name"] else 16] = entry["bytes_per_second"] / 1e6
    return figures


def dot_leaders(size):
    lines, total, number = [], 0, 1
    while total < size:
        line = f"Section {number} " + "." * 300 + f" {number * 7}\n"
        lines.append(line)
        total += len(line)
        number += 1
    return "".join(lines).encode()[:size]


def prefix_runs(run, size):
    unit = b"\x66" * run + b"\x90"
    return (unit * (size // len(unit) + 1))[:size]


LONG_INSTRUCTIONS = {
    "300-dot leaders, 4.2 MB": lambda: dot_leaders(4_200_000),
    "66 x 254, 90; 4 MiB": lambda: prefix_runs(254, 4 << 20),
    "66 x 255, 90; 4 MiB": lambda: prefix_runs(255, 4 << 20),
    "66 x 256, 90; 4 MiB": lambda: prefix_runs(256, 4 << 20),
    "66 x 1000, 90; 4 MiB": lambda: prefix_runs(1000, 4 << 20),
}


def mb_per_s(function, data, mode, keep=False):
    times, kept = [], []
    for _ in range(3):
        start = time.perf_counter()
        result = function(data, mode)
        times.append(time.perf_counter() - start)
        if keep:
            kept.append(result)
        del result
    return len(data) / 1e6 / statistics.median(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    walk_benchmark = sys.argv[1]
    data, used = real_code(sys.argv[2:] or DEFAULT_FILES)
    rounds = int(os.environ.get("ROUNDS", "5"))
    functions = {"starts": opwalk.starts, "lengths_at_every_offset": opwalk.lengths_at_every_offset,
                 "codes": opwalk.codes}
    figures = {(mode, name): [] for mode in (32, 16) for name in ["Walk (C++)", "starts, fresh", *functions]}
    long_inputs = {name: make() for name, make in LONG_INSTRUCTIONS.items()}
    long_figures = {name: [] for name in long_inputs}
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "real-code.bin")
        with open(path, "wb") as file:
            file.write(data)
        for _ in range(rounds):
            for mode, figure in walk_figures(walk_benchmark, path).items():
                figures[(mode, "Walk (C++)")].append(figure)
            for mode in (32, 16):
                for name, function in functions.items():
                    figures[(mode, name)].append(mb_per_s(function, data, mode))
                figures[(mode, "starts, fresh")].append(mb_per_s(opwalk.starts, data, mode, keep=True))
            for name, long_input in long_inputs.items():
                long_figures[name].append(mb_per_s(opwalk.starts, long_input, 32))

    print(f"{DATA_BYTES >> 20} MiB from {', '.join(used)}; median of {rounds} rounds, MB/s")
    print("| mode | Walk (C++) | starts() | starts / Walk | starts(), fresh | fresh / Walk "
          "| lengths_at_every_offset() | codes() |")
    print("|---|---|---|---|---|---|---|---|")
    for mode in (32, 16):
        median = {name: statistics.median(figures[(mode, name)]) for (m, name) in figures if m == mode}
        walk = median["Walk (C++)"]
        print(f"| {mode}-bit | {walk:,.0f} | {median['starts']:,.0f} | {median['starts'] / walk:.2f} | "
              f"{median['starts, fresh']:,.0f} | {median['starts, fresh'] / walk:.2f} | "
              f"{median['lengths_at_every_offset']:,.0f} | {median['codes']:,.0f} |")

    real = statistics.median(figures[(32, "starts")])
    print()
    print("| input, 32-bit | starts(), MB/s | against starts() on real code |")
    print("|---|---|---|")
    print(f"| real code | {real:,.0f} | 1.00 |")
    for name, values in long_figures.items():
        median = statistics.median(values)
        print(f"| {name} | {median:,.0f} | {median / real:.2f} |")


if __name__ == "__main__":
    main()
