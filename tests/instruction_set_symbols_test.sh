#!/bin/bash
# The walker's files built for an instruction set (their names hold avx512 or
# avx2) share no out-of-line function with a file built for another: where
# two objects define the same weak function, the linker keeps one copy for
# both, and a copy built for AVX-512 would then run where the processor may
# lack it. Lists each such function with the sets that define it.
#
#   instruction_set_symbols_test.sh NM OBJECT...
#
# An OBJECT argument may be a CMake list of them, separated by semicolons.
set -euo pipefail
nm_tool=$1
shift
objects=()
for argument in "$@"; do
  IFS=';' read -ra listed <<<"$argument"
  objects+=("${listed[@]}")
done

set_of() {
  case "$(basename "$1")" in
    *avx512*) echo avx512 ;;
    *avx2*) echo avx2 ;;
    *) echo base ;;
  esac
}

shared=$(
  for object in "${objects[@]}"; do
    # Weak functions (W); weak data (V) is the same bytes in every set.
    "$nm_tool" -C --defined-only "$object" |
      awk -v set="$(set_of "$object")" '$2 == "W" { $1 = ""; $2 = ""; sub(/^ +/, ""); print set "\t" $0 }'
  done | sort -u | awk -F'\t' '{ sets[$2] = sets[$2] " " $1; count[$2]++ }
                               END { for (f in sets) if (count[f] > 1) print f " (in" sets[f] ")" }'
)
if [ -n "$shared" ]; then
  echo "functions defined out of line in objects built for different instruction sets:" >&2
  echo "$shared" >&2
  exit 1
fi
echo "no function is shared between instruction sets in ${#objects[@]} objects"
