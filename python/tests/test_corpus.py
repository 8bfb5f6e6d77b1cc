"""python3 -m opwalk.corpus on a LocalCluster and on a cluster started here
on the loopback address, against Oplist's listing of every file; its outputs,
its bad files, its failures and interruptions, its summary and its plot."""
import collections
import csv
import errno
import json
import os
import pty
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Optional

import numpy as np
import pytest

import opwalk
from conftest import OPLIST, PACKAGE_DIR, oplist
from opwalk import corpus

RUN_LIMIT = 600  # seconds for one corpus run, cluster start included
FAIL_FAST = 30  # seconds within which a run that cannot start must have ended

# Root reads any file whatever its mode: as root, every corpus run (and the
# cluster's workers) runs as nobody, for whom the files of mode 000 are truly
# unreadable.
AS_READER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] if os.geteuid() == 0 else []

SUMMARY = re.compile(r"opwalk\.corpus: (\d+) files, (\d+) bytes, (\d+) instructions, (\d+) errors?, "
                     r"[\d.]+ s, [\d.]+ MB/s\n")


def _open_to_all(path: Path) -> bool:
    """Whether anyone may enter every directory down to `path`."""
    return all(os.stat(part).st_mode & stat.S_IXOTH for part in [path, *path.parents])


@pytest.fixture(scope="module")
def reader_env():
    """The environment of a corpus run and of its workers: the package as
    built, copied where anyone may read it (the reader among them), since the
    checkout may lie where only its owner may enter (a mktemp -d, /root)."""
    root = next(Path(place) for place in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm")
                if os.path.isdir(place) and _open_to_all(Path(place)))
    directory = Path(tempfile.mkdtemp(prefix="opwalk-package-", dir=root))
    shutil.copytree(PACKAGE_DIR / "opwalk", directory / "opwalk")
    for path in [directory, *directory.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)
    yield {**os.environ, "PYTHONPATH": str(directory)}
    shutil.rmtree(directory)


# Every opcode map of the exact tables (VEX 0F 38, VEX 0F, 0F 38, 0F 3A,
# EVEX 0F, XOP 8 and 3DNow!), and bytes that 64-bit code has no instruction
# for (06 PUSH ES, 27 DAA, 37 AAA, 60 PUSHA, D4 AAM), which 16- and 32-bit
# code has.
MAPS_AND_INVALID = bytes.fromhex("c4e27918c0 c5f877 0f3800c1 0f3a0fc108 62f17c4810c1 8fe878c0c105 0f0fc19e"
                                 "90 06 90 27 90 37 90 60 90 d40a c3")


@pytest.fixture(scope="module")
def tree():
    """A small tree of real and odd files, and the error each unreadable file
    or directory must get. The FIFO and the symbolic links are left out."""
    with tempfile.TemporaryDirectory(prefix="opwalk-corpus-") as directory:
        top = Path(directory)
        top.chmod(0o755)
        (top / "nested" / "deeper").mkdir(parents=True)
        (top / "closed").mkdir()
        shutil.copy(OPLIST, top / "Oplist")
        module = next((PACKAGE_DIR / "opwalk").glob("_opwalk*"))
        shutil.copy(module, top / "nested" / "module.so")
        rng = np.random.default_rng(7)
        (top / "nested" / "random.bin").write_bytes(rng.integers(0, 256, 200_000, dtype=np.uint8).tobytes())
        (top / "nested" / "deeper" / "prefix-tail.bin").write_bytes(b"\x90\xB8\x01" + b"\x66" * 300)
        (top / "nested" / "deeper" / "short.bin").write_bytes(b"\xB8\x01")
        (top / "nested" / "maps.bin").write_bytes(MAPS_AND_INVALID)
        (top / "empty").write_bytes(b"")
        (top / "secret.bin").write_bytes(b"\x90")
        (top / "closed" / "inside.bin").write_bytes(b"\x90")
        os.mkfifo(top / "nested" / "fifo")
        (top / "link-to-Oplist").symlink_to(top / "Oplist")
        (top / "dangling").symlink_to(top / "nowhere")
        for path in [top, *top.rglob("*")]:
            if path.is_dir() and not path.is_symlink():
                path.chmod(0o755)
            elif path.is_file() and not path.is_symlink():
                path.chmod(0o644)
        (top / "secret.bin").chmod(0)
        (top / "closed").chmod(0)
        errors = {str(top / "secret.bin"): "Permission denied", str(top / "closed"): "Permission denied"}
        yield top, errors
        (top / "closed").chmod(0o755)


def readable_files(top: Path, errors: Dict[str, str]) -> List[Path]:
    return [path for path in top.rglob("*")
            if path.is_file() and not path.is_symlink() and str(path) not in errors and path.parent.name != "closed"]


def expected_rows(top: Path, errors: Dict[str, str], mode: int, exact: bool = False) -> Dict[str, List[str]]:
    """Every file's row as Oplist counts it (in the exact tables, as the
    module's table() does), and the errors."""
    rows = {path: ["", "", "", "", error, ""] for path, error in errors.items()}
    for path in readable_files(top, errors):
        size = path.stat().st_size
        if exact:
            table = opwalk.table(path.read_bytes(), mode, exact=True)
            lengths = table["length"].tolist()
            invalid = int(table["invalid"].sum())
        else:
            lengths = [len(instruction) for _, instruction in oplist(path, mode)]
            invalid = 0
        rows[str(path)] = [str(size), str(len(lengths)), str(sum(lengths) - size), str(max(lengths, default=0)),
                           "", str(invalid)]
    return rows


