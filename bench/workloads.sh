#!/usr/bin/env bash
# The figures of the README's "Performance" section, from one run: the
# kernel table (reading and writing integers, from bench_read and
# bench_write; n x n products at n = 1024, 2048 and 4096, from the very
# bench_multiply JSON the chart is drawn from), the whole-process table and
# the chart, under one line that names the machine, the date and the commit,
# ready to paste.
#
# The whole process: generates expressions into a scratch folder, times
# matcalc on each (median of several runs) and measures its peak resident
# memory. With a second binary, both are timed side by side (e.g. a build of
# the previous commit against this one) and their outputs must be
# identical. The kernels: each benchmark program runs once, with
# --benchmark_repetitions interleaved at random, and every figure is the
# median of the repetitions; the chart plots the same medians.
#
#   bench/workloads.sh [options] [MATCALC [BEFORE]]
#
#   MATCALC          the binary to measure (default build/bench/app/matcalc)
#   BEFORE           a second binary to compare with; it is the "before"
#   -r, --runs N     timed runs per workload and binary (default 10; ten
#                    times as many for inputs under a megabyte)
#   -R, --repetitions N  repetitions of each kernel benchmark (default 3)
#   -b, --bench DIR  where bench_read and bench_write are
#                    (default build/bench/bench)
#   -m, --multiply BIN  bench_multiply to run for the products and the chart
#                    (default bench_multiply in the --bench folder)
#   -j, --json FILE  take the products and the chart from this
#                    bench_multiply JSON instead of running it
#   -c, --chart FILE where the chart goes (default: multiply.png in the
#                    scratch folder, which then stays with only the chart
#                    and its JSON)
#   --no-chart       skip bench_multiply and the chart (the kernel table
#                    then has its products only from --json)
#   --only TABLE     only one table: "kernels" (and the chart) skips the
#                    whole process; "workloads" skips the benchmark programs
#                    and the chart, the slow part
#   -k, --keep       keep the inputs and outputs in the scratch folder too
#
# Pin it to one quiet core (taskset -c N): the line above the tables says
# whether it was. Needs python3 (generator, JSON), /usr/bin/time (Debian
# package time), hyperfine (package hyperfine; without it a plain loop
# times the runs) and gnuplot (package gnuplot-nox) for the chart. The
# inputs come from a fixed seed, so every run measures the same bytes. The
# tables go to standard output, progress and the chart's own tables to
# standard error. Nothing is written into the repository.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

runs=10
reps=3
benchdir="$root/build/bench/bench"
multiply=""
json=""
chart=""
draw=1
only=""
keep=0
bins=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r|--runs) runs=$2; shift 2 ;;
    -R|--repetitions) reps=$2; shift 2 ;;
    -b|--bench) benchdir=$2; shift 2 ;;
    -m|--multiply) multiply=$2; shift 2 ;;
    -j|--json) json=$2; shift 2 ;;
    -c|--chart) chart=$2; shift 2 ;;
    --no-chart) draw=0; shift ;;
    --only) only=$2; shift 2 ;;
    -k|--keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "workloads.sh: unknown option $1" >&2; exit 2 ;;
    *) bins+=("$1"); shift ;;
  esac
done
whole=1
kernels=1
case "$only" in
  "") ;;
  kernels) whole=0 ;;
  workloads) kernels=0 draw=0 ;;
  *) echo "workloads.sh: --only takes kernels or workloads" >&2; exit 2 ;;
esac
[[ "$runs" =~ ^[1-9][0-9]*$ && "$reps" =~ ^[1-9][0-9]*$ ]] ||
  { echo "workloads.sh: --runs and --repetitions take a whole number from 1" >&2; exit 2; }
