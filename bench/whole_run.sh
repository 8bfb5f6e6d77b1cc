#!/usr/bin/env bash
# Times whole runs of Opwalk, in alternating runs on one file of at least
# 128 MiB, against:
#   plain_copy  the plain way to do the same I/O: a malloc block, fread, fwrite;
#   io_floor    Opwalk's own loading and writing, with no walk;
#   cp          the file copied to !codes.zzz.
# Reports the median time of each, Opwalk's ratio to each, and peak resident
# memory.
#
#   bench/whole_run.sh [BUILD_DIR] [RUNS] [FILE]
#   OPWALK_OPTIONS='-64' bench/whole_run.sh build-bench 9 /lib/x86_64-linux-gnu/libc.so.6
#
# BUILD_DIR holds Opwalk, io_floor and plain_copy (configure with
# -DOPWALK_BENCH=ON); default build-bench. RUNS defaults to 9. Without FILE,
# the 32-bit libraries here (see docs/performance.md), else the
# large x86-64 binaries of the C++ toolchain, are joined into one.
# OPWALK_OPTIONS, when set, goes before the file on Opwalk's command line: the
# mode, such as -16, -64 or --exact -32.
set -euo pipefail
read -r -a options <<< "${OPWALK_OPTIONS:-}"
build=$(realpath "${1:-build-bench}")
runs=${2:-9}
file=${3:-}
for program in Opwalk io_floor plain_copy; do
  [ -x "$build/$program" ] || { echo "no $build/$program: build with -DOPWALK_BENCH=ON" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$file" ]; then
  file=$work/real-code.bin
  for part in /usr/lib/i386-linux-gnu/libLLVM-*.so.1 /usr/lib/i386-linux-gnu/libgtk-3.so.* \
              /usr/lib/i386-linux-gnu/libcrypto.so.* /lib/i386-linux-gnu/libc.so.6 \
              /usr/lib/i386-linux-gnu/libstdc++.so.6.* \
              /usr/lib/x86_64-linux-gnu/libLLVM-*.so.1 /usr/lib/gcc/x86_64-linux-gnu/*/cc1plus \
              /usr/lib/x86_64-linux-gnu/libclang-*.so.*; do
    [ -f "$part" ] && [ ! -L "$part" ] && cat "$part" >> "$file"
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
names=(plain_copy io_floor cp Opwalk)
for name in "${names[@]}"; do : > "$name.txt"; done
for ((i = 0; i < runs; i++)); do
  run "$build/plain_copy" "$file" >> plain_copy.txt
  run "$build/io_floor" "$file" >> io_floor.txt
  run cp "$file" '!codes.zzz' >> cp.txt
  run "$build/Opwalk" ${options[@]+"${options[@]}"} "$file" >> Opwalk.txt
done

echo "file:       $size bytes ($(( size >> 20 )) MiB), $runs alternating runs each"
echo "Opwalk:     ${options[*]:-(no options)}"
for name in "${names[@]}"; do
  ms=$(cut -d' ' -f1 "$name.txt" | median)
  kib=$(cut -d' ' -f2 "$name.txt" | sort -n | tail -1)
  printf '%-11s median %5s ms, peak RSS %s KiB\n' "$name:" "$ms" "$kib"
  eval "ms_$name=$ms; kib_$name=$kib"
done
echo "Opwalk's peak RSS is $(( kib_Opwalk - size / 1024 )) KiB over the file"
for name in plain_copy io_floor cp; do
  awk -v a="$ms_Opwalk" -v b="$(eval echo \$ms_$name)" -v n="$name" \
      'BEGIN { printf "ratio:      %.2f (Opwalk / %s)\n", a / b, n }'
done
