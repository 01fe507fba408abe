#!/usr/bin/env bash
# The inner loop of the NEON packed tile through llvm-mca, on models of the
# cores we cannot run: cycles per iteration and multiply-adds per cycle.
#
#   bench/mca_neon.sh BUILD_DIR [CPU...]
# BUILD_DIR is an aarch64 build (cmake --preset aarch64, or any build with
# cmake/aarch64-linux-gnu.cmake); the loop is taken from its object file of
# eval/kernels/path_neon.cpp, as the compiler wrote it. The CPUs default to
# neoverse-n1 neoverse-v1 neoverse-v2 apple-m1. Needs llvm-mca-19 (Debian's
# llvm-19: older releases lack the Neoverse models) and aarch64 binutils.
set -euo pipefail

build=$1
shift
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=(neoverse-n1 neoverse-v1 neoverse-v2 apple-m1)
object=$build/eval/CMakeFiles/matcalc_eval.dir/kernels/path_neon.cpp.o
mca=$(command -v llvm-mca-19 || command -v llvm-mca)

# The packed tile's function, then in it the loop: from the target of the
# one backward conditional branch up to that branch.
loop=$(mktemp)
trap 'rm -f "$loop"' EXIT
aarch64-linux-gnu-objdump -d --no-show-raw-insn "$object" |
  awk '/^[0-9a-f]+ <.*tile_body.*NeonVector.*Lb1E.*>:$/ { inside = 1; next }
       inside && /^$/ { inside = 0 }
       inside { print }' |
  awk -F'\t' '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
    { address = $1; sub(/^ */, "", address); sub(/:$/, "", address); text[NR] = $2 " " $3; at[NR] = address; n = NR }
    $2 ~ /^b\./ { split($3, f, " "); target = f[1]; if (hex(target) < hex(address)) { from = target; to = NR } }
    END {
      print "loop:"
      for (i = 1; i <= n; i++) {
        if (at[i] == from) on = 1
        if (!on) continue
        if (i == to) { split(text[i], g, " "); print "  " g[1] " loop"; break }
        print "  " text[i]
      }
    }' >"$loop"
mla=$(grep -c 'mla' "$loop" || true)
echo "inner loop: $(($(wc -l <"$loop") - 1)) instructions, $mla mla .4s ($((4 * mla)) multiply-adds) an iteration"
for cpu in "${cpus[@]}"; do
  "$mca" -mtriple=aarch64 -mcpu="$cpu" -iterations=1000 "$loop" >"$loop.out" 2>&1 || {
    cat "$loop.out"
    exit 1
  }
  cycles=$(awk '/^Total Cycles:/ { print $3 }' "$loop.out")
  awk -v cpu="$cpu" -v cycles="$cycles" -v mla="$mla" 'BEGIN {
    per = cycles / 1000
    printf "%-12s %6.2f cycles an iteration, %5.2f mla a cycle, %5.1f multiply-adds a cycle\n", cpu, per, mla / per, 4 * mla / per
  }'
done
rm -f "$loop.out"