[ -n "$multiply" ] || multiply="$benchdir/bench_multiply"
[ ${#bins[@]} -le 2 ] || { echo "workloads.sh: at most two binaries" >&2; exit 2; }
after=${bins[0]:-$root/build/bench/app/matcalc}
before=${bins[1]:-}
if [ $whole -eq 1 ]; then
  for b in "$after" $before; do
    [ -x "$b" ] || { echo "workloads.sh: no executable $b (build with: cmake --workflow --preset bench)" >&2; exit 2; }
  done
  [ -x /usr/bin/time ] || { echo "workloads.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
fi
command -v python3 >/dev/null || { echo "workloads.sh: needs python3" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/matcalc-workloads.XXXXXX")
[ -n "$chart" ] || chart="$scratch/multiply.png"
# Without --keep the inputs go at the end; the folder stays only to hold the chart.
cleanup() {
  [ $keep -eq 0 ] || return 0
  if [ "$chart" = "$scratch/multiply.png" ] && [ -f "$chart" ]; then
    find "$scratch" -mindepth 1 ! -name multiply.png ! -name multiply.json -delete
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

# Where the figures come from: the processor, the day, the commit, whether
# this process is pinned to one core, and the compiler of the benchmarks'
# build. One line above both tables; the chart carries the first three.
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
family=$(sed -n 's/^cpu family[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
model=$(sed -n 's/^model[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
machine="${cpu:-unknown CPU} (family ${family:-?}, model ${model:-?})"
day=$(date -u +%F)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "unknown")
git -C "$root" diff --quiet HEAD -- 2>/dev/null || commit="$commit (with uncommitted changes)"
pinned=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(f"pinned to core {c[0]}" if len(c) == 1 else f"not pinned ({len(c)} cores allowed)")')
cache="$(dirname "$multiply")/../CMakeCache.txt"
[ -f "$cache" ] || cache="$(dirname "$after")/../CMakeCache.txt"
compiler=""
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache" 2>/dev/null | head -1)
[ -z "$cxx" ] || compiler=$("$cxx" --version 2>/dev/null | head -1 || true)
eigen="Eigen"
eigen_dir=$(sed -n 's/^Eigen3_DIR:PATH=//p' "$cache" 2>/dev/null | head -1)
eigen_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9]*\.[0-9]*\).*/\1/p' "$eigen_dir/Eigen3ConfigVersion.cmake" 2>/dev/null | head -1 || true)
[ -z "$eigen_version" ] || eigen="Eigen $eigen_version"

echo "Measured on $day at commit $commit on $machine, $pinned${compiler:+; benchmarks built by $compiler}."

# The kernel table. bench_read and bench_write run only the rows it quotes;
# bench_multiply runs every product of the chart, once, and the table takes
# its three sizes from that JSON: one figure, one source.
if [ $kernels -eq 1 ]; then
  gbench() { # PROGRAM FILTER OUTPUT
    echo "running $1" >&2
    "$1" --benchmark_filter="$2" --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
      --benchmark_format=json >"$3"
  }
  read_json=""
  write_json=""
  if [ -x "$benchdir/bench_read" ]; then
    read_json="$scratch/read.json"
    gbench "$benchdir/bench_read" '^read/(matcalc|from_chars|fscanf)/0$' "$read_json"
  else
    echo "workloads.sh: no $benchdir/bench_read; the table has no reading row" >&2
  fi
  if [ -x "$benchdir/bench_write" ]; then
    write_json="$scratch/write.json"
    gbench "$benchdir/bench_write" '^write/(matcalc|to_chars|fprintf)/0$' "$write_json"
  else
    echo "workloads.sh: no $benchdir/bench_write; the table has no writing row" >&2
  fi
  if [ -z "$json" ] && [ $draw -eq 1 ]; then
    if [ -x "$multiply" ]; then
      json="$scratch/multiply.json"
      gbench "$multiply" '^multiply(_path)?/' "$json"
    else
      echo "workloads.sh: no $multiply; no products and no chart (or give --json FILE)" >&2
      draw=0
    fi
  fi
  echo
  python3 - "$here" "$read_json" "$write_json" "$json" "$eigen" <<'EOF'
import json
import sys

sys.path.insert(0, sys.argv[1])
from chart import read_points  # noqa: E402

read_json, write_json, multiply_json, eigen = sys.argv[2:]


def repetitions(path):
    """The repetitions a benchmark JSON was run with (one given by --json
    may differ from this run's)."""
    with open(path, encoding="utf-8") as f:
        return max((b.get("repetitions", 1) for b in json.load(f).get("benchmarks", [])), default=1)


reps = sorted({repetitions(p) for p in (read_json, write_json, multiply_json) if p})
kinds = ["reading and writing: per integer of the mixed set (random values of any width)"] if read_json or write_json else []
if multiply_json:
    kinds.append("products: multiply/<impl>/<n> of the JSON the chart is drawn from")
print(f"Kernels: medians of {' or '.join(map(str, reps))} repetition{'s' if reps[-1] > 1 else ''} of Google Benchmark, "
      + "interleaved at random; "
      + "; ".join(kinds) + ".")
print()


def fmt(x):
    return f"{x:.0f}" if x >= 100 else f"{x:.1f}"


def ns_each(points, impl):
    """Nanoseconds an integer of the mixed set (argument 0)."""
    rate = points.get(impl, {}).get(0)
    return None if not rate else 1e9 / rate


print("| kernel | matcalc | peers |")
print("|---|---:|---|")
for what, path, family, peers in [
    ("reading integers", read_json, "read", [("`std::from_chars` loop", "from_chars"), ("`fscanf`", "fscanf")]),
    ("writing integers", write_json, "write", [("`std::to_chars` loop", "to_chars"), ("`fprintf`", "fprintf")]),
]:
    if not path:
        continue
    points = read_points(path, family, "ints/s")
    own = ns_each(points, "matcalc")
    if own is None:
        print(f"workloads.sh: no {family}/matcalc/0 in {path}", file=sys.stderr)
        continue
    cells = [f"{name} {fmt(v)} ns" for name, impl in peers if (v := ns_each(points, impl)) is not None]
    print(f"| {what} | {fmt(own)} ns each | {', '.join(cells)} |")
if multiply_json:
    points = read_points(multiply_json, "multiply")
    for n in (1024, 2048, 4096):
        own = points.get("matcalc", {}).get(n)
        if own is None:
            print(f"workloads.sh: no multiply/matcalc/{n} in {multiply_json}", file=sys.stderr)
            continue
        peers = [(eigen, "eigen"), ("plain i-k-j loop", "ikj")]
        cells = [f"{name} {fmt(points[impl][n])}" for name, impl in peers if n in points.get(impl, {})]
        print(f"| n × n product, n = {n} | {fmt(own)} G multiply-adds/s | {', '.join(cells)} |")
EOF
fi


# name|description (as the README words it)|generator arguments
workloads=(
  "sum2000|2000×2000 + 2000×2000|sum 2 2000 2000"
  "mul1024|1024×1024 × 1024×1024|chain 2 1024"
  "mul2048|2048×2048 × 2048×2048|chain 2 2048"
  "mul4096|4096×4096 × 4096×4096|chain 2 4096"
  "chain128|a chain of 100 factors of 128×128|chain 100 128"
  "sum1x1|a sum of 1,000,000 terms of 1×1|sum 1000000 1 1"
  "sum2x2|a sum of 50,000 terms of 2×2|sum 50000 2 2"
  "chain2x2|a chain of 100,000 factors of 2×2|chain 100000 2"
  "mul2x2|2×2 × 2×2|chain 2 2"
)

# median_seconds BIN INPUT: the median wall time of $runs runs, ten times
# as many for inputs under a megabyte, whose few milliseconds of process
# vary more from run to run.
median_seconds() {
  local bin=$1 input=$2 n=$runs
  [ "$(stat -c %s "$input")" -ge 1000000 ] || n=$((runs * 10))
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 5 --runs "$n" --export-json "$scratch/h.json" \
      "'$bin' < '$input' > /dev/null" >/dev/null 2>&1
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$scratch/h.json"
  else
    local i t0 t1
    for ((i = 0; i < n; i++)); do
      t0=$EPOCHREALTIME
      "$bin" <"$input" >/dev/null
      t1=$EPOCHREALTIME
      echo "$t0 $t1"
    done | awk '{ print $2 - $1 }' | sort -g | awk '{ t[NR] = $1 } END { printf "%.9f\n", t[int((NR + 1) / 2)] }'
  fi
}

# peak_kb BIN INPUT: the median peak RSS of three runs, in KiB.
peak_kb() {
  local bin=$1 input=$2 i
  for i in 1 2 3; do
    /usr/bin/time -f %M -o "$scratch/rss" "$bin" <"$input" >/dev/null
    cat "$scratch/rss"
  done | sort -n | sed -n 2p
}

# Milliseconds to three figures, as the README gives them: 557 ms, 83.3 ms, 0.49 ms.
fmt_time() { awk -v t="$1" 'BEGIN { ms = t * 1e3; printf(ms >= 100 ? "%.0f ms" : ms >= 1 ? "%.1f ms" : "%.2f ms", ms) }'; }
fmt_mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }'; }
fmt_size() { awk -v b="$1" 'BEGIN { if (b >= 1e6) printf "%.1f MB", b / 1e6; else if (b >= 1e3) printf "%.1f kB", b / 1e3; else printf "%d B", b }'; }

if [ $whole -eq 1 ]; then
  echo
  plural=s
  [ "$runs" -gt 1 ] || plural=""
  echo "Whole process: median wall time of $runs run$plural ($((runs * 10)) under a megabyte of input), and peak resident memory (median of 3 runs):"
  echo
  echo "generating inputs in $scratch" >&2
  for w in "${workloads[@]}"; do
    IFS='|' read -r name _ args <<<"$w"
    # shellcheck disable=SC2086
    python3 - $args >"$scratch/$name.in" <<'EOF'
import random
import sys

# sum TERMS ROWS COLS: TERMS matrices of one shape joined by + and -.
# chain FACTORS N: FACTORS N x N matrices joined by *.
# Elements from -9999 to 9999, or -9 to 9 in product chains so that the
# values stay varied instead of wrapping to noise.
kind, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
rng = random.Random(20240601)
out = sys.stdout
if kind == "sum":
    terms, rows, cols = args
    shapes, ops, span = [(rows, cols)] * terms, "+-", 9999
else:
    factors, n = args
    shapes, ops, span = [(n, n)] * factors, "*", 9
for k, (rows, cols) in enumerate(shapes):
    if k:
        out.write(ops[k % len(ops)] + "\n")
    out.write(f"{rows} {cols}\n")
    for _ in range(rows):
        out.write(" ".join(str(rng.randint(-span, span)) for _ in range(cols)) + "\n")
EOF
  done

  if [ -n "$before" ]; then
    echo "| workload | input | before | after | speed-up | peak RSS before | peak RSS after |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
  else
    echo "| workload | input | time | peak RSS |"
    echo "|---|---:|---:|---:|"
  fi
  for w in "${workloads[@]}"; do
    IFS='|' read -r name desc _ <<<"$w"
    input="$scratch/$name.in"
    size=$(fmt_size "$(stat -c %s "$input")")
    "$after" <"$input" >"$scratch/$name.after.out" || { echo "workloads.sh: $after failed on $name" >&2; exit 1; }
    t_after=$(median_seconds "$after" "$input")
    m_after=$(peak_kb "$after" "$input")
    if [ -n "$before" ]; then
      "$before" <"$input" >"$scratch/$name.before.out" || { echo "workloads.sh: $before failed on $name" >&2; exit 1; }
      cmp -s "$scratch/$name.before.out" "$scratch/$name.after.out" ||
        { echo "workloads.sh: the two binaries print different results for $name" >&2; exit 1; }
      t_before=$(median_seconds "$before" "$input")
      m_before=$(peak_kb "$before" "$input")
      speedup=$(awk -v b="$t_before" -v a="$t_after" 'BEGIN { printf "%.2fx", b / a }')
      echo "| $desc | $size | $(fmt_time "$t_before") | $(fmt_time "$t_after") | $speedup | $(fmt_mb "$m_before") | $(fmt_mb "$m_after") |"
    else
      echo "| $desc | $size | $(fmt_time "$t_after") | $(fmt_mb "$m_after") |"
    fi
  done
fi

if [ $draw -eq 1 ]; then
  if [ -n "$json" ]; then
    echo >&2
    # The chart's own tables go with the progress: standard output is the paste.
    python3 "$here/chart.py" "$json" "$chart" "$machine, $day, commit $commit" >&2
  fi
fi
[ $keep -eq 0 ] || echo "kept $scratch" >&2
