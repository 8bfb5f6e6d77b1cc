#!/usr/bin/env bash
# Walks a sparse file of 2 GiB + 6 bytes (zeros, then B8 01 at the very end)
# through the real executable: lengths past 2^31 must be read and walked whole.
# Usage: large_file_test.sh path/to/Opwalk
set -euo pipefail
opwalk=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-large-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

size=$(( (1 << 31) + 6 ))
truncate -s $(( size - 2 )) large
printf '\270\001' >> large   # B8 01: its immediate runs 3 bytes into the zero slack
[ "$(stat -c %s large)" -eq "$size" ]

status=0
"$opwalk" large || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }

out_size=$(stat -c %s '!codes.zzz')
[ "$out_size" -eq $(( size + 3 )) ] || { echo "output is $out_size bytes, not $(( size + 3 ))"; exit 1; }
tail_bytes=$(tail -c 8 '!codes.zzz' | od -An -tx1 | tr -d ' \n')
[ "$tail_bytes" = "000000b801000000" ] || { echo "output ends $tail_bytes"; exit 1; }
cmp -n "$size" large '!codes.zzz'
echo "large: ${size}-byte input walked to ${out_size} bytes, ending $tail_bytes"
