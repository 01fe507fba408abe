#!/usr/bin/env bash
# Release check of the packages that a CMake preset builds (default
# "package"):
#   1. `cmake --install` and the two packages hold what they should: the
#      program, its manual page, copyright and changelog in the .deb;
#      README.md, NEWS and LICENSE in the .tar.gz and from `cmake --install`
#      (which installs nothing Debian's alone); SHA256SUMS matches both;
#   2. one version everywhere: the project's, in the .deb, the manual page,
#      the changelog and the archive's name;
#   3. lintian reports no error and no warning on the .deb;
#   4. hardening-check passes on the packaged programs (the exceptions are
#      said where they are made); the archive's program is static, with no
#      NEEDED entry and no interpreter, and runs in an empty root (chroot,
#      as root, on this machine's architecture); both carry the version;
#   5. reproducible: two exports of the commit by `git archive`, without
#      git, in other folders, some seconds later and one under umask 0002
#      (this build's is 0022), build the same bytes as this clone
#      (.ci/reproducible.sh);
#   6. the .deb installs and the installed program gives, on every file of
#      examples/, what the freshly built program gives.
#
#   .ci/package.sh [-p PRESET] [-b BUILD_DIR] [-a DEB_ARCH] [-e EMULATOR] [--no-repro]
#
#   -p PRESET     configure, build and package preset to run (default package)
#   -b BUILD_DIR  where that preset builds (default build/PRESET)
#   -a DEB_ARCH   the package's architecture (default: this machine's)
#   -e EMULATOR   command that runs the target's programs, e.g.
#                 "qemu-aarch64 -L /usr/aarch64-linux-gnu"; a package for
#                 another architecture is unpacked and its program run under
#                 it instead of installed
#   --no-repro    skip the builds of the exports
set -euo pipefail
cd "$(dirname "$0")/.."

preset=package
build=""
arch=""
emulator=""
repro=1
while [ $# -gt 0 ]; do
  case "$1" in
    -p) preset=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -a) arch=$2; shift 2 ;;
    -e) emulator=$2; shift 2 ;;
    --no-repro) repro=0; shift ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
build=${build:-build/$preset}
# The umask the exports' builds are compared against (.ci/reproducible.sh).
umask 0022

source .ci/packages.sh
need cmake cmake
need ninja ninja-build
need git git
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need gzip gzip
need readelf binutils
need lintian lintian
need hardening-check devscripts
install_needed

native=$(dpkg --print-architecture)
arch=${arch:-$native}
fail() {
  echo "package: FAILED: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== build and package ($preset, in $build)"
rm -rf "$build"
cmake --workflow --preset "$preset"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/matcalc_${version}_${arch}.deb
tgz=$(ls "$build"/matcalc-"$version"-linux-*.tar.gz)
[ -f "$deb" ] || fail "no $deb"

echo "== contents"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
(cd "$tmp/prefix" && find . -type f | sort) >"$tmp/got"
printf '%s\n' ./bin/matcalc ./share/doc/matcalc/LICENSE ./share/doc/matcalc/NEWS ./share/doc/matcalc/README.md \
  ./share/man/man1/matcalc.1.gz >"$tmp/want"
diff -u "$tmp/want" "$tmp/got" || fail "cmake --install puts other files"
dpkg-deb -c "$deb"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort >"$tmp/got"
printf '%s\n' ./usr/bin/matcalc ./usr/share/doc/matcalc/changelog.gz ./usr/share/doc/matcalc/copyright \
  ./usr/share/man/man1/matcalc.1.gz >"$tmp/want"
diff -u "$tmp/want" "$tmp/got" || fail "the .deb holds other files"
top=$(basename "$tgz" .tar.gz)
tar -tzf "$tgz" | grep -v '/$' | sort >"$tmp/got"
printf "$top/%s\n" bin/matcalc share/doc/matcalc/LICENSE share/doc/matcalc/NEWS share/doc/matcalc/README.md \
  share/man/man1/matcalc.1.gz >"$tmp/want"
diff -u "$tmp/want" "$tmp/got" || fail "the archive holds other files"
(cd "$build" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l <"$build/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS should list the two packages"

echo "== one version: $version"
dpkg-deb -x "$deb" "$tmp/root"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the .deb is for $(dpkg-deb -f "$deb" Architecture)"
zcat "$tmp/root/usr/share/man/man1/matcalc.1.gz" | grep -q "^\.TH MATCALC 1 [0-9-]* \"matcalc $version\"" ||
  fail "the manual page's header line does not name version $version"
zcat "$tmp/root/usr/share/doc/matcalc/changelog.gz" | head -n 1 | grep -q "^matcalc ($version) " ||
  fail "the changelog's newest entry is not $version"

echo "== lintian"
lintian --version
# Info tags are shown, not failed on.
lint=0
lintian --fail-on error,warning --display-info "$deb" >"$tmp/lintian" 2>&1 || lint=$?
{ grep -v 'running with root privileges' "$tmp/lintian" || true; }
[ $lint -eq 0 ] || fail "lintian reports errors or warnings"

echo "== hardening-check"
# Exceptions, each for a reason no build of matcalc can change:
# - Fortify: _FORTIFY_SOURCE=3 is on (checked in the compile flags below),
#   but glibc swaps in a checked function only where the compiler knows
#   the size of the destination; every copy in matcalc goes into a heap
#   buffer sized at run time, so none is swapped and hardening-check, which
#   looks for the swapped ones, finds none.
# - Control flow integrity: the program's code is built with
#   -fcf-protection, but the linker marks the program only when every
#   object carries the mark, and the C library's start files do not on
#   some systems (Debian 12); hardening-check looks only for x86's mark.
built_with() { grep -rqs --include=flags.make --include=build.ninja -e "$1" "$build"; }
built_with -D_FORTIFY_SOURCE=3 || fail "built without _FORTIFY_SOURCE=3"
skip=(--nofortify)
# The compiler CMake found (a toolchain file's is not in the cache).
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
start_files=$("$compiler" -print-file-name=Scrt1.o)
case "$arch" in
  amd64)
    built_with -fcf-protection || fail "built without -fcf-protection"
    if ! readelf -n "$start_files" | grep -q 'IBT, SHSTK'; then
      echo "the C library's start files $start_files carry no IBT/SHSTK mark: control-flow check skipped"
      skip+=(--nocfprotection)
    fi
    ;;
  *) skip+=(--nocfprotection) ;;