def opcode_names(table: np.ndarray) -> collections.Counter:
    """The opcodes of table()'s rows as the manuals write them, in hex (8B,
    0F80, 0F3800); an invalid row has none."""
    valid = table["opcode"][~table["invalid"]] if "invalid" in table.dtype.names else table["opcode"]
    return collections.Counter(f"{opcode:02X}" if opcode < 0x100 else f"{opcode:04X}" if opcode < 0x10000 else
                               f"{opcode:06X}" for opcode in valid.tolist())


def expected_opcodes(top: Path, errors: Dict[str, str], mode: int, exact: bool = False) -> Dict[str, str]:
    counts: collections.Counter = collections.Counter()
    for path in readable_files(top, errors):
        counts.update(opcode_names(opwalk.table(path.read_bytes(), mode, exact=exact)))
    return {name: str(count) for name, count in counts.items()}


@pytest.fixture
def out():
    """A directory the corpus run may write to."""
    with tempfile.TemporaryDirectory(prefix="opwalk-out-") as directory:
        os.chmod(directory, 0o777)
        yield Path(directory)


def corpus_command(arguments: List[str], reader: bool = True) -> List[str]:
    return [*(AS_READER if reader else []), sys.executable, "-m", "opwalk.corpus", *arguments]


def run_corpus(arguments: List[str], out: Path, env: Dict[str, str], status: int = 2,
               reader: bool = True) -> subprocess.CompletedProcess:
    """A whole run, by default as the reader and to files.csv and opcodes.csv
    in `out`; its status must be `status` (2: some rows carry errors)."""
    run = subprocess.run(corpus_command([*arguments, "--out", str(out / "files.csv"),
                                         "--opcodes", str(out / "opcodes.csv")], reader),
                         capture_output=True, text=True, timeout=RUN_LIMIT, cwd=out,
                         env={**env, "HOME": str(out)})
    assert run.returncode == status, run.stderr
    return run


def check_output(out: Path, top: Path, errors: Dict[str, str], mode: int, exact: bool = False):
    for name in ("files.csv", "opcodes.csv"):
        text = (out / name).read_bytes()
        assert b"\r" not in text and text.endswith(b"\n")  # LF line ends, as the shell's tools want
    with open(out / "files.csv", newline="") as file:
        rows = list(csv.reader(file))
    assert rows[0] == ["path", "bytes", "instructions", "slack", "longest", "error", "invalid"]
    assert {row[0]: row[1:] for row in rows[1:]} == expected_rows(top, errors, mode, exact)
    assert len(rows) - 1 == len(expected_rows(top, errors, mode, exact))  # each file once; the FIFO left out
    with open(out / "opcodes.csv", newline="") as file:
        opcodes = list(csv.reader(file))
    assert opcodes[0] == ["opcode", "count"]
    assert dict(opcodes[1:]) == expected_opcodes(top, errors, mode, exact)


def check_summary(stderr: str, out: Path):
    """The one line at the end: the files, bytes, instructions and errors of files.csv."""
    match = SUMMARY.fullmatch(stderr)
    assert match, stderr
    with open(out / "files.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    assert [int(figure) for figure in match.groups()] == [
        len(rows), sum(int(row["bytes"] or 0) for row in rows),
        sum(int(row["instructions"] or 0) for row in rows), sum(1 for row in rows if row["error"])]


# ---- Whole runs ---------------------------------------------------------------

def test_local_cluster_of_two_workers(tree, out: Path, reader_env):
    top, errors = tree
    run = run_corpus([str(top), "--workers", "2"], out, reader_env)
    check_output(out, top, errors, 32)
    assert run.stdout == ""  # not a terminal: no progress bar
    check_summary(run.stderr, out)


@pytest.mark.parametrize("options, mode", [(["--mode", "64"], 64), (["--mode", "16", "--exact"], 16)])
def test_the_exact_tables_count_what_the_module_does(options: List[str], mode: int, tree, out: Path, reader_env):
    """In the exact tables each file's figures, its invalid bytes and the
    opcodes of every map are those of the module's table() in that mode."""
    top, errors = tree
    run = run_corpus([str(top), *options, "--workers", "1"], out, reader_env)
    check_output(out, top, errors, mode, exact=True)
    check_summary(run.stderr, out)


@pytest.fixture
def loopback_cluster(out: Path, reader_env):
    """A scheduler and two worker processes on 127.0.0.1, stopped at the end."""
    with cluster_on_loopback(out, reader_env, 2, AS_READER) as address:
        yield address


