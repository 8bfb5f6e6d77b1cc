"""Walks every regular file under some directories on Dask, one task per file
or per batch of small files, and writes one CSV row per file.

    python3 -m opwalk.corpus DIR... [--mode 16|32|64] [--exact] [--scheduler ADDRESS]
                             [--workers N] [--timeout SECONDS]
                             [--dashboard [ADDRESS]]
                             --out FILES.csv [--opcodes OPCODES.csv]
                             [--plot FILE.png|FILE.svg]

With no --scheduler it starts a LocalCluster of --workers processes on this
machine (one per core by default); with --scheduler tcp://host:8786 it runs on
that cluster, whose workers must be able to import opwalk.

--mode gives the code's bits, and --exact walks it in the processor's exact
tables rather than Opwalk's own (as the library's Mode::Exact16 and Exact32);
--mode 64 is walked in the exact tables alone.

FILES.csv has the columns path,bytes,instructions,slack,longest,error,invalid:
slack is how many bytes the last instruction took past the file's end (bytes +
slack is the size of the file's !codes.zzz), longest the longest instruction's
length, invalid how many bytes the exact tables found no instruction at (each
walked as an instruction of one byte; always 0 in the own tables). A file that
cannot be read gets its error and no figures. OPCODES.csv has the columns
opcode,count: every opcode that occurs, in hex (8B, 0F80; in the exact tables
also 0F38xx, 0F3Axx, 0F0Fxx for 3DNow!, and 05xx, 06xx, 08xx, 09xx, 0Axx for
EVEX's maps 5 and 6 and XOP's maps 8 to A), counted over the whole corpus; an
invalid byte has none. Only regular files are walked: symbolic links under the
directories, FIFOs, sockets and devices are left out.

The CSVs are UTF-8 with LF line ends. In a text cell, a backslash is written
\\\\ and every byte of a name that is not UTF-8, and every control character,
\\xHH: unescape() (or the shell's printf '%b') gives the name's bytes back.

Every output is written to a file beside it and renamed into place once
whole, so a run that fails or is stopped leaves the old outputs as they were.
The outputs are checked before any file is walked. At the end one line on
standard error sums the run up. The exit status is 0 when every row is clean, 2
when some rows carry an error, 1 when the run failed (one line on standard
error; no output replaced), 64 for a wrong command line, and 130 when it was
interrupted (Ctrl-C; 143 for SIGTERM).
"""
from __future__ import annotations

import argparse
import csv
import errno
import hashlib
import io
import logging
import os
import re
import signal
import socket
import stat
import sys
import threading
import time
import uuid
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Optional, Sequence, Set, Tuple

import numpy as np

from . import _opwalk

# A task walks one file, or several small ones, so that a corpus of many
# small files is not millions of tasks: at least BATCH_BYTES or BATCH_FILES.
# On a cluster, a task takes up to a share of what is left to walk, 1 in
# TASKS_PER_THREAD for each thread: few tasks, as each costs the scheduler and
# the workers some milliseconds of their time, which the walk's threads then
# lack; and smaller ones as the walk goes on (the largest go first), so that
# the threads end together.
BATCH_BYTES = 16 << 20
BATCH_FILES = 256
TASKS_PER_THREAD = 4

# Each worker thread reads a file PIECE_BYTES at a time into one buffer of its
# own, kept from file to file, with CARRY_BYTES more for the instruction that a
# piece leaves pending (_walk_piece never leaves more): a file of any size is
# walked in that memory.
PIECE_BYTES = 4 << 20
CARRY_BYTES = 4096

# What _walk_piece carries from piece to piece of a file; the counts of
# instruction lengths (1-15, 16 or more in the last; slot 0 unused), and of
# opcodes, 256 slots for each map of OPCODE_MAPS (00-FF, then 0F 00-0F FF, ...;
# the own tables know the first two).
STATE_SLOTS = 5
INSTRUCTIONS, LONGEST, _PASSED, SLACK, INVALID = range(STATE_SLOTS)
LENGTH_SLOTS = 17
OPCODE_MAPS = ["", "0F", "0F38", "0F3A", "0F0F", "05", "06", "08", "09", "0A"]
OPCODE_SLOTS = 256 * len(OPCODE_MAPS)
COUNT_SLOTS = LENGTH_SLOTS + OPCODE_SLOTS

COLUMNS = ["path", "bytes", "instructions", "slack", "longest", "error", "invalid"]
PROGRAM = "opwalk.corpus"
DEFAULT_TIMEOUT = 10.0

# What a worker must import to take tasks; run on every worker first.
WORKER_CHECK = "import opwalk.corpus, opwalk._opwalk; opwalk._opwalk._walk_piece"

