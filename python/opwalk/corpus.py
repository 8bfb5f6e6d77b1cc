"""Walks every regular file under some directories on Dask, one task per file
or per batch of small files, and writes one CSV row per file.

    python3 -m opwalk.corpus DIR... [--mode 16|32] [--scheduler ADDRESS]
                             [--workers N] --out FILES.csv [--opcodes OPCODES.csv]

With no --scheduler it starts a LocalCluster of --workers processes on this
machine (one per core by default); with --scheduler tcp://host:8786 it runs on
that cluster, whose workers must be able to import opwalk.

FILES.csv has the columns path,bytes,instructions,slack,longest,error: slack is
how many bytes the last instruction took past the file's end (bytes + slack is
the size of the file's !codes.zzz), longest the longest instruction's length. A
file that cannot be read gets its error and no figures. OPCODES.csv has the
columns opcode,count: every opcode that occurs, in hex (8B, 0F80), counted over
the whole corpus. Only regular files are walked: symbolic links under the
directories, FIFOs, sockets and devices are left out.
"""
from __future__ import annotations

import argparse
import csv
import os
import stat
import sys
import threading
import uuid
from dataclasses import dataclass
from typing import Iterator, List, Optional, Sequence, Tuple

import numpy as np

from . import _opwalk

# A task walks one file, or several small ones, so that a worker never holds
# more than one file at a time, yet a corpus of many small files is not
# millions of tasks.
BATCH_BYTES = 16 << 20
BATCH_FILES = 256
OPCODE_SLOTS = 512  # 00-FF, then 0F 00-0F FF

COLUMNS = ["path", "bytes", "instructions", "slack", "longest", "error"]


@dataclass
class FileRow:
    path: str
    bytes: Optional[int] = None
    instructions: Optional[int] = None
    slack: Optional[int] = None
    longest: Optional[int] = None
    error: str = ""

    def cells(self) -> List[object]:
        return ["" if value is None else value for value in
                (self.path, self.bytes, self.instructions, self.slack, self.longest, self.error)]


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


def list_files(directories: Sequence[str]) -> Iterator[Tuple[str, int, str]]:
    """Yields (path, size, error) for every regular file under the
    directories, in a stable order, and for every directory that cannot be
    listed, with its error. Symbolic links under them are not followed."""
    for top in directories:
        if not os.path.isdir(top):
            yield top, 0, "Not a directory" if os.path.exists(top) else "No such file or directory"
            continue
        failures: List[OSError] = []
        for directory, subdirectories, names in os.walk(top, onerror=failures.append):
            subdirectories.sort()
            for failure in failures:
                yield failure.filename or directory, 0, _reason(failure)
            failures.clear()
            for name in sorted(names):
                path = os.path.join(directory, name)
                try:
                    info = os.lstat(path)
                except OSError as error:  # gone since it was listed
                    yield path, 0, _reason(error)
                    continue
                if stat.S_ISREG(info.st_mode):
                    yield path, info.st_size, ""
        for failure in failures:
            yield failure.filename or top, 0, _reason(failure)


def batches(sizes: Sequence[int]) -> List[range]:
    """The files, by their sizes, in tasks: consecutive small files together,
    a large one alone."""
    tasks: List[range] = []
    first, total = 0, 0
    for index, size in enumerate(sizes):
        if index > first and (total + size > BATCH_BYTES or index - first >= BATCH_FILES):
            tasks.append(range(first, index))
            first, total = index, 0
        total += size
    if first < len(sizes):
        tasks.append(range(first, len(sizes)))
    return tasks


# Each thread of a worker reads its files into one buffer of its own, kept
# from file to file: as large as the largest file it has read, and written
# over rather than taken afresh from the system for every file.
_buffers = threading.local()