class cluster_on_loopback:
    """A scheduler and `workers` worker processes on 127.0.0.1, run with
    `env` under `prefix`; the scheduler's address while it lasts."""

    def __init__(self, out: Path, env: Dict[str, str], workers: int, prefix: List[str]):
        self.out, self.env, self.workers, self.prefix = out, {**env, "HOME": str(out)}, workers, prefix
        self.started: List[subprocess.Popen] = []

    def start(self, *command: str) -> None:
        self.started.append(subprocess.Popen([*self.prefix, sys.executable, "-m", *command],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                             start_new_session=True, cwd=self.out, env=self.env))

    def __enter__(self) -> str:
        scheduler_file = self.out / f"scheduler-{len(self.started)}.json"
        common = ["--host", "127.0.0.1", "--no-dashboard", "--scheduler-file", str(scheduler_file)]
        try:
            self.start("distributed.cli.dask_scheduler", "--port", "0", *common)
            deadline = time.monotonic() + 120
            while not scheduler_file.exists() or not scheduler_file.read_text().strip():
                assert time.monotonic() < deadline, "the scheduler did not start"
                assert self.started[0].poll() is None, "the scheduler stopped"
                time.sleep(0.2)
            address = json.loads(scheduler_file.read_text())["address"]
            assert address.startswith("tcp://127.0.0.1:")
            if self.workers:
                self.start("distributed.cli.dask_worker", "--nworkers", str(self.workers), "--nthreads", "1",
                           *common)
                from distributed import Client
                with Client(address, timeout=60) as client:
                    client.wait_for_workers(self.workers, timeout=120)
            return address
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *exception) -> None:
        for process in reversed(self.started):
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado, under Client
def test_through_scheduler(tree, loopback_cluster: str, out: Path, reader_env):
    top, errors = tree
    run = run_corpus([str(top), "--mode", "16", "--scheduler", loopback_cluster], out, reader_env)
    check_output(out, top, errors, 16)
    check_summary(run.stderr, out)


def test_progress_bar_on_a_terminal(tree, tmp_path: Path):
    top, _ = tree
    controller, terminal = pty.openpty()
    process = subprocess.Popen([sys.executable, "-m", "opwalk.corpus", str(top / "nested" / "deeper"),
                                "--workers", "1", "--out", str(tmp_path / "files.csv")],
                               stdout=terminal, stderr=subprocess.DEVNULL)
    os.close(terminal)
    shown = b""
    try:
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            shown += chunk
        assert process.wait(timeout=RUN_LIMIT) == 0
    finally:
        os.close(controller)
        if process.poll() is None:
            process.kill()
            process.wait()
    assert b"100% Completed" in shown


def test_a_clean_corpus_ends_with_status_0_and_no_word_of_a_dashboard(tree, out: Path):
    """No dashboard unless asked for: the port Dask would take for one is
    busy here, and still nothing but the summary reaches standard error."""
    top, _ = tree
    with socket.socket() as busy:
        busy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            busy.bind(("0.0.0.0", 8787))
            busy.listen()
        except OSError:
            pass  # busy already
        run = run_corpus([str(top / "nested"), "--workers", "1"], out, os.environ, status=0, reader=False)
    check_summary(run.stderr, out)


def test_the_dashboard_when_asked_for(tree, out: Path):
    top, _ = tree
    run = subprocess.run(corpus_command([str(top / "nested" / "deeper"), "--workers", "1", "--dashboard", ":0",
                                         "--out", str(out / "files.csv")], reader=False),
                         capture_output=True, text=True, timeout=RUN_LIMIT)
    assert run.returncode == 0, run.stderr
    first, summary = run.stderr.splitlines(keepends=True)
    assert re.fullmatch(r"opwalk\.corpus: the dashboard is at http://127\.0\.0\.1:\d+/status\n", first)
    assert SUMMARY.fullmatch(summary)


# ---- Names ------------------------------------------------------------------

NAMES = [b"plain.bin", "caf\u00e9-utf8.bin".encode(), b"caf\xe9-latin1.bin", b"\xff\xfe", b"back\\slash",
         b"back\\x41-not-an-escape", b"new\nline", b"tab\there, comma", b'quote"d', b"\x7f-delete"]


@pytest.mark.parametrize("name", NAMES, ids=repr)
def test_a_name_round_trips_through_its_escape(name: bytes):
    cell = corpus.escape(os.fsdecode(name))
    assert cell.isprintable() and cell.encode("utf-8")  # one line of UTF-8, whatever the name
    assert corpus.unescape(cell) == name
    # The shell's printf '%b' undoes it too.
    assert subprocess.run(["printf", "%b", cell], capture_output=True, check=True).stdout == name


def test_names_that_are_not_utf8_are_written_and_found_again(out: Path, reader_env):
    """Every row's path, unescaped, names the file it counts; the old CSV is
    replaced only by the whole new one."""
    top = out / "names"
    top.mkdir()
    for number, name in enumerate(NAMES):
        with open(os.fsencode(top) + b"/" + name, "wb") as file:
            file.write(b"\x90" * (number + 1))
    (out / "files.csv").write_text("old\n")
    run = run_corpus([str(top), "--workers", "1"], out, reader_env, status=0)
    check_summary(run.stderr, out)
    with open(out / "files.csv", newline="", encoding="utf-8") as file:
        rows = list(csv.DictReader(file))
    found = {}
    for row in rows:
        path = os.fsdecode(corpus.unescape(row["path"]))
        assert os.path.isfile(path)
        assert int(row["bytes"]) == int(row["instructions"]) == os.path.getsize(path)
        found[os.fsencode(path)] = row
    assert set(found) == {os.fsencode(top) + b"/" + name for name in NAMES}


# ---- The outputs --------------------------------------------------------------

