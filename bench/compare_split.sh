#!/usr/bin/env bash
# Holds the walk's split of a file against objdump's linear sweep of the same
# bytes, from byte 0, in the same mode. objdump stands in for the processor: it
# is only run, as a reference to compare against.
#
#   bench/compare_split.sh FILE [16|32] [BUILD_DIR]
#
# BUILD_DIR holds Oplist (default: build beside this script's directory). Prints
# both instruction counts, the share of objdump's instruction starts that the
# walk also starts at, the share of bytes lying in instructions that both split
# alike (same start, same length), and the first few places where the splits
# part, side by side, up to where they meet again. PLACES=N shows N places
# (default 5). Needs objdump from binutils.
#
# objdump's output, as read here: one line per instruction, "offset:<TAB>bytes
# <TAB>text"; an instruction too long for its line goes on in lines that hold
# only "offset:<TAB>bytes"; "(bad)" and ".byte" lines are taken as the
# instructions of the length they show; -z keeps runs of zero bytes from being
# folded into "...".
set -euo pipefail

usage() { echo "usage: $0 FILE [16|32] [BUILD_DIR]" >&2; exit 2; }
if [ $# -lt 1 ] || [ $# -gt 3 ]; then usage; fi
file=$1
mode=${2:-32}
build=${3:-$(dirname "$0")/../build}
case $mode in
  32) machine=i386 ;;
  16) machine=i8086 ;;
  *) usage ;;
esac
if [ ! -f "$file" ] || [ ! -r "$file" ]; then echo "$0: cannot read $file" >&2; exit 2; fi
[ -x "$build/Oplist" ] || { echo "$0: no $build/Oplist: build it first" >&2; exit 2; }
command -v objdump >/dev/null || { echo "$0: objdump (binutils) is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-split-XXXXXX")
trap 'rm -rf "$work"' EXIT
size=$(stat -c %s "$file")

# Both splits as lines "start<TAB>length<TAB>bytes<TAB>text", start in decimal.
hex_function='
function hex(s,   i, n) {
  s = tolower(s); n = 0
  for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return n
}'

"$build/Oplist" "-$mode" "$file" | awk "$hex_function"'
  {
    bytes = $2
    for (i = 3; i <= NF; i++) bytes = bytes " " $i
    printf "%d\t%d\t%s\t\n", hex(substr($1, 1, length($1) - 1)), NF - 1, bytes
  }' > "$work/walk"

# objdump refuses an empty file; there is nothing to split then.
[ "$size" -gt 0 ] || : > "$work/objdump"
[ "$size" -eq 0 ] || objdump -D -z -b binary -m "$machine" --insn-width=16 "$file" | awk -F '\t' "$hex_function"'
  function flush() { if (have) printf "%d\t%d\t%s\t%s\n", start, count, bytes, text; have = 0 }
  !/^ *[0-9a-f]+:\t/ { next }
  {
    n = split($2, b, " ")
    line = ""
    for (i = 1; i <= n; i++) line = line (i > 1 ? " " : "") toupper(b[i])
    if (NF >= 3) {
      flush()
      sub(/^ +/, "", $1)
      have = 1; start = hex(substr($1, 1, index($1, ":") - 1)); count = n; bytes = line
      text = $3
      for (i = 4; i <= NF; i++) text = text " " $i
      gsub(/  +/, " ", text)
    } else if (have && n > 0) {
      count += n; bytes = bytes " " line
    }
  }
  END { flush() }' > "$work/objdump"

FILE_NAME=$file awk -F '\t' -v walkfile="$work/walk" -v reffile="$work/objdump" -v size="$size" \
    -v places="${PLACES:-5}" -v mode="$mode" '
  function readw() {
    if ((getline line < walkfile) > 0) { split(line, f, "\t"); ws = f[1] + 0; wl = f[2] + 0; wb = f[3]; walks++ }
    else ws = END_
  }
  function reado() {
    if ((getline line < reffile) > 0) { split(line, f, "\t"); os = f[1] + 0; ol = f[2] + 0; ob = f[3]; ot = f[4]; refs++ }
    else os = END_
  }
  function offset(n) { return sprintf("%08X", n) }
  function keepw() { if (nw < 10) left[++nw] = offset(ws) ": " wb; else moreW++ }
  function keepo() { if (no < 10) right[++no] = offset(os) ": " ob (ot != "" ? "   " ot : ""); else moreO++ }
  function pair(l, r,   text) {
    text = sprintf("  %-40s | %s", l, r)
    sub(/ +$/, "", text)
    return text "\n"
  }
  function show(from, to,   i, n, text) {
    text = sprintf("\n%s-%s, %d bytes\n", offset(from), offset(to), to - from) pair("walk", "objdump")
    n = nw > no ? nw : no
    for (i = 1; i <= n; i++) text = text pair(i <= nw ? left[i] : "", i <= no ? right[i] : "")
    if (moreW || moreO) text = text pair("... " moreW " more", "... " moreO " more")
    return text
  }
  BEGIN {
    END_ = 2 ^ 53
    readw(); reado()
    while (ws < END_ || os < END_) {
      if (ws == os) {
        common++
        if (wl == ol) { agreed += wl; readw(); reado(); continue }
      }
      # The splits part here: take the instruction that starts first, from
      # either side, until both start at the same byte again (or both end).
      from = ws < os ? ws : os; nw = no = moreW = moreO = 0
      do {
        if (ws <= os) { keepw(); readw() } else { keepo(); reado() }
      } while (ws != os)
      to = ws < END_ ? ws : size
      partedBytes += to - from
      if (to - from > longest) longest = to - from
      if (++parted <= places) report = report show(from, to)
    }
    printf "file:     %s, %d bytes, %s-bit mode\n", ENVIRON["FILE_NAME"], size, mode
    printf "walk:     %d instructions\n", walks
    printf "objdump:  %d instructions\n", refs
    if (refs) printf "starts:   %.3f%% of objdump'"'"'s instruction starts are starts of the walk too (%d)\n", 100 * common / refs, common
    if (size) printf "bytes:    %.3f%% of the bytes lie in instructions split alike (%d)\n", 100 * agreed / size, agreed
    printf "places:   %d where the splits part and meet again", parted
    if (parted) printf ", %.1f bytes on average, the longest %d", partedBytes / parted, longest
    if (parted > places) printf "; the first %d below", places
    printf "\n"
    printf "%s", report
  }' </dev/null
