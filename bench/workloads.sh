#!/usr/bin/env bash
# Whole-process benchmark: generates expressions into a scratch folder, times
# matcalc on each (median of several runs) and measures its peak resident
# memory, then prints a markdown table. With a second binary, both are timed
# side by side (e.g. a build of the previous commit against this one) and
# their outputs must be identical. Finally runs bench_multiply and draws
# its chart.
#
#   bench/workloads.sh [options] [MATCALC [BEFORE]]
#
#   MATCALC          the binary to measure (default build/bench/app/matcalc)
#   BEFORE           a second binary to compare with; it is the "before"
#   -r, --runs N     timed runs per workload and binary (default 10; ten
#                    times as many for inputs under a megabyte)
#   -m, --multiply BIN  bench_multiply to run for the chart
#                    (default build/bench/bench/bench_multiply)
#   -j, --json FILE  draw the chart from this bench_multiply JSON instead
#   -c, --chart FILE where the chart goes (default: multiply.png in the
#                    scratch folder, which then stays with only the chart
#                    and its JSON)
#   --no-chart       skip bench_multiply and the chart
#   -k, --keep       keep the inputs and outputs in the scratch folder too
#
# Needs python3 (generator, JSON), /usr/bin/time (Debian package time),
# hyperfine (package hyperfine; without it a plain loop times the runs) and
# gnuplot (package gnuplot-nox) for the chart. The inputs come from a fixed
# seed, so every run measures the same bytes. Nothing is written into the
# repository.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

runs=10
multiply="$root/build/bench/bench/bench_multiply"
json=""
chart=""
draw=1
keep=0
bins=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r|--runs) runs=$2; shift 2 ;;
    -m|--multiply) multiply=$2; shift 2 ;;
    -j|--json) json=$2; shift 2 ;;
    -c|--chart) chart=$2; shift 2 ;;
    --no-chart) draw=0; shift ;;
    -k|--keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "workloads.sh: unknown option $1" >&2; exit 2 ;;
    *) bins+=("$1"); shift ;;
  esac
done
[ ${#bins[@]} -le 2 ] || { echo "workloads.sh: at most two binaries" >&2; exit 2; }
after=${bins[0]:-$root/build/bench/app/matcalc}
before=${bins[1]:-}
for b in "$after" $before; do
  [ -x "$b" ] || { echo "workloads.sh: no executable $b (build with: cmake --workflow --preset bench)" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "workloads.sh: needs python3" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "workloads.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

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

# name|description|generator arguments
workloads=(
  "sum2000|2000x2000 + 2000x2000|sum 2 2000 2000"
  "mul1024|1024x1024 * 1024x1024|chain 2 1024"
  "mul2048|2048x2048 * 2048x2048|chain 2 2048"
  "mul4096|4096x4096 * 4096x4096|chain 2 4096"
  "chain128|100 factors of 128x128|chain 100 128"
  "sum1x1|1,000,000 terms of 1x1|sum 1000000 1 1"
  "sum2x2|50,000 terms of 2x2|sum 50000 2 2"
  "chain2x2|100,000 factors of 2x2|chain 100000 2"
  "mul2x2|2x2 * 2x2|chain 2 2"
)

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

fmt_time() { python3 -c 'import sys; t = float(sys.argv[1]); print(f"{t * 1e3:.1f} ms" if t >= 0.01 else f"{t * 1e6:.0f} µs")' "$1"; }
fmt_mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }'; }
fmt_size() { awk -v b="$1" 'BEGIN { if (b >= 1e6) printf "%.1f MB", b / 1e6; else if (b >= 1e3) printf "%.1f kB", b / 1e3; else printf "%d B", b }'; }

if [ -n "$before" ]; then
  echo "| workload | input | before | after | speed-up | peak RSS before | peak RSS after |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
else
  echo "| workload | input | time (median) | peak RSS |"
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

if [ $draw -eq 1 ]; then
  if [ -z "$json" ]; then
    if [ ! -x "$multiply" ]; then
      echo "workloads.sh: no $multiply; chart skipped (or give --json FILE)" >&2
      exit 0
    fi
    json="$scratch/multiply.json"
    echo "running $multiply" >&2
    "$multiply" --benchmark_filter='^multiply(_path)?/' --benchmark_format=json >"$json"
  fi
  echo
  # The chart names where its figures come from: the processor, the day and
  # the commit.
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
  family=$(sed -n 's/^cpu family[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
  model=$(sed -n 's/^model[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "unknown commit")
  python3 "$here/chart.py" "$json" "$chart" "${cpu:-unknown CPU} (family ${family:-?} model ${model:-?}), $(date -u +%F), commit $commit"
fi
[ $keep -eq 0 ] || echo "kept $scratch" >&2
