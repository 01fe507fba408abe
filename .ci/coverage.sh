#!/usr/bin/env bash
# Line and branch coverage of the product code (base/, matrix/, eval/, app/) by the
# whole test suite, from a g++ --coverage build in build/coverage. Reports
# the figures; fails only if the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need gcovr gcovr
install_needed

build=build/coverage
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DMATCALC_BUILD_TESTS=ON \
  -DMATCALC_STATIC=OFF -DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
cmake --build "$build" -j "$jobs"
find "$build" -name '*.gcda' -delete
# The child-process tests count too: the program they run is built with
# --coverage and writes its counts when it exits. The "large" test, minutes
# of gigabytes in an unoptimised build, is left to the plain lane.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --label-exclude large
# Only branches a test can take: not the ones the compiler adds for
# exceptions it cannot rule out.
gcovr --root . --object-directory "$build" --exclude-directories "$build/CMakeFiles" --filter 'base/' --filter 'matrix/' --filter 'eval/' --filter 'app/' \
  --exclude-throw-branches --exclude-unreachable-branches --print-summary --txt "$build/coverage.txt" | tail -n 3
sed -n '1,/^-*$/d; p' "$build/coverage.txt" | head -n 40
