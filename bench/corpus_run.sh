#!/usr/bin/env bash
# Times python3 -m opwalk.corpus on an existing cluster against its floor, in
# alternating runs over one directory from the page cache:
#   floor      corpus_floor: the same files read whole and walked in C++ on
#              as many threads as the cluster has workers;
#   corpus     the corpus walk on a scheduler and WORKERS worker processes of
#              one thread each, started here on 127.0.0.1 and kept for all runs,
#              without Dask's profiler, as opwalk.corpus starts its local
#              cluster's (PROFILE=1 keeps it);
#   +opcodes   the same with --opcodes.
# For each it reports the median of RUNS runs: the walk's MB/s (for the corpus,
# from its summary line: the listing and the walk) and the whole command's
# seconds; then the corpus's ratio to the floor, and what --opcodes adds, and
# the load average before and after the runs (other work on the machine takes
# its share of the cores from both alike, but not evenly: say how much there
# was).
#
#   bench/corpus_run.sh [BUILD_DIR] [RUNS] [DIR] [WORKERS]
#
# BUILD_DIR is configured with -DOPWALK_PYTHON=ON -DOPWALK_BENCH=ON (default
# build-bench); RUNS defaults to 5, DIR to /usr/lib/x86_64-linux-gnu, WORKERS
# to 2.
set -euo pipefail
build=$(realpath "${1:-build-bench}")
runs=${2:-5}
corpus=$(realpath "${3:-/usr/lib/x86_64-linux-gnu}")
workers=${4:-2}
python=/usr/bin/python3
[ -x "$build/corpus_floor" ] || { echo "no $build/corpus_floor: build with -DOPWALK_BENCH=ON" >&2; exit 2; }
[ -d "$build/python/opwalk" ] || { echo "no $build/python/opwalk: build with -DOPWALK_PYTHON=ON" >&2; exit 2; }
export PYTHONPATH=$build/python PYTHONDONTWRITEBYTECODE=1

work=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-corpus-bench-XXXXXX")
started=()
stop() {
  for pid in "${started[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done; done
  rm -rf "$work"
}
trap stop EXIT

# The cluster: a scheduler, then its workers, each in a session of its own.
# Dask's profiler samples each worker's threads every 10 ms, for its
# dashboard; opwalk.corpus turns it off on the cluster it starts itself.
if [ "${PROFILE:-0}" != 1 ]; then export DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED=False; fi
cd "$work"
setsid "$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 --no-dashboard \
  --scheduler-file scheduler.json >scheduler.log 2>&1 &
started+=($!)
for _ in $(seq 100); do [ -s scheduler.json ] && break; sleep 0.2; done
setsid "$python" -m distributed.cli.dask_worker --nworkers "$workers" --nthreads 1 --no-dashboard \
  --scheduler-file scheduler.json >workers.log 2>&1 &
started+=($!)
address=$("$python" - "$workers" 2>cluster.log <<'EOF'
import json, sys
from distributed import Client
address = json.load(open("scheduler.json"))["address"]
with Client(address, timeout=60) as client:
    client.wait_for_workers(int(sys.argv[1]), timeout=120)
print(address)
EOF
)
[ -n "$address" ] || { echo "the cluster did not start:" >&2; cat cluster.log scheduler.log workers.log >&2; exit 1; }

find "$corpus" -type f -print0 | xargs -0 cat >/dev/null 2>&1 || true  # into the page cache

# One timed run of the corpus: prints "whole-seconds walk-MB/s", the latter
# from its summary line.
corpus_run() {
  local start end
  start=$(date +%s%N)
  "$python" -m opwalk.corpus "$corpus" --scheduler "$address" --out files.csv "$@" 2>summary.txt || [ $? = 2 ]
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3 $(sed -nE 's/.* ([0-9.]+) MB\/s$/\1/p' summary.txt)"
}

: >floor.txt; : >corpus.txt; : >opcodes.txt
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  rate=$("$build/corpus_floor" --threads "$workers" "$corpus" | sed -E 's/.* ([0-9]+) MB\/s$/\1/')
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3 $rate" >>floor.txt
  corpus_run >>corpus.txt
  corpus_run --opcodes opcodes.csv >>opcodes.txt
done

"$python" - "$runs" "$workers" "$corpus" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" "${PROFILE:-0}" <<'EOF'
import statistics, sys
runs, workers, corpus, load_before, load_after, profile = sys.argv[1:]
def medians(name):
    rows = [line.split() for line in open(f"{name}.txt")]
    return statistics.median(float(row[0]) for row in rows), statistics.median(float(row[1]) for row in rows)
floor, plain, opcodes = medians("floor"), medians("corpus"), medians("opcodes")
print(f"{corpus}, {workers} workers (Dask's profiler {'on' if profile == '1' else 'off'}), "
      f"median of {runs} alternating runs:")
print(f"  floor (C++, {workers} threads)  {floor[1]:6.0f} MB/s   {floor[0]:6.2f} s")
print(f"  corpus                   {plain[1]:6.0f} MB/s   {plain[0]:6.2f} s whole command")
print(f"  corpus --opcodes         {opcodes[1]:6.0f} MB/s   {opcodes[0]:6.2f} s whole command")
print(f"  corpus / floor: {plain[1] / floor[1]:.2f} (walk), {floor[0] / plain[0]:.2f} (whole command)")
print(f"  --opcodes adds {plain[1] / opcodes[1] - 1:+.0%} (walk), {opcodes[0] / plain[0] - 1:+.0%} (whole command)")
print(f"  load average {load_before} before, {load_after} after")
EOF
