#!/usr/bin/env bash
# Bounded fuzz run: builds the libFuzzer target with clang (address and
# undefined-behaviour sanitizers, coverage feedback from every library),
# writes the seed corpus, fuzzes for FUZZ_SECONDS (default 60) and fails on
# any finding: a crash, a sanitizer report, a broken invariant of
# fuzz/fuzz_matcalc.cpp, a leak, a run over the time or memory limit.
# Prints the executions per second and the total executed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build/fuzz

fuzzer_runtime() {
  command -v clang++ >/dev/null &&
    [ -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]
}
source .ci/packages.sh
need cmake cmake
need ninja ninja-build
fuzzer_runtime || needed+=(clang libclang-rt-14-dev)
install_needed

echo "== fuzz build (the fuzz preset: clang, libFuzzer, ASan + UBSan) in $build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# Fuzz in a fresh working corpus; the seeds stay as generated.
work=$build/fuzz-work
artifacts=$build/fuzz-artifacts
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"
log=$build/fuzz.log

echo "== fuzzing for ${seconds} s"
status=0
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/fuzz/matcalc_fuzz" "$work" "$build/fuzz/corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/matcalc.dict -artifact_prefix="$artifacts/" -print_final_stats=1 \
  >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" | tail -2 || true
echo "fuzz: ${runs:-?} executions in ${seconds} s, ${rate:-?} exec/s, corpus $(ls "$work" | wc -l) inputs"

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
  echo "fuzz: FINDING (exit status $status); last lines of the log:"
  tail -60 "$log"
  ls -l "$artifacts"
  exit 1
fi
echo "fuzz: no finding"
