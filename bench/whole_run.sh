#!/usr/bin/env bash
# Times whole runs of Opwalk against io_floor, the same I/O with no walk, on one
# file of real compiled code of at least 128 MiB, in alternating runs.
# Reports the median time of each, their ratio, and the peak resident memory.
#
#   bench/whole_run.sh [BUILD_DIR] [RUNS] [FILE]
#
# BUILD_DIR holds Opwalk and io_floor (configure with -DOPWALK_BENCH=ON);
# default build-bench. RUNS defaults to 9. Without FILE, the large binaries of
# the C++ toolchain here are joined into one.
set -euo pipefail
build=$(realpath "${1:-build-bench}")
runs=${2:-9}
file=${3:-}
for program in Opwalk io_floor; do
  [ -x "$build/$program" ] || { echo "no $build/$program: build with -DOPWALK_BENCH=ON" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$file" ]; then
  file=$work/real-code.bin
  for part in /usr/lib/x86_64-linux-gnu/libLLVM-*.so.1 /usr/lib/gcc/x86_64-linux-gnu/*/cc1plus \
              /usr/lib/x86_64-linux-gnu/libclang-*.so.*; do
    [ -f "$part" ] && cat "$part" >> "$file"
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge $((128 << 20)) ] && break
  done
fi
size=$(stat -c %s "$file")
[ "$size" -ge $((128 << 20)) ] || echo "warning: $file is only $size bytes" >&2
file=$(realpath "$file")
cd "$work"

# One timed run: prints "milliseconds peak-KiB".
run() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(cat "$work/rss")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat "$file" > /dev/null  # into the page cache
: > floor.txt
: > opwalk.txt
for ((i = 0; i < runs; i++)); do
  run "$build/io_floor" "$file" >> floor.txt
  run "$build/Opwalk" "$file" >> opwalk.txt
done

floor_ms=$(cut -d' ' -f1 floor.txt | median)
opwalk_ms=$(cut -d' ' -f1 opwalk.txt | median)
floor_kib=$(cut -d' ' -f2 floor.txt | sort -n | tail -1)
opwalk_kib=$(cut -d' ' -f2 opwalk.txt | sort -n | tail -1)
echo "file:     $size bytes ($(( size >> 20 )) MiB), $runs alternating runs each"
echo "io_floor: median $floor_ms ms, peak RSS $floor_kib KiB"
echo "Opwalk:   median $opwalk_ms ms, peak RSS $opwalk_kib KiB ($(( opwalk_kib - size / 1024 )) KiB over the file)"
awk -v a="$opwalk_ms" -v b="$floor_ms" 'BEGIN { printf "ratio:    %.2f (Opwalk / io_floor)\n", a / b }'
