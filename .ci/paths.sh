#!/usr/bin/env bash
# Prints which instruction-set paths the tests of one build took on this
# machine, per subsystem (kernels, reader, writer): the lines of the test
# Isa.PathsRunHere (or of the whole isa_test program, where a build
# registers whole programs), run through CTest as the lane ran its tests
# (under the build's emulator, if it has one). CTest options may follow,
# such as -T memcheck and its settings for the valgrind lane.
#   .ci/paths.sh BUILD-DIR [CTEST-OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
shift
status=0
out=$(ctest --test-dir "$build" -R '^(Isa\.PathsRunHere|isa_test)$' --no-tests=error -V "$@" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$out"
  exit "$status"
fi
sed -n 's/^[0-9]*: \(instruction-set paths: \)/\1/p' <<<"$out"