# Exit statuses.
CLEAN, FAILED, ROWS_WITH_ERRORS, WRONG_COMMAND_LINE = 0, 1, 2, 64


@dataclass
class FileRow:
    path: str
    bytes: Optional[int] = None
    instructions: Optional[int] = None
    slack: Optional[int] = None
    longest: Optional[int] = None
    error: str = ""
    invalid: Optional[int] = None

    def cells(self) -> List[object]:
        return [escape(self.path)] + ["" if value is None else value for value in
                                      (self.bytes, self.instructions, self.slack, self.longest)] + [
                    escape(self.error), "" if self.invalid is None else self.invalid]


# ---- Names in the CSVs ------------------------------------------------------

# A backslash, a control character, or a byte that was not UTF-8 (held by
# Python as a lone surrogate, os.fsdecode's rule).
_ESCAPED = re.compile("[\\\\\x00-\x1f\x7f\udc80-\udcff]")
_ESCAPE = re.compile(rb"\\(\\|x[0-9A-Fa-f]{2})")


def _escape_one(match: "re.Match[str]") -> str:
    char = match.group()
    if char == "\\":
        return "\\\\"
    code = ord(char)
    return f"\\x{code - 0xDC00 if code >= 0xDC80 else code:02x}"


def escape(text: str) -> str:
    """`text` (a name as os.fsdecode gives it) as the CSVs write it: a
    backslash as \\\\, every byte that was not UTF-8 and every control
    character as \\xHH; the rest as it is."""
    return _ESCAPED.sub(_escape_one, text)


def unescape(cell: str) -> bytes:
    """The bytes of the name that `cell` of a CSV holds: escape() undone.
    os.fsdecode() of them is the name as Python opens it."""
    return _ESCAPE.sub(lambda match: b"\\" if match.group(1) == b"\\" else bytes([int(match.group(1)[1:], 16)]),
                       cell.encode("utf-8"))


# ---- The files --------------------------------------------------------------

def _reason(error: OSError) -> str:
    if error.errno == errno.ELOOP:
        return "Is a symbolic link"
    return error.strerror or str(error)


def _exception_text(error: BaseException) -> str:
    if isinstance(error, OSError):
        return _reason(error)
    if isinstance(error, MemoryError):
        return os.strerror(errno.ENOMEM)
    text = " ".join(str(error).split())
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


@dataclass
class Listed:
    path: str
    size: int = 0
    error: str = ""
    identity: Optional[Tuple[int, int]] = None  # (device, inode)


def list_files(directories: Sequence[str]) -> Iterator[Listed]:
    """Every regular file under the directories, in a stable order, and every
    directory that cannot be listed, with its error. Symbolic links under them
    are not followed."""
    for top in directories:
        if not os.path.isdir(top):
            yield Listed(top, error="Not a directory" if os.path.exists(top) else "No such file or directory")
            continue
        failures: List[OSError] = []
        for directory, subdirectories, names in os.walk(top, onerror=failures.append):
            subdirectories.sort()
            for failure in failures:
                yield Listed(failure.filename or directory, error=_reason(failure))
            failures.clear()
            for name in sorted(names):
                path = os.path.join(directory, name)
                try:
                    info = os.lstat(path)
                except OSError as error:  # gone since it was listed
                    yield Listed(path, error=_reason(error))
                    continue
                if stat.S_ISREG(info.st_mode):
                    yield Listed(path, info.st_size, identity=(info.st_dev, info.st_ino))
        for failure in failures:
            yield Listed(failure.filename or top, error=_reason(failure))