def read_whole(path: str) -> memoryview:
    """The file's bytes, read to its end (whatever size it reports), in this
    thread's buffer: valid until the thread's next read."""
    buffer: bytearray = getattr(_buffers, "buffer", None) or bytearray(1 << 20)
    with open(path, "rb", buffering=0) as file:
        size = os.fstat(file.fileno()).st_size
        if len(buffer) < size + 1:
            buffer = bytearray(size + 1)  # one byte more, to see the end at once
        filled = 0
        while True:
            if filled == len(buffer):
                buffer.extend(bytes(len(buffer)))
            with memoryview(buffer) as view:
                count = file.readinto(view[filled:])
            if not count:
                break
            filled += count
    _buffers.buffer = buffer
    return memoryview(buffer)[:filled]


def walk_file(path: str, mode: int, opcodes: Optional[np.ndarray]) -> FileRow:
    """One file's row; adds its opcodes to `opcodes` when given."""
    try:
        data = read_whole(path)
    except OSError as error:
        return FileRow(path, error=_reason(error))
    with data:
        instructions, slack, longest, counts = _opwalk._file_summary(data, mode, opcodes is not None)
        size = len(data)
    if opcodes is not None:
        opcodes += counts
    return FileRow(path, size, instructions, slack, longest)


def walk_batch(paths: List[str], mode: int, with_opcodes: bool) -> Tuple[List[FileRow], Optional[np.ndarray]]:
    """The task: the rows of some files, and their opcode counts summed."""
    opcodes = np.zeros(OPCODE_SLOTS, dtype=np.uint64) if with_opcodes else None
    return [walk_file(path, mode, opcodes) for path in paths], opcodes


def opcode_name(slot: int) -> str:
    return f"{slot:02X}" if slot < 0x100 else f"0F{slot - 0x100:02X}"


def walk_corpus(client, directories: Sequence[str], mode: int, with_opcodes: bool,
                show_progress: bool) -> Tuple[List[FileRow], Optional[np.ndarray]]:
    """Walks the corpus on the cluster behind `client`: every file's row, in
    listing order, and the opcode counts summed over the tasks."""
    from distributed import as_completed, progress

    # The task by its module's name, so that workers import it, even when
    # this file runs as __main__ (python3 -m opwalk.corpus).
    from opwalk.corpus import walk_batch as task_function

    files = list(list_files(directories))
    rows: List[FileRow] = [FileRow(path, error=error) for path, _, error in files]
    pending = [index for index, (_, _, error) in enumerate(files) if not error]
    tasks = [[pending[i] for i in task] for task in batches([files[index][1] for index in pending])]
    run = uuid.uuid4().hex  # keys of their own on a shared cluster
    futures = client.map(task_function, [[files[index][0] for index in task] for task in tasks],
                         mode=mode, with_opcodes=with_opcodes,
                         key=[f"opwalk-{run}-{number}" for number in range(len(tasks))])
    if show_progress and futures:
        progress(futures)
    task_of = {future.key: task for future, task in zip(futures, tasks)}
    opcodes = np.zeros(OPCODE_SLOTS, dtype=np.uint64) if with_opcodes else None
    for future, (task_rows, task_opcodes) in as_completed(futures, with_results=True):
        for index, row in zip(task_of[future.key], task_rows):
            rows[index] = row
        if opcodes is not None:
            opcodes += task_opcodes
        future.release()
    return rows, opcodes


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m opwalk.corpus",
        description="Walks every regular file under DIR on Dask and writes one CSV row per file.")
    parser.add_argument("directories", nargs="+", metavar="DIR")
    parser.add_argument("--mode", type=int, choices=(16, 32), default=32, help="bits, as Opwalk -16/-32")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster, tcp://host:8786")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="processes of the local cluster (default: one per core)")
    parser.add_argument("--out", required=True, metavar="FILES.csv")
    parser.add_argument("--opcodes", metavar="OPCODES.csv", help="also count every opcode over the corpus")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        rows, opcodes = walk_corpus(client, args.directories, args.mode, args.opcodes is not None,
                                    sys.stdout.isatty())
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    with open(args.out, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(COLUMNS)
        writer.writerows(row.cells() for row in rows)
    if opcodes is not None:
        with open(args.opcodes, "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["opcode", "count"])
            writer.writerows((opcode_name(slot), int(count)) for slot, count in enumerate(opcodes) if count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
