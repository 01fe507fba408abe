#!/usr/bin/env bash
# Counts the guest instructions a program executes under qemu-user, from
# qemu's own execution log: each translated block's instruction count (from
# -d in_asm) times the number of times it ran (-d exec, with block chaining
# off so that every run is logged). Exact for the program as emulated, and
# repeatable; what a real core does with those instructions is another
# question (llvm-mca answers it for a loop).
#
#   bench/count_instructions.sh QEMU [QEMU-ARG...] -- PROGRAM [ARG...]
#     prints "total N" and the executed instructions of the 12 busiest
#     functions (of a program with symbols)
#
# For the kernels: bench/multiply_once runs one product, so that for two
# sizes the difference of the counts separates the n^3 work from the rest:
#   bench/count_instructions.sh qemu-aarch64 -L /usr/aarch64-linux-gnu -- \
#     build/aarch64-bench/bench/multiply_once 256 neon packed
set -euo pipefail

emulator=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  emulator+=("$1")
  shift
done
[ $# -gt 1 ] || {
  echo "usage: $0 QEMU [QEMU-ARG...] -- PROGRAM [ARG...]" >&2
  exit 2
}
shift

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"${emulator[@]}" -d in_asm,exec,nochain -D "$log" "$@" >/dev/null
awk '
  # A translated block: "IN: symbol", then one line per instruction.
  /^IN:/ { symbol = $2 == "" ? "?" : $2; block = ""; next }
  /^0x[0-9a-f]+:/ {
    if (block == "") { block = substr($1, 3, length($1) - 3); sub(/^0+/, "", block); name[block] = symbol; size[block] = 0 }
    size[block]++
    next
  }
  /^Trace / { block = ""; split($0, f, "/"); pc = f[2]; sub(/^0+/, "", pc); runs[pc]++; next }
  { block = "" }
  END {
    for (pc in runs) { n = runs[pc] * size[pc]; total += n; by_name[name[pc]] += n }
    printf "total %d\n", total
    for (s in by_name) printf "%14d %s\n", by_name[s], s | "sort -rn | head -12"
  }
' "$log"
