#!/usr/bin/env bash
# Makes the build's packages with cpack. The Debian package: its fields and its
# contents, what lintian says of it (where lintian is installed), then unpacked
# into a scratch root where the programs run and `man` finds their pages. In a
# build with the Python package (-DOPWALK_PYTHON=ON), python3-opwalk as well:
# its fields, its files (all under /usr/lib/python3/dist-packages and its
# documentation, none of them in opwalk), lintian, and the package imported
# from its unpacked files by Debian's Python. The .tar.gz: unpacked elsewhere,
# a consumer builds through its opwalk.pc, which follows the archive wherever
# it lies.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR CXX VERSION LIBDIR LIBRARY_TYPE
set -euo pipefail
build=$1 source=$2 cxx=$3 version=$4 libdir=$5 type=$6
dir=$(mktemp -d "${TMPDIR:-/tmp}/opwalk-package-XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$dir/out" >/dev/null
debs=("$dir"/out/opwalk_"$version"_*.deb) tgzs=("$dir"/out/opwalk-"$version"-*.tar.gz)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb: $(ls "$dir/out")"
[ ${#tgzs[@]} = 1 ] && [ -f "${tgzs[0]}" ] || fail "no single .tar.gz: $(ls "$dir/out")"
deb=${debs[0]} tgz=${tgzs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = opwalk ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends: $(field Depends)"

case $type in
  STATIC_LIBRARY) library=$libdir/libopwalk.a ;;
  SHARED_LIBRARY) library=$libdir/libopwalk.so.1 ;;
  *) fail "unknown library type $type" ;;
esac
# Under /usr, opwalk.pc is in the multiarch directory, wherever the library is.
pcdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pkgconfig
[ "$libdir" = lib ] || pcdir=$libdir/pkgconfig
contents=$(dpkg -c "$deb" | awk '{ print $6 }')
for file in bin/Opwalk bin/Oplist share/man/man1/Opwalk.1.gz share/man/man1/Oplist.1.gz \
            include/opwalk/walker.h include/opwalk/opcode_tables.h include/opwalk/export.h include/opwalk/version.h \
            "$library" "$libdir/cmake/Opwalk/OpwalkConfig.cmake" \
            "$libdir/cmake/Opwalk/OpwalkConfigVersion.cmake" "$pcdir/opwalk.pc" \
            share/doc/opwalk/copyright share/doc/opwalk/changelog.gz share/doc/opwalk/README.md; do
  grep -qxF "./usr/$file" <<<"$contents" || fail "not in the .deb: /usr/$file"
done

! grep -E '/python3[^/]*/|\.pyi?$' <<<"$contents" || fail "the opwalk .deb carries Python files"

python=$(sed -n 's/^OPWALK_PYTHON:BOOL=//p' "$build/CMakeCache.txt")
packages=("$deb")
if [ "$python" = ON ]; then
  pydebs=("$dir"/out/python3-opwalk_"$version"_*.deb)
  [ ${#pydebs[@]} = 1 ] && [ -f "${pydebs[0]}" ] || fail "no single python3-opwalk .deb: $(ls "$dir/out")"
  pydeb=${pydebs[0]}
  packages+=("$pydeb")
  depends=$(dpkg-deb --field "$pydeb" Depends)
  for needed in 'python3 (>= 3.' 'python3 (<< 3.' python3-numpy "opwalk (= $version)" libc6; do
    [[ "$depends" == *"$needed"* ]] || fail "python3-opwalk Depends: $depends (no $needed)"
  done
  [ "$(dpkg-deb --field "$pydeb" Section)" = python ] || fail "python3-opwalk Section: $(dpkg-deb --field "$pydeb" Section)"
  pycontents=$(dpkg -c "$pydeb" | awk '$1 !~ /^d/ { print $6 }')
  site=./usr/lib/python3/dist-packages/opwalk
  for file in __init__.py corpus.py _opwalk.pyi py.typed; do
    grep -qxF "$site/$file" <<<"$pycontents" || fail "not in python3-opwalk: $site/$file"
  done
  grep -qE "^$site/_opwalk\.cpython-[0-9]+-.*\.so$" <<<"$pycontents" || fail "no extension module in python3-opwalk"
  strays=$(grep -vE "^($site/|./usr/share/doc/python3-opwalk/)" <<<"$pycontents" || true)
  [ -z "$strays" ] || fail "python3-opwalk files outside its places: $strays"
fi

# lintian: no error and no warning, but for the placeholder maintainer address
# (bogus-mail-host, in the Maintainer field and in the changelog). A shared
# library would want a package of its own (libopwalk1, and libopwalk-dev for
# its link and headers); in this one package, what lintian says of that is let
# through, by name.
if command -v lintian >/dev/null; then
  allowed='bogus-mail-host|bogus-mail-host-in-debian-changelog'
  [ "$type" = SHARED_LIBRARY ] && allowed+='|package-name-doesnt-match-sonames|link-to-shared-library-in-wrong-package'
  [ "$type" = SHARED_LIBRARY ] && allowed+='|lacks-ldconfig-trigger|maintscript-calls-ldconfig'
  for package in "${packages[@]}"; do
    said=$(lintian "$package" 2>&1 || true)
    faults=$(grep -E '^[EW]: ' <<<"$said" | grep -vE "^[EW]: [^ ]+: ($allowed)( |$)" || true)
    [ -z "$faults" ] || fail "lintian on $(basename "$package"):"$'\n'"$faults"
  done
fi

root=$dir/root
dpkg -x "$deb" "$root"
grep -qx 'prefix=/usr' "$root/usr/$pcdir/opwalk.pc" || fail "opwalk.pc in the .deb names another prefix"
grep -qx "libdir=\${prefix}/$libdir" "$root/usr/$pcdir/opwalk.pc" || fail "opwalk.pc in the .deb names another libdir"
grep -q '^License: Expat$' "$root/usr/share/doc/opwalk/copyright" || fail "the copyright file names no licence"
printf '\x55\x8b\xec\xb8\x01' > "$root/file"
(cd "$root" && ./usr/bin/Opwalk file) || fail "the unpacked Opwalk failed"
cmp "$root/!codes.zzz" <(printf '\x55\x8b\xec\xb8\x01\x00\x00\x00') || fail "the unpacked Opwalk wrote the wrong bytes"
[ "$("$root/usr/bin/Opwalk" --version)" = "Opwalk $version" ] || fail "the unpacked Opwalk is not version $version"
listing=$("$root/usr/bin/Oplist" "$root/file")
[ "$listing" = $'00000000: 55\n00000001: 8B EC\n00000003: B8 01 00 00 00' ] || fail "the unpacked Oplist listed: $listing"
if [ "$python" = ON ]; then
  dpkg -x "$pydeb" "$root"
  imported=$(cd "$root" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import opwalk; print(opwalk.__file__, opwalk.starts(b"\x90\xB8\x01").tolist(), opwalk.__version__)') ||
    fail "the unpacked python3-opwalk does not import: $imported"
  [ "$imported" = "$root/usr/lib/python3/dist-packages/opwalk/__init__.py [0, 1] $version" ] ||
    fail "the unpacked python3-opwalk: $imported"
fi
if command -v man >/dev/null; then
  page=$(MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat Opwalk 2>&1) || fail "man Opwalk: $page"
  grep -q "Opwalk $version" <<<"$page" || fail "man Opwalk shows no version $version"
fi

mkdir "$dir/unpacked"
tar -xzf "$tgz" -C "$dir/unpacked"
top=("$dir"/unpacked/*)
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++17 "$source/tests/consumer/consumer.cc" \
  $(PKG_CONFIG_PATH=${top[0]}/$libdir/pkgconfig pkg-config --cflags --libs opwalk) -o "$dir/consumer"
LD_LIBRARY_PATH=${top[0]}/$libdir "$dir/consumer"
echo "package: $(for p in "${packages[@]}"; do basename "$p"; done | tr '\n' ' ')and $(basename "$tgz") made, listed, unpacked and run"