def task_bytes(left: int, threads: int) -> int:
    """How many bytes the next task takes on a cluster of `threads` threads
    (0: BATCH_BYTES), with `left` bytes left to put in tasks."""
    return max(BATCH_BYTES, left // (threads * TASKS_PER_THREAD)) if threads > 0 else BATCH_BYTES


def batches(sizes: Sequence[int], threads: int = 0) -> List[range]:
    """The files, by their sizes, in tasks for a cluster of `threads` threads:
    consecutive small files together, up to task_bytes() and BATCH_FILES
    files for each BATCH_BYTES; a large file alone."""
    tasks: List[range] = []
    left = sum(sizes)
    first, total, limit = 0, 0, task_bytes(left, threads)
    for index, size in enumerate(sizes):
        if index > first and (total + size > limit or index - first >= BATCH_FILES * (limit // BATCH_BYTES)):
            tasks.append(range(first, index))
            left -= total
            first, total, limit = index, 0, task_bytes(left, threads)
        total += size
    if first < len(sizes):
        tasks.append(range(first, len(sizes)))
    return tasks


# ---- Walking a file ---------------------------------------------------------

_buffers = threading.local()


def _thread_buffer(piece_bytes: int) -> bytearray:
    """This thread's buffer: a piece and the carry."""
    buffer: Optional[bytearray] = getattr(_buffers, "buffer", None)
    if buffer is None or len(buffer) != piece_bytes + CARRY_BYTES:
        _buffers.buffer = None
        buffer = _buffers.buffer = bytearray(piece_bytes + CARRY_BYTES)
    return buffer


def _walk_open_file(fd: int, mode: int, exact: bool, state: np.ndarray, lengths: Optional[np.ndarray],
                    opcodes: Optional[np.ndarray], piece_bytes: int) -> int:
    """Walks the open file a piece at a time into `state`, `lengths` and
    `opcodes`; returns how many bytes it read."""
    buffer = _thread_buffer(piece_bytes)
    size = 0
    carry = 0
    with memoryview(buffer) as view:
        while True:
            filled, final = carry, False
            while filled < carry + piece_bytes:
                count = os.readv(fd, [view[filled:carry + piece_bytes]])
                if count == 0:
                    final = True
                    break
                filled += count
            size += filled - carry
            with view[:filled] as piece:
                pending = _opwalk._walk_piece(piece, mode, final, state, lengths, opcodes, exact)
            if final:
                return size
            carry = filled - pending
            view[:carry] = bytes(view[pending:filled])


def walk_file(path: str, mode: int, lengths: Optional[np.ndarray] = None, opcodes: Optional[np.ndarray] = None,
              piece_bytes: int = PIECE_BYTES, exact: bool = False) -> FileRow:
    """One file's row, in `mode` (16, 32 or 64 bits) in the own tables or,
    with `exact` (always in 64 bits), the exact ones; adds its instruction
    lengths (LENGTH_SLOTS) and its opcodes (OPCODE_SLOTS) to the arrays given.
    Whatever goes wrong with the file becomes its row's error, and adds
    nothing."""
    state = np.zeros(STATE_SLOTS + COUNT_SLOTS, dtype=np.uint64)
    file_lengths = state[STATE_SLOTS:STATE_SLOTS + LENGTH_SLOTS] if lengths is not None else None
    file_opcodes = state[STATE_SLOTS + LENGTH_SLOTS:] if opcodes is not None else None
    try:
        # Not through a link, and without waiting on a FIFO or a device that
        # took the file's place since it was listed.
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                return FileRow(path, error="Not a regular file")
            size = _walk_open_file(fd, mode, exact, state[:STATE_SLOTS], file_lengths, file_opcodes, piece_bytes)
        finally:
            os.close(fd)
    except Exception as error:  # MemoryError too: a bad file is its row, never the end of the run
        return FileRow(path, error=_exception_text(error))
    if lengths is not None:
        lengths += file_lengths
    if opcodes is not None:
        opcodes += file_opcodes
    return FileRow(path, size, int(state[INSTRUCTIONS]), int(state[SLACK]), int(state[LONGEST]),
                   invalid=int(state[INVALID]))


def walk_task(paths: List[str], mode: int, with_opcodes: bool, with_lengths: bool, exact: bool = False,
              records: Optional[Tuple[str, str]] = None
              ) -> Tuple[List[FileRow], Optional[np.ndarray], Optional[np.ndarray]]:
    """A task on the cluster: the rows of some files, and their opcodes and
    instruction lengths summed, when asked for; with `records` (a directory
    and "npy" or "npz"), each file's records written there too."""
    opcodes = np.zeros(OPCODE_SLOTS, dtype=np.uint64) if with_opcodes else None
    lengths = np.zeros(LENGTH_SLOTS, dtype=np.uint64) if with_lengths else None
    rows = [walk_file(path, mode, lengths, opcodes, exact=exact) for path in paths]
    if records is not None:
        rows = [row if row.error else write_records(row, mode, exact, *records) for row in rows]
    return rows, opcodes, lengths


# ---- The parts at every offset (--records) ----------------------------------

def shard_name(path: str) -> str:
    """The name of a file's shard of records, without its suffix: a digest of
    its path as listed, so that the same corpus gives the same names."""
    return hashlib.sha256(os.fsencode(path)).hexdigest()[:32]


def write_records(row: FileRow, mode: int, exact: bool, directory: str, file_format: str) -> FileRow:
    """On the worker, for a file walked without error: its parts at every
    offset (opwalk.parts_at_every_offset), written to `directory` as the
    file's shard, a .npy file of the structured array or a compressed .npz
    with it as "records", through a temporary name. The file is read again,
    whole; its records take 16 bytes per byte. A failure is the row's
    error."""
    target = os.path.join(directory, f"{shard_name(row.path)}.{file_format}")
    partial = f"{target}.partial"
    try:
        with open(row.path, "rb") as file:
            data = file.read()
        records = _opwalk.parts_at_every_offset(data, mode, exact)
        del data
        with open(partial, "wb") as file:
            if file_format == "npz":
                np.savez_compressed(file, records=records)
            else:
                np.save(file, records)
        os.replace(partial, target)
    except Exception as error:  # the disk full, the file gone: the row says so
        try:
            os.unlink(partial)
        except OSError:
            pass
        return FileRow(row.path, error=f"--records: {_exception_text(error)}")
    return row


def write_records_index(directory: str, rows: List[FileRow], file_format: str) -> None:
    """DIR/index.csv: each shard's file name and the path of the file whose
    records it holds, for the files walked without error."""
    content = csv_bytes(["shard", "path"], ((f"{shard_name(row.path)}.{file_format}", escape(row.path))
                                            for row in rows if not row.error))
    partial = os.path.join(directory, "index.csv.partial")
    with open(partial, "wb") as file:
        file.write(content)
    os.replace(partial, os.path.join(directory, "index.csv"))


def walk_batch(paths: List[str], mode: int, with_opcodes: bool,
               exact: bool = False) -> Tuple[List[FileRow], Optional[np.ndarray]]:
    """The rows of some files, and their opcodes summed."""
    rows, opcodes, _ = walk_task(paths, mode, with_opcodes, False, exact)
    return rows, opcodes


def opcode_name(slot: int) -> str:
    """An opcode's slot as OPCODES.csv names it: its map's escape or number,
    then its byte, in hex (8B, 0F80, 0F38F0)."""
    return f"{OPCODE_MAPS[slot >> 8]}{slot & 0xFF:02X}"


# ---- Failures ---------------------------------------------------------------

class Failure(Exception):
    """The run cannot go on: one line for the user, status 1."""


class Interrupted(BaseException):
    """SIGINT or SIGTERM."""

    def __init__(self, number: int):
        super().__init__(number)
        self.number = number


def _interrupt(number: int, frame) -> None:
    # The workers die of the same signal: what Dask's threads say of that from
    # now on is no news.
    _silence_dask()
    raise Interrupted(number)


_SIGNALS = {signal.SIGINT, signal.SIGTERM}


def _block_signals(numbers=_SIGNALS) -> None:
    signal.pthread_sigmask(signal.SIG_BLOCK, numbers)


def _unblock_signals(numbers=_SIGNALS) -> None:
    signal.pthread_sigmask(signal.SIG_UNBLOCK, numbers)


# ---- The outputs ------------------------------------------------------------

class Output:
    """One output, given as `option` `path`. A regular file (or a new one) is
    written to a file of its own beside it, and renamed into its place once
    whole (through a symbolic link: the file it points to); anything else
    that can be written (/dev/stdout) is written in place at the end."""

    def __init__(self, option: str, path: str):
        self.option = option
        self.path = path
        self.target = path
        self.identity: Optional[Tuple[int, int]] = None
        self.temporary: Optional[str] = None
        self.file: Optional[io.BufferedWriter] = None
        self.in_place = False  # not a regular file: written as it is

    def __str__(self) -> str:
        return f"{self.option} {escape(self.path)}"

    def inspect(self) -> None:
        """What the path names now, through links."""
        try:
            info = os.stat(self.path)
        except FileNotFoundError:
            self.target = os.path.realpath(self.path)
            return
        except OSError as error:
            raise Failure(f"{self}: {_reason(error)}") from None
        if stat.S_ISDIR(info.st_mode):
            raise Failure(f"{self}: Is a directory")
        self.identity = (info.st_dev, info.st_ino)
        self.target = os.path.realpath(self.path) if stat.S_ISREG(info.st_mode) else self.path
        self.in_place = not stat.S_ISREG(info.st_mode)

    def open(self) -> None:
        """Makes the file the output is written to: the check that it can be."""
        try:
            if self.in_place:
                self.file = open(self.target, "wb")
                return
            directory, name = os.path.split(self.target)
            for _ in range(100):
                temporary = os.path.join(directory, f".{name}.{uuid.uuid4().hex[:12]}.tmp")
                try:
                    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                    break
                except FileExistsError:
                    continue
            else:
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST))
            self.temporary = temporary
            self.file = open(fd, "wb")
            if self.identity is not None:  # the old file's permissions go on
                os.fchmod(fd, stat.S_IMODE(os.stat(self.target).st_mode))
        except OSError as error:
            raise Failure(f"{self}: {_reason(error)}") from None

    def write(self, data: bytes) -> None:
        assert self.file is not None
        try:
            self.file.write(data)
            self.file.flush()
            if self.temporary is not None:
                os.fsync(self.file.fileno())
        except OSError as error:
            raise Failure(f"{self}: {_reason(error)}") from None

    def commit(self) -> None:
        """Puts the written file in place."""
        assert self.file is not None
        try:
            self.file.close()
            if self.temporary is not None:
                os.replace(self.temporary, self.target)
                self.temporary = None
        except OSError as error:
            raise Failure(f"{self}: {_reason(error)}") from None

    def discard(self) -> None:
        """Removes what was written beside the output; the output stays as it was."""
        if self.file is not None:
            try:
                self.file.close()
            except OSError:
                pass
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None


def check_outputs(outputs: List[Output], inputs: Set[Tuple[int, int]]) -> None:
    """Refuses an output that names an input file or another output; then
    makes each output's file, so that every one is known to be writable."""
    for output in outputs:
        output.inspect()
        if output.identity is not None and output.identity in inputs:
            raise Failure(f"{output}: is one of the input files")
    for later, output in enumerate(outputs):
        for earlier in outputs[:later]:
            if (output.identity is not None and output.identity == earlier.identity) or \
                    output.target == earlier.target:
                raise Failure(f"{output}: the same file as {earlier.option}")
    for output in outputs:
        output.open()


def csv_bytes(header: List[str], rows) -> bytes:
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return text.getvalue().encode("utf-8")


# ---- The plot ---------------------------------------------------------------

PLOT_FORMATS = ("png", "svg")
TOP_OPCODES = 20


def plot_format(path: str) -> Optional[str]:
    extension = os.path.splitext(path)[1].lower().lstrip(".")
    return extension if extension in PLOT_FORMATS else None


def draw(rows: List[FileRow], lengths: np.ndarray, opcodes: np.ndarray, file_format: str, title: str) -> bytes:
    """The corpus as a picture: how long its instructions are, its most
    frequent opcodes, and each file's bytes per instruction against its size.
    The bars and the points carry ids (length-N, opcode-XX, files), and an SVG
    keeps its text as text."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "opwalk"}):
        figure = Figure(figsize=(15, 5), dpi=100, layout="constrained")
        figure.suptitle(title)
        by_length, by_opcode, by_file = figure.subplots(1, 3)

        labels = [str(length) for length in range(1, LENGTH_SLOTS - 1)] + [f"{LENGTH_SLOTS - 1}+"]
        bars = by_length.bar(labels, lengths[1:].astype(float), color="tab:blue")
        for bar, label in zip(bars, labels):
            bar.set_gid(f"length-{label}")
        by_length.set_title("Instruction lengths")
        by_length.set_xlabel("bytes")
        by_length.set_ylabel("instructions")
        by_length.set_yscale("log")

        top = [int(slot) for slot in np.argsort(-opcodes.astype(float), kind="stable")[:TOP_OPCODES]
               if opcodes[slot]][::-1]
        names = [opcode_name(slot) for slot in top]
        bars = by_opcode.barh(names, [float(opcodes[slot]) for slot in top], color="tab:orange")
        for bar, name in zip(bars, names):
            bar.set_gid(f"opcode-{name}")
        by_opcode.set_title(f"The {len(top)} most frequent opcodes")
        by_opcode.set_xlabel("instructions")
        by_opcode.set_xscale("log")

        walked = [(row.bytes, row.instructions) for row in rows if row.bytes and row.instructions]
        points = by_file.scatter([size for size, _ in walked], [size / count for size, count in walked],
                                 s=6, alpha=0.5, color="tab:green")
        points.set_gid("files")
        if walked:
            by_file.set_xscale("log")
        by_file.set_title("Bytes per instruction by file")
        by_file.set_xlabel("file size (bytes)")
        by_file.set_ylabel("bytes per instruction")

        out = io.BytesIO()
        metadata: Dict[str, Optional[str]] = {"Title": title}
        if file_format == "svg":
            metadata["Date"] = None  # the same corpus, the same picture
        figure.savefig(out, format=file_format, metadata=metadata)
    return out.getvalue()


# ---- The run ----------------------------------------------------------------

def _seconds(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("must be more than 0 seconds")
    return value


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):
        self.print_usage(sys.stderr)
        self.exit(WRONG_COMMAND_LINE, f"{self.prog}: error: {message}\n")


def parse_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = _Parser(
        prog="python3 -m opwalk.corpus",
        description="Walks every regular file under DIR on Dask and writes one CSV row per file.")
    parser.add_argument("directories", nargs="+", metavar="DIR")
    parser.add_argument("--mode", type=int, choices=(16, 32, 64), default=32,
                        help="bits, as Opwalk -16/-32; 64 in the exact tables")
    parser.add_argument("--exact", action="store_true",
                        help="the processor's exact tables, which count invalid bytes (always so with --mode 64)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster, tcp://host:8786")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="processes of the local cluster (default: one per core)")
    parser.add_argument("--timeout", type=_seconds, default=DEFAULT_TIMEOUT, metavar="SECONDS",
                        help="how long to wait for the scheduler and its workers (default: %(default)g)")
    parser.add_argument("--dashboard", nargs="?", const=":8787", metavar="ADDRESS",
                        help="serve the local cluster's dashboard (default address :8787), and say where")
    parser.add_argument("--out", required=True, metavar="FILES.csv")
    parser.add_argument("--opcodes", metavar="OPCODES.csv", help="also count every opcode over the corpus")
    parser.add_argument("--plot", metavar="FILE.png|FILE.svg",
                        help="draw the corpus: instruction lengths, the most frequent opcodes, "
                             "bytes per instruction by file")
    parser.add_argument("--records", metavar="DIR",
                        help="also write each file's parts at every offset to DIR, one shard a file, "
                             "and DIR/index.csv")
    parser.add_argument("--records-format", choices=("npz", "npy"), default="npz",
                        help="the shards: compressed .npz (default) or .npy")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.plot is not None and plot_format(args.plot) is None:
        parser.error("--plot takes a file name ending in .png or .svg")
    return args


def _check_scheduler(address: str, timeout: float) -> None:
    """Fails at once on an address that cannot be a scheduler's, or where
    nothing answers."""
    from distributed.comm.addressing import parse_address, parse_host_port

    try:
        scheme, location = parse_address(address)
        if scheme not in ("tcp", "tls"):
            return
        host, port = parse_host_port(location, 8786)
    except (ValueError, TypeError) as error:
        raise Failure(f"--scheduler {address}: not an address ({error})") from None
    if not 0 < int(port) < 65536:
        raise Failure(f"--scheduler {address}: the port must be from 1 to 65535")
    try:
        socket.create_connection((host, int(port)), timeout=timeout).close()
    except socket.timeout:
        raise Failure(f"--scheduler {address}: no answer within {timeout:g} s") from None
    except socket.gaierror as error:
        raise Failure(f"--scheduler {address}: {error.strerror}") from None
    except OSError as error:
        raise Failure(f"--scheduler {address}: {_reason(error)}") from None


def _check_workers(client, where: str, timeout: float) -> None:
    """Fails, naming them, when workers cannot import opwalk; before any task."""
    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:
        raise Failure(f"{where}: no worker within {timeout:g} s") from None
    answers = client.run(exec, WORKER_CHECK, {}, on_error="return")
    failed = {address: answer for address, answer in answers.items() if isinstance(answer, BaseException)}
    if failed:
        names = "; ".join(f"{address} ({_exception_text(error)})" for address, error in sorted(failed.items()))
        raise Failure(f"{where}: {len(failed)} of {len(answers)} workers cannot import opwalk: {names}")


def _threads(client) -> int:
    """The threads of the cluster's workers, as many as the walk can use."""
    return sum(client.nthreads().values())


class Progress:
    """Dask's text progress bar, drawn from the run's own loop, on a terminal."""

    def __init__(self, total: int, stream):
        self.total, self.stream, self.start = total, stream, time.monotonic()

    def show(self, done: int) -> None:
        fraction = done / self.total if self.total else 1.0
        bar = "#" * int(fraction * 40)
        elapsed = time.monotonic() - self.start
        self.stream.write(f"\r[{bar:<40}] | {fraction * 100:3.0f}% Completed | {elapsed:4.1f}s")
        if done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def walk_corpus(client, files: List[Listed], mode: int, with_opcodes: bool, with_lengths: bool,
                show_progress: bool, timeout: float, exact: bool = False,
                records: Optional[Tuple[str, str]] = None
                ) -> Tuple[List[FileRow], Optional[np.ndarray], Optional[np.ndarray]]:
    """Walks the listed files on the cluster behind `client`: every file's row,
    in listing order, and the opcodes and lengths summed over the tasks."""
    from distributed import wait

    # The task by its module's name, so that workers import it, even when
    # this file runs as __main__ (python3 -m opwalk.corpus).
    from opwalk.corpus import walk_task as task_function

    rows: List[FileRow] = [FileRow(file.path, error=file.error) for file in files]
    pending = [index for index, file in enumerate(files) if not file.error]
    sizes = [files[index].size for index in pending]
    tasks = [[pending[i] for i in task] for task in batches(sizes, _threads(client))]
    tasks.sort(key=lambda task: -sum(files[index].size for index in task))  # the longest first
    run = uuid.uuid4().hex  # keys of their own on a shared cluster
    futures = client.map(task_function, [[files[index].path for index in task] for task in tasks],
                         mode=mode, with_opcodes=with_opcodes, with_lengths=with_lengths, exact=exact,
                         records=records, pure=False,
                         key=[f"opwalk-{run}-{number}" for number in range(len(tasks))])
    task_of = {future.key: task for future, task in zip(futures, tasks)}
    opcodes = np.zeros(OPCODE_SLOTS, dtype=np.uint64) if with_opcodes else None
    lengths = np.zeros(LENGTH_SLOTS, dtype=np.uint64) if with_lengths else None
    progress = Progress(len(futures), sys.stdout) if show_progress else None
    waiting = set(futures)
    finished = 0
    alone_since: Optional[float] = None  # since when the cluster has had no worker
    try:
        while waiting:
            if progress:
                progress.show(finished)
            try:
                done, waiting = wait(waiting, timeout=1, return_when="FIRST_COMPLETED")
            except TimeoutError:
                if client.scheduler_info().get("workers"):
                    alone_since = None
                elif alone_since is None:
                    alone_since = time.monotonic()
                elif time.monotonic() - alone_since > timeout:
                    raise Failure(f"the cluster has had no worker for {timeout:g} s") from None
                continue
            for future in done:
                task = task_of[future.key]
                if future.status == "finished":
                    task_rows, task_opcodes, task_lengths = future.result()
                    for index, row in zip(task, task_rows):
                        rows[index] = row
                    if opcodes is not None:
                        opcodes += task_opcodes
                    if lengths is not None:
                        lengths += task_lengths
                else:
                    error = future.exception() if future.status == "error" else future.status
                    reason = _exception_text(error) if isinstance(error, BaseException) else str(error)
                    for index in task:
                        rows[index] = FileRow(files[index].path, error=f"the task failed: {reason}")
                future.release()
                finished += 1
        if progress:
            progress.show(finished)
    except BaseException:
        try:
            client.cancel(list(waiting))
        except BaseException:  # a second Ctrl-C, or a cluster gone: closing the client is enough
            pass
        raise
    return rows, opcodes, lengths


def summary(rows: List[FileRow], seconds: float) -> str:
    """The line that sums the run up; `seconds`: the listing's and the walk's,
    the cluster's start and stop left out."""
    files = len(rows)
    walked = sum(row.bytes or 0 for row in rows)
    instructions = sum(row.instructions or 0 for row in rows)
    errors = sum(1 for row in rows if row.error)
    rate = walked / seconds / 1e6 if seconds > 0 else 0.0
    shown = f"{rate:.0f}" if rate >= 10 else f"{rate:.2g}"
    return (f"{files} files, {walked} bytes, {instructions} instructions, {errors} "
            f"error{'' if errors == 1 else 's'}, {seconds:.2f} s, {shown} MB/s")


def _silence_dask() -> None:
    """No more of Dask's log lines or warnings: the run is over."""
    import warnings
    for name in ("distributed", "tornado", "asyncio", "bokeh"):
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)
    warnings.filterwarnings("ignore", module="distributed")
    warnings.filterwarnings("ignore", module="tornado")


