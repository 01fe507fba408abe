#!/usr/bin/env bash
# The inner loop of a packed tile through llvm-mca, on models of cores we
# cannot run (or cannot count on): cycles per iteration and multiply-adds
# per cycle.
#
#   bench/mca_tile.sh [--form=plain|winograd|winograd_held] [--path=avx2|avx512] BUILD_DIR [CPU...]
# BUILD_DIR is an aarch64 build (cmake --preset aarch64, or any build with
# cmake/aarch64-linux-gnu.cmake), whose NEON tile is taken, or an x86-64
# build, whose AVX2 tile is taken (AVX-512's with --path=avx512); the loop
# comes from the object file of that path as the compiler wrote it. --form
# picks the tile's form (default plain; winograd_held is Winograd's with
# b held in registers); a Winograd iteration is a pair of steps, and its
# multiply-adds are counted as the plain form's (two per multiply). The CPUs default to neoverse-n1 neoverse-v1
# neoverse-v2 apple-m1 on aarch64, znver1 znver2 znver3 znver4 skylake
# icelake-server for AVX2 and znver4 skylake-avx512 icelake-server
# sapphirerapids for AVX-512. Needs llvm-mca-19 (Debian's llvm-19: older
# releases lack the Neoverse models), and aarch64 binutils for aarch64.
set -euo pipefail

form=plain
path=avx2
while [ $# -gt 0 ]; do
  case $1 in
    --form=*) form=${1#--form=} ;;
    --path=*) path=${1#--path=} ;;
    *) break ;;
  esac
  shift
done
case $form in
  plain) form_id=1 per_multiply=1 ;;
  winograd) form_id=2 per_multiply=2 ;;
  winograd_held) form_id=3 per_multiply=2 ;;
  *) echo "unknown form $form" >&2; exit 2 ;;
esac
build=$1
shift
cpus=("$@")
neon=$build/eval/CMakeFiles/matcalc_eval.dir/kernels/path_neon.cpp.o
if [ -f "$neon" ] && [[ "$(aarch64-linux-gnu-objdump -d "$neon" 2>/dev/null || true)" == *tile_body* ]]; then
  triple=aarch64
  object=$neon
  objdump=aarch64-linux-gnu-objdump
  demangle=-C
  tile="tile_body<.*NeonVector, [0-9]+ul, [0-9]+ul, true, [(]matcalc::TileForm[)]$form_id>"
  multiply='mla|mul'
  lanes=4
  [ ${#cpus[@]} -gt 0 ] || cpus=(neoverse-n1 neoverse-v1 neoverse-v2 apple-m1)
elif [ "$path" = avx512 ]; then
  triple=x86_64
  object=$build/eval/CMakeFiles/matcalc_eval.dir/kernels/path_avx512.cpp.o
  objdump=objdump
  demangle=-C
  tile="tile_body<.*Avx512Vector, [0-9]+ul, [0-9]+ul, true, [(]matcalc::TileForm[)]$form_id>"
  multiply='vpmulld'
  lanes=16
  [ ${#cpus[@]} -gt 0 ] || cpus=(znver4 skylake-avx512 icelake-server sapphirerapids)
else
  triple=x86_64
  object=$build/eval/CMakeFiles/matcalc_eval.dir/kernels/path_avx2.cpp.o
  objdump=objdump
  demangle=-C
  tile="tile_body<.*Avx2Vector, [0-9]+ul, [0-9]+ul, true, [(]matcalc::TileForm[)]$form_id>"
  multiply='vpmulld'
  lanes=8
  [ ${#cpus[@]} -gt 0 ] || cpus=(znver1 znver2 znver3 znver4 skylake icelake-server)
fi
mca=$(command -v llvm-mca-19 || command -v llvm-mca)

# The packed tile's function, then in it the loop: from the target of the
# last backward conditional branch up to that branch.
loop=$(mktemp)
[ -n "${MCA_KEEP:-}" ] || trap 'rm -f "$loop" "$loop.out"' EXIT
"$objdump" -d --no-show-raw-insn $demangle "$object" |
  awk -v tile="$tile" '$0 ~ "^[0-9a-f]+ <.*" tile ".*>:$" { inside = 1; next }
       inside && /^$/ { inside = 0 }
       inside { print }' |
  awk -F'\t' '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
    # aarch64 objdump puts a tab between mnemonic and operands, x86 spaces.
    {
      address = $1; sub(/^ */, "", address); sub(/:$/, "", address)
      line = $2 " " $3; sub(/ +$/, "", line)
      op = line; sub(/ .*/, "", op); args = line; sub(/^[^ ]+ +/, "", args)
      text[NR] = line; at[NR] = address; n = NR
    }
    (op ~ /^b\./ || op ~ /^j[a-z]+$/) && op != "jmp" { split(args, f, " "); target = f[1]; if (hex(target) < hex(address)) { from = target; to = NR } }
    END {
      print "loop:"
      for (i = 1; i <= n; i++) {
        if (at[i] == from) on = 1
        if (!on) continue
        if (i == to) { split(text[i], g, " "); print "  " g[1] " loop"; break }
        line = text[i]
        sub(/ *<.*>/, "", line)
        print "  " line
      }
    }' >"$loop"
count=$(grep -cE "^  ($multiply) " "$loop" || true)
lanes=$((lanes * per_multiply))
echo "$form tile, inner loop: $(($(wc -l <"$loop") - 1)) instructions, $count multiplies ($((lanes * count)) multiply-adds) an iteration"
for cpu in "${cpus[@]}"; do
  "$mca" -mtriple="$triple" -mcpu="$cpu" -iterations=1000 "$loop" >"$loop.out" 2>&1 || {
    cat "$loop.out"
    exit 1
  }
  cycles=$(awk '/^Total Cycles:/ { print $3 }' "$loop.out")
  awk -v cpu="$cpu" -v cycles="$cycles" -v count="$count" -v lanes="$lanes" 'BEGIN {
    per = cycles / 1000
    printf "%-15s %6.2f cycles an iteration, %5.2f multiplies a cycle, %5.1f multiply-adds a cycle\n", cpu, per, count / per, lanes * count / per
  }'
done
