#!/usr/bin/env bash
# The whole test suite under valgrind memcheck: any memory error, and any
# definite or indirect leak, fails the lane. A plain g++ build without
# sanitizers, the `valgrind` preset in build/valgrind. Tests that run the
# program as a child see it run natively (memcheck does not follow
# children); the in-process tests cover the same code under memcheck. The
# preset registers a CTest test per test program (a few for the longest),
# not per test case: valgrind takes about a second to start a program.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need valgrind valgrind
install_needed

build=build/valgrind
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

cmake --workflow --preset valgrind

# Memcheck runs code some 20 to 50 times slower: the heavy tests take fewer
# cases here than in the other lanes (each keeps its full size elsewhere).
export MATCALC_DIFF_CASES=${MATCALC_DIFF_CASES:-5000}
export MATCALC_DIFF_FD_CASES=${MATCALC_DIFF_FD_CASES:-1000}
export MATCALC_FAULT_TERMS=${MATCALC_FAULT_TERMS:-300}

memcheck=(-T memcheck --overwrite MemoryCheckCommand="$(command -v valgrind)"
  --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect")
# Which paths run under memcheck, which knows no AVX-512.
bash .ci/paths.sh "$build" "${memcheck[@]}"

cd "$build"
rm -rf Testing/Temporary/MemoryChecker.*.log
status=0
# Tests labelled "script" run shell tools, whose own leaks are not ours;
# the one labelled "large" streams gigabytes, for the plain lane only.
ctest -j "$jobs" --output-on-failure --label-exclude 'script|large' "${memcheck[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  # Show the reports of the runs that found something.
  for log in Testing/Temporary/MemoryChecker.*.log; do
    if grep -qE 'ERROR SUMMARY: [1-9]|definitely lost: [1-9]|indirectly lost: [1-9]' "$log"; then
      echo "== $log"
      cat "$log"
    fi
  done
fi
exit "$status"