def run(args: argparse.Namespace, outputs: List[Output], resources: Dict[str, Any]) -> int:
    """The run, with `resources` holding the cluster and the client for the
    caller to close."""
    if args.plot is not None:
        try:
            import matplotlib  # noqa: F401  (before the walk, not after it)
        except ImportError as error:
            raise Failure(f"--plot needs matplotlib (Debian's python3-matplotlib): {error}") from None

    # The client's warnings while a walk goes on (a worker lost to the same
    # Ctrl-C, its tasks rescheduled) say nothing that the run's own line does
    # not: they would only come before it.
    logging.getLogger("distributed.client").setLevel(logging.ERROR)

    listing_started = time.monotonic()
    files = list(list_files(args.directories))
    listing_seconds = time.monotonic() - listing_started
    check_outputs(outputs, {file.identity for file in files if file.identity is not None})
    # --records: a directory this run can write its shards to, before any work.
    records = None
    if args.records is not None:
        try:
            os.makedirs(args.records, exist_ok=True)
        except OSError as error:
            raise Failure(f"--records {args.records}: {_reason(error)}") from None
        if not os.access(args.records, os.W_OK | os.X_OK):
            raise Failure(f"--records {args.records}: {os.strerror(errno.EACCES)}")
        records = (os.path.abspath(args.records), args.records_format)

    # Dask's own log lines say nothing the rows and the one line do not;
    # DASK_LOGGING__DISTRIBUTED=info brings them back, here and on the local
    # cluster's workers.
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
    # Nor does the local cluster's workers' profiler, which samples their
    # threads every 10 ms, at a cost (here) of a sixth of their time.
    os.environ.setdefault("DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED", "False")
    from distributed import Client, LocalCluster

    if args.scheduler:
        where = f"--scheduler {args.scheduler}"
        _check_scheduler(args.scheduler, args.timeout)
        try:
            client = resources["client"] = Client(args.scheduler, timeout=args.timeout)
        except Exception as error:
            raise Failure(f"{where}: {_exception_text(error)}") from None
    else:
        where = "the local cluster"
        # Its processes start with SIGINT and SIGTERM blocked, as the threads
        # that start them have them from this one: a Ctrl-C at the terminal,
        # or a SIGTERM to the whole process group, stops this process alone,
        # which closes the cluster (a worker stopped by the signal would be
        # started again by its nanny, only to be closed as it starts). One
        # that comes meanwhile takes effect once it has started.
        # (multiprocessing's resource tracker, started first, would unblock
        # them in the thread that starts it.)
        from multiprocessing import resource_tracker
        resource_tracker.ensure_running()
        _block_signals()
        try:
            cluster = resources["cluster"] = LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=args.dashboard, silence_logs=logging.ERROR,
                # Without a dashboard, the scheduler's HTTP server on a port of
                # its own, never contending for the dashboard's.
                scheduler_kwargs={} if args.dashboard else {"dashboard": False, "dashboard_address": ":0"})
            client = resources["client"] = Client(cluster)
        finally:
            _unblock_signals()
    if args.dashboard:
        print(f"{PROGRAM}: the dashboard is at {client.dashboard_link}", file=sys.stderr)
    _check_workers(client, where, args.timeout)

    walk_started = time.monotonic()
    rows, opcodes, lengths = walk_corpus(client, files, args.mode, args.opcodes is not None or args.plot is not None,
                                         args.plot is not None, sys.stdout.isatty(), args.timeout,
                                         args.exact or args.mode == 64, records)
    if records is not None:
        write_records_index(records[0], rows, records[1])
    walk_seconds = time.monotonic() - walk_started

    line = summary(rows, listing_seconds + walk_seconds)
    content = {outputs[0]: csv_bytes(COLUMNS, (row.cells() for row in rows))}
    if args.opcodes is not None:
        assert opcodes is not None
        content[outputs[1]] = csv_bytes(["opcode", "count"], ((opcode_name(slot), int(count))
                                                              for slot, count in enumerate(opcodes) if count))
    if args.plot is not None:
        plot = next(output for output in outputs if output.option == "--plot")
        assert lengths is not None and opcodes is not None
        content[plot] = draw(rows, lengths, opcodes, args.plot.lower().rsplit(".", 1)[1],
                             f"{' '.join(escape(top) for top in args.directories)}: {line}")
    _block_signals()  # every output whole and in place, or none touched
    for output, data in content.items():
        output.write(data)
    for output in outputs:
        output.commit()
    print(f"{PROGRAM}: {line}", file=sys.stderr)
    return ROWS_WITH_ERRORS if any(row.error for row in rows) else CLEAN


