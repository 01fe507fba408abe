#!/usr/bin/env bash
# The AVX-512 paths on an AVX-512 processor, on any machine: natively where
# this processor has AVX-512, else under .ci/avx512-emulate.sh, which boots
# Debian's kernel under Bochs on an emulated AVX-512 processor and runs one
# static program there (about 50 s of boot per program, and some 100 times
# slower than the host), with what Debian's packages bring; nothing outside
# the clone is needed.
#
# From the test build (build/test, of the `test` preset; built when missing),
# the static copies of the test programs (target matcalc_static_tests) run
# whole, one boot each, two or more at a time, with the filter
# MATCALC_AVX512_FILTER (default '*avx512*:Isa.*': every test named for an
# AVX-512 path, and the instruction-set tests with their report of the paths
# run); a program with no such test is not started. MATCALC_REQUIRE_ISA (the
# sets avx512 and avx512vbmi) turns a skipped AVX-512 test into a failure,
# and the lane fails on any skipped test. Then the program itself evaluates
# one expression with large enough matrices for the vector kernels, reader
# and writer, and its output must be the host's byte for byte.
#
#   MATCALC_AVX512_RUN   the emulator script (default .ci/avx512-emulate.sh)
#   MATCALC_AVX512_CPU   its CPU model (default tigerlake: AVX-512 F, CD, BW,
#                        DQ, VL, VBMI and VBMI2, which MATCALC_AVX512VBMI_FEATURES
#                        of base/isa.h needs; corei7_skylake_x has only the
#                        parts MATCALC_AVX512_FEATURES needs, and wants
#                        MATCALC_AVX512_REQUIRE=avx512 and a filter without
#                        the avx512vbmi tests, '*avx512*:Isa.*:-*avx512vbmi*')
#   MATCALC_AVX512_REQUIRE  the sets that must run (default avx512,avx512vbmi)
#   MATCALC_AVX512_NATIVE=0  use the emulator even on an AVX-512 processor
set -euo pipefail
cd "$(dirname "$0")/.."

filter=${MATCALC_AVX512_FILTER:-'*avx512*:Isa.*'}
cpu=${MATCALC_AVX512_CPU:-tigerlake}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
build=build/test
work=$build/avx512
export MATCALC_REQUIRE_ISA=${MATCALC_AVX512_REQUIRE:-avx512,avx512vbmi}

source .ci/packages.sh
need cmake cmake
need ninja ninja-build
need g++ g++
[ -f /usr/include/gtest/gtest.h ] || needed+=(libgtest-dev)
install_needed

# Configured again, which costs little, so that a build made before the
# static copies existed knows their target.
cmake --preset test >/dev/null
cmake --build "$build" --target matcalc_static_tests matcalc >"$build/static-tests.log" 2>&1 || {
  cat "$build/static-tests.log"
  exit 1
}

# Natively when the processor runs the AVX-512 paths: the program's own
# check, not a second reading of /proc/cpuinfo.
if [ "${MATCALC_AVX512_NATIVE:-1}" != 0 ] &&
  "$build/tests/isa_test_static" --gtest_filter=Isa.PathsRunHere >/dev/null 2>&1; then
  echo "this processor has AVX-512: the tests run natively"
  emulator=()
else
  emulator_script=${MATCALC_AVX512_RUN:-.ci/avx512-emulate.sh}
  need bochs-bin bochs
  need xorriso xorriso
  need cpio cpio
  need readelf binutils
  for package in bochs-term bochsbios vgabios busybox-static isolinux syslinux-common; do
    need_package "$package"
  done
  compgen -G '/boot/vmlinuz-*-amd64' >/dev/null || need_package linux-image-amd64
  install_needed
  echo "this processor lacks AVX-512: each program runs under $emulator_script --cpu $cpu"
  emulator=(bash "$emulator_script" --cpu "$cpu" --timeout 900 --env "MATCALC_REQUIRE_ISA=$MATCALC_REQUIRE_ISA")
fi

rm -rf "$work"
mkdir -p "$work"

# The programs with tests that pass the filter, found by listing them here.
programs=()
for program in "$build"/tests/*_static; do
  count=$("$program" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ' || true)
  if [ "$count" -gt 0 ]; then
    programs+=("$program")
    echo "$(basename "$program"): $count tests"
  fi
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "avx512: no test passes the filter $filter" >&2
  exit 1
fi

# The expression for the program: a 48 x 256 times a 256 x 64 matrix plus a
# 48 x 64 one, of values all over the 32-bit range. The result stays small:
# the guest's output leaves through an emulated serial port, at 115200 baud
# of emulated time.
perl .ci/expression.pl 1 48x256 '*' 256x64 + 48x64 >"$work/input.txt"
"$build/app/matcalc" <"$work/input.txt" >"$work/expected.txt"

# run NAME COMMAND...: the command's standard output in $work/NAME.log, its
# standard error in $work/NAME.err, its exit status and wall time in seconds
# in $work/NAME.status.
run() {
  local name=$1
  shift
  local status=0
  local start=$SECONDS
  "$@" >"$work/$name.log" 2>"$work/$name.err" || status=$?
  echo "$status $((SECONDS - start))" >"$work/$name.status"
}

started=$(date +%s)
names=()
for program in "${programs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  name=$(basename "$program")
  names+=("$name")
  run "$name" "${emulator[@]}" "$program" --gtest_filter="$filter" &
done
if [ ${#emulator[@]} -gt 0 ]; then
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run matcalc "${emulator[@]}" --stdin "$work/input.txt" "$build/app/matcalc" &
fi
wait

failed=0
for name in "${names[@]}"; do
  read -r status seconds <"$work/$name.status"
  echo
  echo "== $name: exit status $status, $seconds s"
  grep -E '^instruction-set paths:|^\[ *(OK|FAILED|SKIPPED|PASSED) *\]|^\[==========\]' "$work/$name.log" || true
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.log" "$work/$name.err"
    failed=1
  elif grep -q '^\[  SKIPPED \]' "$work/$name.log"; then
    echo "avx512: $name skipped tests in the AVX-512 lane" >&2
    failed=1
  elif ! grep -qE '^\[  PASSED  \] [1-9]' "$work/$name.log"; then
    echo "avx512: $name ran no test" >&2
    failed=1
  fi
done
if [ ${#emulator[@]} -gt 0 ]; then
  read -r status seconds <"$work/matcalc.status"
  echo
  echo "== matcalc on 48x256 * 256x64 + 48x64: exit status $status, $seconds s"
  if [ "$status" -ne 0 ] || ! cmp -s "$work/matcalc.log" "$work/expected.txt"; then
    echo "avx512: the program's output differs from the host's" >&2
    head -c 2000 "$work/matcalc.log"
    cat "$work/matcalc.err"
    failed=1
  else
    echo "output identical to the host's ($(wc -c <"$work/expected.txt") bytes)"
  fi
fi
echo
echo "avx512: ${#names[@]} test programs$([ ${#emulator[@]} -gt 0 ] && echo " and the program, emulated,") in $(($(date +%s) - started)) s"
exit "$failed"
