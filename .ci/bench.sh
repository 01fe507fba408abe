#!/usr/bin/env bash
# The benchmarks built with the `bench` preset, and the plan sweep
# (bench_plan) run once in its quick form, so that a new core's tuning row
# stays one command away. Its figures are printed, never checked: a shared
# CI machine's timings mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need cmake cmake
need ninja ninja-build
need g++ g++
need_package libbenchmark-dev
install_needed

cmake --workflow --preset bench
build/bench/bench/bench_plan --quick --reps 1