def _close(resources: Dict[str, Any]) -> None:
    """Closes the client and the cluster, quietly."""
    for name in ("client", "cluster"):
        closing = resources.get(name)
        if closing is not None:
            try:
                closing.close()
            except BaseException:
                pass


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_arguments(argv)
    outputs = [Output("--out", args.out)]
    if args.opcodes is not None:
        outputs.append(Output("--opcodes", args.opcodes))
    if args.plot is not None:
        outputs.append(Output("--plot", args.plot))
    resources: Dict[str, Any] = {}
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    handlers = {number: signal.signal(number, _interrupt) for number in _SIGNALS}
    message: Optional[str] = None
    try:
        status = run(args, outputs, resources)
    except Failure as failure:
        status, message = FAILED, str(failure)
    except (Interrupted, KeyboardInterrupt) as interruption:
        number = interruption.number if isinstance(interruption, Interrupted) else signal.SIGINT
        status, message = 128 + number, "interrupted"
    except Exception as error:  # not foreseen: still one line
        status, message = FAILED, _exception_text(error)
    finally:
        _block_signals()  # a second Ctrl-C does not cut the cleaning up short
        for output in outputs:
            output.discard()
        _silence_dask()
        _close(resources)
        # A signal that came meanwhile is dropped, not raised on the way out.
        pending = signal.sigpending() & _SIGNALS
        while pending and signal.sigtimedwait(pending, 0) is not None:
            pending = signal.sigpending() & _SIGNALS
        for number, handler in handlers.items():
            signal.signal(number, handler)
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    if message is not None:
        print(f"{PROGRAM}: {message}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
