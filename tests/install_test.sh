#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what lands there, and builds
# and runs a consumer project against the installed CMake package.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
dir=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-install-XXXXXX")
trap 'rm -rf "$dir"' EXIT

cmake --install "$build" --prefix "$dir/prefix" >/dev/null
for file in bin/Opwalk bin/Oplist include/opwalk/walker.h include/opwalk/opcode_tables.h \
            share/man/man1/Opwalk.1 share/man/man1/Oplist.1 lib/cmake/Opwalk/OpwalkConfig.cmake; do
  [ -e "$dir/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

cmake -S "$source/tests/consumer" -B "$dir/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$dir/prefix" >/dev/null
cmake --build "$dir/consumer" >/dev/null
"$dir/consumer/consumer"

printf '\x55\x8b\xec\xb8\x01' > "$dir/file"
listing=$("$dir/prefix/bin/Oplist" "$dir/file")
expected=$'00000000: 55\n00000001: 8B EC\n00000003: B8 01 00 00 00'
[ "$listing" = "$expected" ] || { echo "installed Oplist listed: $listing"; exit 1; }
echo "install: package, programs and manual pages in place; consumer built and ran"
