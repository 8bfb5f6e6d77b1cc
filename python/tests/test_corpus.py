"""python3 -m opwalk.corpus on a LocalCluster and on a cluster started here
on the loopback address, against Oplist's listing of every file."""
import collections
import csv
import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

import numpy as np
import pytest

import opwalk
from conftest import OPLIST, PACKAGE_DIR, oplist
from opwalk import corpus

RUN_LIMIT = 600  # seconds for one corpus run, cluster start included


# Root reads any file whatever its mode: as root, every corpus run (and the
# cluster's workers) runs as nobody, for whom the files of mode 000 are truly
# unreadable.
AS_READER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] if os.geteuid() == 0 else []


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


def expected_rows(top: Path, errors: Dict[str, str], mode: int) -> Dict[str, List[str]]:
    """Every file's row as Oplist counts it, and the errors."""
    rows = {path: ["", "", "", "", error] for path, error in errors.items()}
    for path in readable_files(top, errors):
        listing = oplist(path, mode)
        size = path.stat().st_size
        walked = sum(len(instruction) for _, instruction in listing)
        longest = max((len(instruction) for _, instruction in listing), default=0)
        rows[str(path)] = [str(size), str(len(listing)), str(walked - size), str(longest), ""]
    return rows


def expected_opcodes(top: Path, errors: Dict[str, str], mode: int) -> Dict[str, str]:
    counts: collections.Counter = collections.Counter()
    for path in readable_files(top, errors):
        counts.update(opwalk.table(path.read_bytes(), mode)["opcode"].tolist())
    return {(f"{opcode:02X}" if opcode < 0x100 else f"{opcode:04X}"): str(count)
            for opcode, count in counts.items()}


@pytest.fixture
def out():
    """A directory the corpus run may write to."""
    with tempfile.TemporaryDirectory(prefix="opwalk-out-") as directory:
        os.chmod(directory, 0o777)
        yield Path(directory)


def run_corpus(arguments: List[str], out: Path) -> subprocess.CompletedProcess:
    run = subprocess.run([*AS_READER, sys.executable, "-m", "opwalk.corpus", *arguments,
                          "--out", str(out / "files.csv"), "--opcodes", str(out / "opcodes.csv")],
                         capture_output=True, text=True, timeout=RUN_LIMIT, env={**os.environ, "HOME": str(out)})
    assert run.returncode == 0, run.stderr
    return run


def check_output(out: Path, top: Path, errors: Dict[str, str], mode: int):
    with open(out / "files.csv", newline="") as file:
        rows = list(csv.reader(file))
    assert rows[0] == ["path", "bytes", "instructions", "slack", "longest", "error"]
    assert {row[0]: row[1:] for row in rows[1:]} == expected_rows(top, errors, mode)
    assert len(rows) - 1 == len(expected_rows(top, errors, mode))  # each file once; the FIFO left out
    with open(out / "opcodes.csv", newline="") as file:
        opcodes = list(csv.reader(file))
    assert opcodes[0] == ["opcode", "count"]
    assert dict(opcodes[1:]) == expected_opcodes(top, errors, mode)


def test_local_cluster_of_two_workers(tree, out: Path):
    top, errors = tree
    run = run_corpus([str(top), "--workers", "2"], out)
    check_output(out, top, errors, 32)
    assert run.stdout == ""  # not a terminal: no progress bar


@pytest.fixture
def loopback_cluster(out: Path):
    """A scheduler and two worker processes on 127.0.0.1, stopped at the end."""
    scheduler_file = out / "scheduler.json"
    common = ["--host", "127.0.0.1", "--no-dashboard", "--scheduler-file", str(scheduler_file)]
    started = []

    def start(*command: str) -> None:
        started.append(subprocess.Popen([*AS_READER, sys.executable, "-m", *command], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True,
                                        env={**os.environ, "HOME": str(out)}))

    try:
        start("distributed.cli.dask_scheduler", "--port", "0", *common)
        deadline = time.monotonic() + 120
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start"
            assert started[0].poll() is None, "the scheduler stopped"
            time.sleep(0.2)
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        start("distributed.cli.dask_worker", "--nworkers", "2", "--nthreads", "1", *common)
        from distributed import Client
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=120)
        yield address
    finally:
        for process in reversed(started):
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado, under Client
def test_through_scheduler(tree, loopback_cluster: str, out: Path):
    top, errors = tree
    run_corpus([str(top), "--mode", "16", "--scheduler", loopback_cluster], out)
    check_output(out, top, errors, 16)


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
