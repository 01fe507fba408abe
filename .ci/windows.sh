#!/usr/bin/env bash
# Windows x86-64: the MinGW-w64 cross build with the whole test suite run
# under Wine (preset windows), then the release archive (preset
# package-windows):
#   1. the zip holds the program, LICENSE.txt, README.md, matcalc.txt and
#      examples\ (what the README runs), and
#      SHA256SUMS matches it;
#   2. reproducible: a second clone of the commit, in another folder and
#      some seconds later, builds the same bytes;
#   3. the zip's program, under Wine, gives what the Linux program gives,
#      byte for byte with the same status: on every file of examples/, on
#      a 300 x 300 times 300 x 300 product, and on bytes that a text-mode
#      stream would change (CR LF, Ctrl-Z).
# Wine keeps its prefix (its registry and C: drive) in each build folder;
# WINEDEBUG=-all keeps its own messages off the programs' standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need cmake cmake
need ninja ninja-build
need g++ g++
need git git
need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need wine wine
[ -f /usr/src/googletest/CMakeLists.txt ] || needed+=(googletest)
need groff groff-base
need col bsdextrautils
need zip zip
need perl perl
install_needed

fail() {
  echo "windows: FAILED: $*" >&2
  exit 1
}
started=$(date +%s)

echo "== cross build and tests under Wine (build/windows)"
rm -rf build/windows
cmake --preset windows
# One wineserver for the whole build and test run: without it each program
# under Wine starts a server of its own, some 2.5 seconds a start, more than
# most tests take.
# The prefix is made first; then the kept server, and Wine's own services
# (winedevice.exe and the others), started here with their output to
# /dev/null: the services live as long as the server, and if a test program
# started them they would hold its output pipe open, so that the test
# discovery, which reads that pipe to its end, would wait until its timeout.
export WINEPREFIX=$PWD/build/windows/wine-prefix WINEDEBUG=-all
wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k 2>/dev/null || true' EXIT
cmake --build --preset windows
ctest --preset windows
bash .ci/paths.sh build/windows
tested=$(date +%s)

echo "== release archive (build/package-windows)"
build=build/package-windows
rm -rf "$build"
cmake --workflow --preset package-windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=matcalc-$version-windows-x86_64
zip_file=$build/$name.zip
[ -f "$zip_file" ] || fail "no $zip_file"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; wineserver -k 2>/dev/null || true' EXIT

echo "== contents"
(cd "$build" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l <"$build/SHA256SUMS")" -eq 1 ] || fail "SHA256SUMS should list the one archive"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$OLDPWD/$zip_file")
(cd "$tmp/unpacked" && find . -type f | sort) >"$tmp/got"
{
  printf "./$name/%s\n" LICENSE.txt README.md
  for example in examples/*.txt; do echo "./$name/$example"; done
  printf "./$name/%s\n" matcalc.exe matcalc.txt
} | sort >"$tmp/want"
diff -u "$tmp/want" "$tmp/got" || fail "the archive holds other files"
program=$tmp/unpacked/$name/matcalc.exe
grep -q "^MATCALC(1)" "$tmp/unpacked/$name/matcalc.txt" || fail "matcalc.txt is not the manual"
if LC_ALL=C grep -q $'[\b\e]' "$tmp/unpacked/$name/matcalc.txt"; then fail "matcalc.txt holds overstrike or escapes"; fi
grep -q "matcalc $version" "$tmp/unpacked/$name/matcalc.txt" || fail "the manual does not name version $version"

echo "== reproducible: a second build in another folder"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "note: the work tree has changes; the second build is of the commit alone"
sleep 2
git clone -q --no-hardlinks . "$tmp/elsewhere/matcalc"
(cd "$tmp/elsewhere/matcalc" && cmake --workflow --preset package-windows >"$tmp/second-build.log" 2>&1) ||
  {
    tail -n 30 "$tmp/second-build.log"
    fail "the second build"
  }
for f in "$name.zip" SHA256SUMS; do
  if cmp -s "$build/$f" "$tmp/elsewhere/matcalc/$build/$f"; then
    echo "identical: $f"
  else
    fail "two builds of one commit differ in $f"
  fi
done

echo "== the zip's program under Wine against the Linux program"
linux=build/release/app/matcalc
[ -x "$linux" ] || cmake --workflow --preset release >/dev/null
export WINEPREFIX=$PWD/build/windows/wine-prefix WINEDEBUG=-all
# The 300 x 300 product, of values all over the 32-bit range.
perl .ci/expression.pl 7 300x300 '*' 300x300 >"$tmp/product.txt"
printf '1 1\r\n5\r\n' >"$tmp/crlf.txt"
printf '1 2\r5\r6\n' >"$tmp/cr-between.txt"
printf '1 1 5\n\x1a' >"$tmp/ctrl-z.txt"
checked=0
for input in examples/*.txt "$tmp/product.txt" "$tmp/crlf.txt" "$tmp/cr-between.txt" "$tmp/ctrl-z.txt"; do
  status=0
  want_status=0
  wine "$program" <"$input" >"$tmp/out" 2>"$tmp/err" || status=$?
  "$linux" <"$input" >"$tmp/want-out" 2>"$tmp/want-err" || want_status=$?
  if [ "$status" -ne "$want_status" ] || ! cmp -s "$tmp/out" "$tmp/want-out" || ! cmp -s "$tmp/err" "$tmp/want-err"; then
    fail "matcalc.exe on $(basename "$input"): status $status, want $want_status"
  fi
  checked=$((checked + 1))
done
# The README's first command at a Windows console, on the zip's own copy.
(cd "$tmp/unpacked/$name" && wine cmd /c 'matcalc.exe < examples\product_sum.txt') >"$tmp/out" 2>/dev/null ||
  fail "the README's command fails in the unpacked archive"
"$linux" <examples/product_sum.txt >"$tmp/want-out"
cmp -s "$tmp/out" "$tmp/want-out" || fail "the README's command in the unpacked archive gives other output"
echo "windows: $checked inputs alike (the 300 x 300 product among them), and the README's command in the archive"
echo "windows: tests in $((tested - started)) s, archive checks in $(($(date +%s) - tested)) s; $zip_file passes"