esac
hardening-check "${skip[@]}" "$tmp/root/usr/bin/matcalc" || fail "hardening-check"

echo "== the archive's program: static, needs nothing"
mkdir "$tmp/archive"
tar -xzf "$tgz" -C "$tmp/archive"
static=$tmp/archive/$top/bin/matcalc
dynamic=$(readelf -d "$static")
grep NEEDED <<<"$dynamic" && fail "the archive's program needs shared libraries"
readelf -l "$static" >"$tmp/headers"
grep -q INTERP "$tmp/headers" && fail "the archive's program asks for a program interpreter"
grep -q 'Flags:.* PIE' <<<"$dynamic" || fail "the archive's program is not a static PIE"
# hardening-check reads a static PIE as a shared library, and looks for the
# stack protector's and fortify's functions among the dynamic symbols,
# which a static program has none of: those three are checked here instead,
# on the unstripped program of the build; the control-flow mark is missing
# for the reason above (glibc's static objects lack it like its start files).
hardening-check --nopie --nostackprotector --nofortify --nocfprotection "$static" ||
  fail "hardening-check on the archive's program"
nm "$build/app/static/matcalc" >"$tmp/symbols"
grep -q ' __stack_chk_fail$' "$tmp/symbols" || fail "the archive's program has no stack protector"
for program in "$tmp/root/usr/bin/matcalc" "$static"; do
  strings "$program" >"$tmp/strings"
  grep -qx "@(#)matcalc $version" "$tmp/strings" || fail "$program does not carry @(#)matcalc $version"
done

run() { ${emulator:+$emulator} "$@"; }
if [ "$arch" = "$native" ] && [ -z "$emulator" ] && [ "$(id -u)" -eq 0 ]; then
  mkdir "$tmp/empty-root"
  cp "$static" "$tmp/empty-root/matcalc"
  got=$(chroot "$tmp/empty-root" /matcalc <examples/product_sum.txt) || fail "the archive's program fails in an empty root"
  [ "$got" = "$("$build/app/matcalc" <examples/product_sum.txt)" ] || fail "the archive's program computes otherwise in an empty root"
  echo "the archive's program runs in an empty root"
else
  # Without the target's libraries beside it (no -L).
  got=$(${emulator%% *} "$static" <examples/product_sum.txt) || fail "the archive's program fails without the target's libraries"
  [ "$got" = "$(run "$build/app/matcalc" <examples/product_sum.txt)" ] || fail "the archive's program computes otherwise"
  echo "the archive's program runs without the target's libraries (${emulator%% *})"
fi

if [ $repro -eq 1 ]; then
  bash .ci/reproducible.sh "$preset" "$build"
fi

echo "== the installed program on examples/"
if [ "$arch" = "$native" ] && [ -z "$emulator" ] && [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q "./$deb" >/dev/null
  trap 'dpkg -r matcalc >/dev/null; rm -rf "$tmp"' EXIT
  installed=/usr/bin/matcalc
  [ "$(command -v matcalc)" = "$installed" ] || fail "matcalc is not on the PATH at $installed"
  man -w matcalc >/dev/null || fail "man does not find matcalc(1)"
else
  # Another architecture, or no root: the unpacked package's program.
  installed=$tmp/root/usr/bin/matcalc
fi
checked=0
for input in examples/*.txt; do
  status=0
  want_status=0
  run "$installed" <"$input" >"$tmp/out" 2>"$tmp/err" || status=$?
  run "$build/app/matcalc" <"$input" >"$tmp/want-out" 2>"$tmp/want-err" || want_status=$?
  if [ "$status" -ne "$want_status" ] || ! cmp -s "$tmp/out" "$tmp/want-out" || ! cmp -s "$tmp/err" "$tmp/want-err"; then
    fail "the installed matcalc on $input: status $status, want $want_status"
  fi
  checked=$((checked + 1))
done
[ "$(printf '1 1 5 + 1 1 6\n' | run "$installed")" = "$(printf '1 1\n11')" ] || fail "the installed matcalc cannot add"
echo "package: $checked examples run alike; $deb and $tgz ($arch, version $version) pass"
