#!/usr/bin/env bash
# Line and branch coverage of the product code (base/, matrix/, eval/, app/) by the
# whole test suite, from the `coverage` preset (g++, unoptimised, counters in
# the product's code only) in build/coverage. Reports the figures; fails only
# if the build or a test fails. The figures are reported, not a gate: the
# preset's tests take a tenth of the generated expressions of the plain lane.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need gcovr gcovr
install_needed

build=build/coverage
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
# Counts of an earlier run would add to this one's.
[ ! -d "$build" ] || find "$build" -name '*.gcda' -delete
# The child-process tests count too: the program they run is built with
# --coverage and writes its counts when it exits. The "large" test, minutes
# of gigabytes in an unoptimised build, is left to the plain lane.
cmake --workflow --preset coverage
# Only branches a test can take: not the ones the compiler adds for
# exceptions it cannot rule out. The counts are searched for in this build
# alone: elsewhere in the tree, the Windows lane's Wine prefix links its
# drive Z: to the whole file system.
gcovr --root . --object-directory "$build" --exclude-directories "$build/CMakeFiles" --filter 'base/' --filter 'matrix/' --filter 'eval/' --filter 'app/' \
  --exclude-throw-branches --exclude-unreachable-branches --print-summary --txt "$build/coverage.txt" "$build" | tail -n 3
sed -n '1,/^-*$/d; p' "$build/coverage.txt" | head -n 40