def _output_cases():
    """(arguments in a tree `top` with the file top/input.bin, the error the
    line must give): each refused before any work."""
    return {
        "--out names an input file": (["--out", "{top}/input.bin"], "--out {top}/input.bin: is one of the input files"),
        "--opcodes names an input file": (["--out", "{out}/files.csv", "--opcodes", "{top}/input.bin"],
                                          "--opcodes {top}/input.bin: is one of the input files"),
        "--out names an input file by a link": (["--out", "{out}/link-to-input"],
                                                "--out {out}/link-to-input: is one of the input files"),
        "--out names an input file by a hard link": (["--out", "{out}/hard-link-to-input"],
                                                     "--out {out}/hard-link-to-input: is one of the input files"),
        "--opcodes names --out": (["--out", "{out}/files.csv", "--opcodes", "{out}/files.csv"],
                                  "--opcodes {out}/files.csv: the same file as --out"),
        "--opcodes names --out otherwise": (["--out", "{out}/files.csv", "--opcodes", "{out}/./files.csv"],
                                            "--opcodes {out}/./files.csv: the same file as --out"),
        "--plot names --out": (["--out", "{out}/x.svg", "--plot", "{out}/x.svg"],
                               "--plot {out}/x.svg: the same file as --out"),
        "--out in a missing directory": (["--out", "{out}/missing/files.csv"],
                                         "--out {out}/missing/files.csv: No such file or directory"),
        "--out a directory": (["--out", "{top}"], "--out {top}: Is a directory"),
        "--opcodes where it cannot be written": (["--out", "{out}/files.csv", "--opcodes", "{out}/closed/o.csv"],
                                                 "--opcodes {out}/closed/o.csv: Permission denied"),
    }


@pytest.mark.parametrize("case", list(_output_cases()))
def test_outputs_that_cannot_be_had_are_refused_before_any_work(case: str, out: Path, reader_env):
    """The scheduler named here is one where nothing listens: the refusal,
    not that, is what the run reports, so it came first; nothing is touched."""
    arguments, error = _output_cases()[case]
    top = out / "top"
    top.mkdir()
    (top / "input.bin").write_bytes(b"\x90\x90")
    (out / "link-to-input").symlink_to(top / "input.bin")
    os.link(top / "input.bin", out / "hard-link-to-input")
    (out / "files.csv").write_text("old\n")
    (out / "closed").mkdir(mode=0o555)
    os.chmod(out / "closed", 0o555)
    before = {path: path.read_bytes() for path in out.rglob("*") if path.is_file()}
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        nowhere = f"tcp://127.0.0.1:{probe.getsockname()[1]}"  # bound, not listening: refused
        run = subprocess.run(corpus_command([str(top), "--scheduler", nowhere,
                                             *[argument.format(top=top, out=out) for argument in arguments]]),
                             capture_output=True, text=True, timeout=FAIL_FAST, cwd=out,
                             env={**reader_env, "HOME": str(out)})
    assert (run.returncode, run.stderr) == (1, f"opwalk.corpus: {error.format(top=top, out=out)}\n")
    assert {path: path.read_bytes() for path in out.rglob("*") if path.is_file()} == before


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_failed_write_leaves_the_old_outputs(tree, loopback_cluster: str, out: Path, reader_env):
    """Writing --out stops at the file-size limit, after the whole walk: the
    old CSVs stay whole, and nothing is left beside them."""
    top, _ = tree
    (out / "files.csv").write_text("old files\n")
    (out / "opcodes.csv").write_text("old opcodes\n")
    kept = {path.name for path in out.iterdir()}

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (300, 300))

    run = subprocess.run(corpus_command([str(top), "--scheduler", loopback_cluster, "--out", str(out / "files.csv"),
                                         "--opcodes", str(out / "opcodes.csv")]),
                         capture_output=True, text=True, timeout=RUN_LIMIT, preexec_fn=limit_file_size, cwd=out,
                         env={**reader_env, "HOME": str(out)})
    assert (run.returncode, run.stderr) == (1, f"opwalk.corpus: --out {out / 'files.csv'}: File too large\n")
    assert (out / "files.csv").read_text() == "old files\n"
    assert (out / "opcodes.csv").read_text() == "old opcodes\n"
    assert {path.name for path in out.iterdir()} == kept


