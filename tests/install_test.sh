#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what lands there, and builds
# and runs a consumer of the installed library twice: as a CMake project through
# the CMake package, and with one compiler command through pkg-config; then a C
# program through pkg-config, with the C compiler (cc, or $CC).
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CXX VERSION LIBDIR LIBRARY_TYPE
# (LIBDIR relative to the prefix; LIBRARY_TYPE STATIC_LIBRARY or SHARED_LIBRARY)
set -euo pipefail
build=$1 source=$2 cxx=$3 version=$4 libdir=$5 type=$6
dir=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-install-XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*"; exit 1; }
prefix=$dir/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
case $type in
  STATIC_LIBRARY) library=$libdir/libopwalk.a ;;
  SHARED_LIBRARY) library=$libdir/libopwalk.so.1 ;;
  *) fail "unknown library type $type" ;;
esac
for file in bin/Opwalk bin/Oplist include/opwalk/walker.h include/opwalk/opcode_tables.h include/opwalk/opwalk.h \
            include/opwalk/export.h include/opwalk/version.h "$library" share/man/man1/Opwalk.1 share/man/man1/Oplist.1 \
            "$libdir/cmake/Opwalk/OpwalkConfig.cmake" "$libdir/pkgconfig/opwalk.pc" \
            share/doc/opwalk/LICENSE; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for program in Opwalk Oplist; do
  grep -q "^\.TH .* \"Opwalk $version\"" "$prefix/share/man/man1/$program.1" ||
    fail "$program.1 does not name version $version"
  [ "$("$prefix/bin/$program" --version)" = "$program $version" ] ||
    fail "$program --version: $("$prefix/bin/$program" --version)"
done

if [ "$type" = SHARED_LIBRARY ]; then
  # The soname, and exactly one exported symbol for each function marked OPWALK_API.
  soname=$(objdump -p "$prefix/$library" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = libopwalk.so.1 ] || fail "soname: $soname"
  exported=$(nm -D --defined-only "$prefix/$library" | awk '{ print $3 }' | sort)
  marked=$(cat "$prefix"/include/opwalk/{walker,opcode_tables,opwalk}.h | grep -c '^OPWALK_API ' || true)
  [ "$(grep -c . <<<"$exported" || true)" = "$marked" ] ||
    fail "$marked functions marked OPWALK_API, but the library exports:"$'\n'"$exported"
  for name in InstructionLength PartsOf LengthsAtEveryOffset DecodeLength InstructionStarts InstructionStartsInto; do
    echo "$exported" | grep -q "^_ZN6opwalk${#name}$name" || fail "$name not exported"
  done
  for name in opwalk_instruction_length opwalk_parts opwalk_lengths_at_every_offset opwalk_walk opwalk_version \
              opwalk_instruction_length_mode opwalk_decode_length opwalk_parts_mode \
              opwalk_lengths_at_every_offset_mode opwalk_walk_mode opwalk_max_slack_taken \
              opwalk_instruction_starts opwalk_instruction_starts_into opwalk_instruction_starts_mode \
              opwalk_instruction_starts_into_mode; do
    echo "$exported" | grep -qx "$name" || fail "$name not exported"
  done
fi

# Through the CMake package, which must say the project's version.
cmake -S "$source/tests/consumer" -B "$dir/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DOPWALK_VERSION="$version" >/dev/null
cmake --build "$dir/consumer" >/dev/null
"$dir/consumer/consumer"

# Through pkg-config, the way a Makefile or meson project would use it.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion opwalk)" = "$version" ] || fail "opwalk.pc: version $(pkg-config --modversion opwalk)"
[ "$(pkg-config --variable=prefix opwalk)" = "$prefix" ] || fail "opwalk.pc: prefix $(pkg-config --variable=prefix opwalk)"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++17 "$source/tests/consumer/consumer.cc" $(pkg-config --cflags --libs opwalk) -o "$dir/consumer-pc"
LD_LIBRARY_PATH=$prefix/$libdir "$dir/consumer-pc"

# From C, with the one command a C user runs; pkg-config's flags carry the C++
# runtime that the static library needs. The header is C99 as well.
cc=${CC:-cc}
# shellcheck disable=SC2046 # the flags are words
"$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only "$source/tests/consumer/use.c" $(pkg-config --cflags opwalk)
# shellcheck disable=SC2046
(cd "$dir" && "$cc" "$source/tests/consumer/use.c" $(pkg-config --cflags --libs opwalk) -o use-c)
LD_LIBRARY_PATH=$prefix/$libdir "$dir/use-c" "$version"

# The installed programs run from the prefix (a shared build finds its library there).
printf '\x55\x8b\xec\xb8\x01' > "$dir/file"
listing=$("$prefix/bin/Oplist" "$dir/file")
expected=$'00000000: 55\n00000001: 8B EC\n00000003: B8 01 00 00 00'
[ "$listing" = "$expected" ] || fail "installed Oplist listed: $listing"
echo "install: package, pkg-config file, programs and manual pages in place; consumer built both ways and ran, and the C consumer"