def _session_processes(session: int) -> List[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.getsid(int(entry.name)) == session:
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def _file_open_in(session: int, path: Path) -> bool:
    for pid in _session_processes(session):
        try:
            for fd in Path(f"/proc/{pid}/fd").iterdir():
                if os.readlink(fd) == str(path):
                    return True
        except OSError:
            pass
    return False


@pytest.mark.parametrize("number, moment", [(signal.SIGINT, "starting"), (signal.SIGINT, "walking"),
                                            (signal.SIGTERM, "walking")])
def test_an_interrupted_run_says_so_in_one_line_and_leaves_the_old_outputs(number: int, moment: str, out: Path):
    """Ctrl-C at the terminal (SIGINT to the whole process group) while the
    cluster starts, or while a worker walks a long file; or SIGTERM."""
    top = out / "top"
    top.mkdir()
    long_file = top / "sparse.bin"
    with open(long_file, "wb") as file:
        file.truncate(64 << 30)  # a walk of a minute or more
    (top / "small.bin").write_bytes(b"\x90")
    (out / "files.csv").write_text("old\n")
    process = subprocess.Popen(corpus_command([str(top), "--workers", "2", "--out", str(out / "files.csv")],
                                              reader=False),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + RUN_LIMIT
        if moment == "starting":
            while not any(path.name.endswith(".tmp") for path in out.iterdir()):
                assert time.monotonic() < deadline and process.poll() is None
                time.sleep(0.05)
        else:
            while not _file_open_in(process.pid, long_file):
                assert time.monotonic() < deadline and process.poll() is None
                time.sleep(0.1)
        os.killpg(process.pid, number)
        stderr = process.communicate(timeout=120)[1]
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    assert (process.returncode, stderr) == (128 + number, "opwalk.corpus: interrupted\n")
    assert (out / "files.csv").read_text() == "old\n"
    assert sorted(path.name for path in out.iterdir()) == ["files.csv", "top"]
    deadline = time.monotonic() + 30  # the workers go with it
    while _session_processes(process.pid):
        assert time.monotonic() < deadline, "workers outlived the run"
        time.sleep(0.2)


# ---- Bad files ----------------------------------------------------------------

def _walk_in_a_child(paths: List[str], memory: Optional[int] = None, timeout: float = FAIL_FAST) -> list:
    """walk_batch in a process of its own (bounded in address space when
    `memory` is given): its rows, as (path, bytes, instructions, slack,
    longest, error), and its opcode counts as {slot: count}."""
    script = textwrap.dedent(f"""
        import json, resource, sys
        if {memory!r}:
            resource.setrlimit(resource.RLIMIT_AS, ({memory!r}, {memory!r}))
        from opwalk import corpus
        rows, opcodes = corpus.walk_batch({paths!r}, 32, True)
        print(json.dumps([[[row.path, row.bytes, row.instructions, row.slack, row.longest, row.error]
                           for row in rows], {{int(slot): int(opcodes[slot]) for slot in opcodes.nonzero()[0]}}]))
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr
    rows, opcodes = json.loads(run.stdout)
    return [tuple(row) for row in rows], {int(slot): count for slot, count in opcodes.items()}


def test_a_file_swapped_after_the_listing_is_its_error_row(tmp_path: Path):
    """Listed as regular files, then replaced: by a FIFO no one writes to, a
    link to an endless device, a directory. Each is an error row at once."""
    swapped = {"fifo": "Not a regular file", "link-to-zero": "Is a symbolic link",
               "directory": "Not a regular file"}
    for name in [*swapped, "kept"]:
        (tmp_path / name).write_bytes(b"\x90")
    for name in swapped:
        (tmp_path / name).unlink()
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "link-to-zero").symlink_to("/dev/zero")
    (tmp_path / "directory").mkdir()
    rows, opcodes = _walk_in_a_child([str(tmp_path / name) for name in [*swapped, "kept"]], memory=2 << 30)
    assert rows == [*[(str(tmp_path / name), None, None, None, None, error) for name, error in swapped.items()],
                    (str(tmp_path / "kept"), 1, 1, 0, 1, "")]
    assert opcodes == {0x90: 1}


def test_a_file_larger_than_a_worker_can_hold_gets_its_figures(tmp_path: Path):
    """3 GiB of zeros (00 00, two bytes each) in a process that may map 1 GiB
    in all: walked a piece at a time."""
    huge = tmp_path / "huge.sparse"
    with open(huge, "wb") as file:
        file.truncate((3 << 30) + 1)  # and one byte over: the last instruction takes one of the slack
    (tmp_path / "small.bin").write_bytes(b"\x90")
    rows, opcodes = _walk_in_a_child([str(huge), str(tmp_path / "small.bin")], memory=1 << 30, timeout=RUN_LIMIT)
    instructions = (3 << 30) // 2 + 1
    assert rows == [(str(huge), (3 << 30) + 1, instructions, 1, 2, ""), (str(tmp_path / "small.bin"), 1, 1, 0, 1, "")]
    assert opcodes == {0x00: instructions, 0x90: 1}


@pytest.mark.parametrize("raised, error", [(MemoryError(), "Cannot allocate memory"),
                                           (RuntimeError("went\nwrong"), "RuntimeError: went wrong"),
                                           (ValueError(), "ValueError"),
                                           (OSError(errno.EIO, "Input/output error"), "Input/output error")])
def test_any_failure_while_walking_a_file_is_its_error_row(tmp_path: Path, monkeypatch, raised, error):
    (tmp_path / "bad").write_bytes(b"\x90")
    (tmp_path / "good").write_bytes(b"\x90\x90")
    walk = corpus._opwalk.__dict__.get("_walk_piece")

    def failing(buffer, *arguments):
        if len(buffer) == 1:
            raise raised
        return walk(buffer, *arguments)

    monkeypatch.setattr(corpus._opwalk, "_walk_piece", failing, raising=False)
    monkeypatch.setattr(corpus._opwalk, "_file_summary", failing, raising=False)
    rows, opcodes = corpus.walk_batch([str(tmp_path / "bad"), str(tmp_path / "good")], 32, True)
    assert [(row.bytes, row.error) for row in rows] == [(None, error), (2, "")]
    assert opcodes[0x90] == 2 and opcodes.sum() == 2  # nothing of the bad file


def _pieces_cases():
    rng = np.random.default_rng(11)
    code = Path(OPLIST).read_bytes()[:30_000]
    prefixes = bytes([0x66, 0x67, 0xF3, 0x2E, 0xF0, 0x66])
    return {
        "real code": code,
        "random bytes": rng.integers(0, 256, 50_000, dtype=np.uint8).tobytes(),
        "a prefix run longer than a piece": b"\x90" + prefixes * 3000 + b"\x0F\x80" + bytes(8) + code[:3000],
        "a prefix run at the end": code[:5000] + b"\x66\x67" * 5000,
        "prefix runs that cancel": code[:1000] + b"\x66\x66\x67\x67" * 3000 + b"\xB8\x01\x02\x03\x04" + code[:1000],
        "0F at the end": code[:7001] + b"\x0F",
        "every map, and invalid bytes": MAPS_AND_INVALID * 50,
        "VEX at the end": code[:3000] + b"\xC4\xE2",
        "only prefixes": b"\xF3" * 20_000,
        "a run of prefixes of 40 KB among short instructions": code[:5000] + b"\x66" * 40_000 + code[:5000],
        "one byte": b"\x90",
        "empty": b"",
    }


@pytest.mark.parametrize("case", list(_pieces_cases()))
@pytest.mark.parametrize("mode, exact", [(32, False), (16, False), (64, True), (32, True)],
                         ids=["32", "16", "exact 64", "exact 32"])
def test_a_file_walked_in_pieces_counts_what_the_whole_walk_does(case: str, mode: int, exact: bool,
                                                                 tmp_path: Path):
    """Pieces of 1, 7, 4,000 and 100,000 bytes (each with the carry), against
    table() of the whole: instructions, slack, longest, invalid bytes, lengths
    and opcodes; and the same row counting neither lengths nor opcodes. (In the
    exact tables, an instruction that a piece's end cuts short must not be
    counted as invalid bytes.)"""
    data = _pieces_cases()[case]
    path = tmp_path / "file"
    path.write_bytes(data)
    whole = opwalk.table(data, mode, exact=exact)
    ends = np.append(whole["start"][1:], whole["start"][-1] + whole["length"][-1]) if len(whole) else []
    lengths = np.asarray(ends, dtype=np.int64) - whole["start"].astype(np.int64)
    expected_lengths = np.bincount(np.minimum(lengths, corpus.LENGTH_SLOTS - 1), minlength=corpus.LENGTH_SLOTS)
    invalid = int(whole["invalid"].sum()) if exact else 0
    for piece_bytes in (1, 7, 4000, 100_000):
        counted_lengths = np.zeros(corpus.LENGTH_SLOTS, dtype=np.uint64)
        counted_opcodes = np.zeros(corpus.OPCODE_SLOTS, dtype=np.uint64)
        row = corpus.walk_file(str(path), mode, counted_lengths, counted_opcodes, piece_bytes=piece_bytes,
                               exact=exact)
        assert (row.bytes, row.instructions, row.slack, row.longest, row.invalid, row.error) == (
            len(data), len(whole), int(ends[-1]) - len(data) if len(whole) else 0,
            int(lengths.max(initial=0)), invalid, ""), piece_bytes
        assert counted_lengths.tolist() == expected_lengths.tolist()
        assert {corpus.opcode_name(slot): int(count) for slot, count in enumerate(counted_opcodes) if count} == \
            opcode_names(whole)
        # Counting neither lengths nor opcodes takes another way to the longest.
        assert corpus.walk_file(str(path), mode, piece_bytes=piece_bytes, exact=exact) == row


@pytest.mark.parametrize("long_instruction", [b"\x66" * 20 + b"\x90", b"\x66" * 300 + b"\x90",
                                              b"\x66" * 9000 + b"\x90", b"\x66" * 40_000 + b"\x90"],
                         ids=["21 bytes", "301 bytes", "9,001 bytes", "40,001 bytes"])
def test_the_longest_instruction_wherever_it_lies_among_the_starts(long_instruction: bytes, tmp_path: Path):
    """The longest instruction is found from the steps between the starts,
    several at a time: one long instruction among NOPs, at each of 40 places
    in the run of starts (and so in each lane of those steps, and in the steps
    counted one at a time after them), is the longest, with the file walked
    whole and in pieces; longer than the lengths at every offset list (255
    bytes), and longer than the chunk they are listed a chunk at a time in."""
    path = tmp_path / "file"
    for before in range(40):
        data = b"\x90" * before + long_instruction + b"\x90" * (before % 9)
        path.write_bytes(data)
        for piece_bytes in (corpus.PIECE_BYTES, 4000):
            row = corpus.walk_file(str(path), 32, piece_bytes=piece_bytes)
            assert (row.instructions, row.longest) == (before + 1 + before % 9, len(long_instruction)), \
                (before, piece_bytes)


@pytest.mark.parametrize("mode, exact, instructions, invalid", [
    (64, True, 18, 5),  # 06 27 37 60 D4 each an instruction of one byte, then 0A C3 (OR)
    (32, True, 18, 0), (16, True, 18, 0),  # D4 0A: AAM
    (32, False, 23, 0)])  # the own tables read VEX, EVEX and XOP as LES, LDS, BOUND and POP
def test_the_invalid_bytes_of_64_bit_code(mode: int, exact: bool, instructions: int, invalid: int,
                                          tmp_path: Path):
    """The bytes that 64-bit code has no instruction for are its invalid
    column, and have no opcode; 16- and 32-bit code has an instruction for
    each, and the own tables count none."""
    path = tmp_path / "file"
    path.write_bytes(MAPS_AND_INVALID)
    opcodes = np.zeros(corpus.OPCODE_SLOTS, dtype=np.uint64)
    row = corpus.walk_file(str(path), mode, None, opcodes, exact=exact)
    assert (row.instructions, row.invalid) == (instructions, invalid)
    assert int(opcodes.sum()) == instructions - invalid
    assert row.cells()[-1] == invalid


# ---- A cluster that cannot take the run ---------------------------------------

def _closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("address, error", [
    ("tcp://127.0.0.1:{closed}", "--scheduler tcp://127.0.0.1:{closed}: Connection refused"),
    ("tcp://127.0.0.1:99999", "--scheduler tcp://127.0.0.1:99999: the port must be from 1 to 65535"),
    ("tcp://no-such-host.invalid:8786", "--scheduler tcp://no-such-host.invalid:8786: Name or service not known"),
    ("tcp://[::1", "--scheduler tcp://[::1: not an address"),
    ("nonsense://host:1", "--scheduler nonsense://host:1: ValueError: unknown address scheme 'nonsense'"),
])
def test_a_scheduler_that_cannot_be_reached_fails_at_once_in_one_line(address: str, error: str, tree, out: Path):
    top, _ = tree
    address = address.format(closed=_closed_port())
    (out / "files.csv").write_text("old\n")
    started = time.monotonic()
    run = subprocess.run(corpus_command([str(top / "nested"), "--scheduler", address, "--timeout", "3",
                                         "--out", str(out / "files.csv")], reader=False),
                         capture_output=True, text=True, timeout=FAIL_FAST)
    assert time.monotonic() - started < 15
    assert run.returncode == 1
    assert run.stderr.startswith(f"opwalk.corpus: {error.format(closed=address.rsplit(':', 1)[-1])}")
    assert run.stderr.count("\n") == 1 and run.stderr.endswith("\n")
    assert (out / "files.csv").read_text() == "old\n"
    assert sorted(path.name for path in out.iterdir()) == ["files.csv"]


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
@pytest.mark.parametrize("workers, error", [
    (1, r"--scheduler (\S+): 1 of 1 workers cannot import opwalk: tcp://127\.0\.0\.1:\d+ "
        r"\(ModuleNotFoundError: No module named 'opwalk'\)"),
    (0, r"--scheduler (\S+): no worker within 3 s"),
])
def test_a_cluster_without_workers_that_can_walk_fails_before_any_task(workers: int, error: str, tree, out: Path):
    """Its workers cannot import opwalk (named), or it has none."""
    top, _ = tree
    without_package = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    with cluster_on_loopback(out, without_package, workers, []) as address:
        started = time.monotonic()
        run = subprocess.run(corpus_command([str(top / "nested"), "--scheduler", address, "--timeout", "3",
                                             "--out", str(out / "files.csv")], reader=False),
                             capture_output=True, text=True, timeout=FAIL_FAST, cwd=out)
        assert time.monotonic() - started < 20
    assert run.returncode == 1, run.stderr
    match = re.fullmatch(f"opwalk\\.corpus: {error}\n", run.stderr)
    assert match and match.group(1) == address, run.stderr
    assert not (out / "files.csv").exists()


# ---- The plot -----------------------------------------------------------------

def _png_chunks(data: bytes) -> Dict[bytes, List[bytes]]:
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks: Dict[bytes, List[bytes]] = collections.defaultdict(list)
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks[kind].append(data[at + 8:at + 8 + length])
        at += 12 + length
    return chunks


def test_the_plot_as_png_and_as_svg(tree, out: Path, reader_env):
    """The SVG holds one bar per length and per frequent opcode, one point
    per file walked, and its titles, as text; the PNG is a picture of the
    figure's size, with the summary as its title."""
    top, errors = tree
    run = run_corpus([str(top), "--workers", "1", "--plot", str(out / "corpus.svg")], out, reader_env)
    summary = SUMMARY.fullmatch(run.stderr)
    assert summary
    with open(out / "opcodes.csv", newline="") as file:
        opcodes = {row["opcode"]: int(row["count"]) for row in csv.DictReader(file)}
    svg = ElementTree.parse(out / "corpus.svg").getroot()
    ids = [element.get("id") for element in svg.iter() if element.get("id")]
    assert [name for name in ids if name.startswith("length-")] == [
        f"length-{length}" for length in range(1, 16)] + ["length-16+"]
    most = sorted(opcodes, key=lambda opcode: -opcodes[opcode])[:corpus.TOP_OPCODES]
    assert sorted(name for name in ids if name.startswith("opcode-")) == sorted(f"opcode-{o}" for o in most)
    points = next(element for element in svg.iter() if element.get("id") == "files")
    walked = [path for path in readable_files(top, errors) if path.stat().st_size]
    assert sum(1 for element in points.iter() if element.tag.endswith("use")) == len(walked)
    texts = " ".join(element.text or "" for element in svg.iter() if element.tag.endswith("text"))
    for words in ("Instruction lengths", "most frequent opcodes", "Bytes per instruction by file", most[0]):
        assert words in texts

    run = run_corpus([str(top), "--workers", "1", "--plot", str(out / "corpus.png")], out, reader_env)
    data = (out / "corpus.png").read_bytes()
    chunks = _png_chunks(data)
    width, height = struct.unpack(">II", chunks[b"IHDR"][0][:8])
    assert (width, height) == (1500, 500)
    assert len(data) > 20_000  # a picture, not an empty frame
    titles = [text.split(b"\0", 1)[1].decode() for text in chunks[b"tEXt"] if text.startswith(b"Title\0")]
    assert titles == [f"{top}: {run.stderr[len('opwalk.corpus: '):].strip()}"]


def test_a_plot_that_is_neither_png_nor_svg_is_a_wrong_command_line(tree, out: Path):
    top, _ = tree
    run = subprocess.run(corpus_command([str(top), "--out", str(out / "f.csv"), "--plot", str(out / "p.jpg")],
                                        reader=False), capture_output=True, text=True, timeout=FAIL_FAST)
    assert run.returncode == 64
    assert run.stderr.endswith("error: --plot takes a file name ending in .png or .svg\n")
    assert list(out.iterdir()) == []


# ---- Pieces of the walk ---------------------------------------------------------

def test_a_file_gone_before_it_is_read_gets_its_error(tmp_path: Path):
    (tmp_path / "here").write_bytes(b"\x90")
    rows, opcodes = corpus.walk_batch([str(tmp_path / "gone"), str(tmp_path / "here")], 32, True)
    assert [(row.path, row.bytes, row.error) for row in rows] == [
        (str(tmp_path / "gone"), None, "No such file or directory"), (str(tmp_path / "here"), 1, "")]
    assert opcodes[0x90] == 1 and opcodes.sum() == 1


def test_batches_keep_large_files_alone_and_group_small_ones():
    big, small = corpus.BATCH_BYTES, 1000
    sizes = [small, small, big, small] + [small] * (corpus.BATCH_FILES + 1)
    tasks = corpus.batches(sizes)
    assert [len(task) for task in tasks] == [2, 1, corpus.BATCH_FILES, 2]
    assert [index for task in tasks for index in task] == list(range(len(sizes)))


@pytest.mark.parametrize("files, threads, largest, most", [
    (10, 2, 10, 1),  # a small corpus: one task of the smallest size
    (4096, 2, 512, 40),  # 4 GiB: an eighth of it first, then less and less, down to 16 MiB
    (4096, 64, 16, 256)])  # threads enough: tasks of the smallest size
def test_a_large_corpus_is_cut_into_tasks_that_shrink_as_the_walk_goes_on(files: int, threads: int, largest: int,
                                                                          most: int):
    """Files of 1 MiB: the tasks' files, and their number."""
    sizes = [1 << 20] * files
    tasks = corpus.batches(sizes, threads)
    assert [index for task in tasks for index in task] == list(range(len(sizes)))
    lengths = [len(task) for task in tasks]
    assert max(lengths) == largest and len(tasks) <= most
    assert lengths == sorted(lengths, reverse=True)
    assert min(lengths[:-1], default=16) == 16


# ---- The parts at every offset (--records) ------------------------------------

def test_records_of_every_file_walked(tree, out: Path, reader_env):
    """--records: every file walked without error has its shard in DIR, the
    array that parts_at_every_offset gives for its bytes, and DIR/index.csv
    names the file of each shard; a file with an error has none."""
    top, errors = tree
    for directory, file_format, status in ((top, "", 2), (top / "nested" / "deeper", "npy", 0)):
        records = out / f"records-{file_format or 'default'}"
        arguments = [str(directory), "--workers", "1", "--records", str(records)]
        if file_format:
            arguments += ["--records-format", file_format]
        run_corpus(arguments, out, reader_env, status=status)
        with open(records / "index.csv", newline="") as file:
            index = list(csv.reader(file))
        assert index[0] == ["shard", "path"]
        shards = {os.fsdecode(corpus.unescape(path)): shard for shard, path in index[1:]}
        assert set(shards) == {str(path) for path in readable_files(directory, errors)}
        for path, shard in shards.items():
            assert shard.endswith("." + (file_format or "npz"))
            if shard.endswith(".npz"):
                with np.load(records / shard) as loaded:
                    array = loaded["records"]
            else:
                array = np.load(records / shard)
            expected = opwalk.parts_at_every_offset(Path(path).read_bytes(), 32)
            assert array.dtype == expected.dtype and np.array_equal(array, expected), path
        assert sorted(entry.name for entry in records.iterdir()) == sorted(["index.csv", *shards.values()])


def test_records_into_a_directory_that_cannot_be_had(tree, out: Path, reader_env):
    """A --records directory that cannot be made fails the run at once, in one line."""
    top, _ = tree
    (out / "taken").write_bytes(b"")
    run = subprocess.run(corpus_command([str(top / "nested" / "deeper"), "--workers", "1", "--out",
                                         str(out / "files.csv"), "--records", str(out / "taken" / "records")]),
                         capture_output=True, text=True, timeout=FAIL_FAST, cwd=out, env=reader_env)
    assert run.returncode == 1
    assert run.stderr == f"opwalk.corpus: --records {out / 'taken' / 'records'}: Not a directory\n"
    assert not (out / "files.csv").exists()
