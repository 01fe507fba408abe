#!/usr/bin/env bash
# Writes the seed corpus of the fuzz target into the directory given (made
# if missing, emptied of earlier seeds): one small input per rule of the
# input form, valid and invalid, plus a few larger matrices written out by
# loops. Every seed stays under 4096 bytes, the fuzzer's -max_len.
set -euo pipefail
dir=${1:?usage: make_corpus.sh DIR}
mkdir -p "$dir"
rm -f "$dir"/seed-*

n=0
# seed NAME TEXT: TEXT with printf escapes (\n, \r, \t, \0, \xNN) expanded.
seed() {
  n=$((n + 1))
  printf '%b' "$2" > "$dir/$(printf 'seed-%03d-%s' "$n" "$1")"
}

# Valid expressions.
seed one-matrix      '1 1\n5\n'
seed one-line        '2 2 1 2 3 4'
seed product-sum     '2 2\n1 2\n3 4\n*\n2 1\n5\n6\n+\n2 1\n1\n1\n'
seed precedence      '1 1 2 - 1 1 3 * 1 1 4'
seed minus-chain     '2 2 1 2 3 4 - 2 2 1 1 1 1 - 2 2 1 1 1 1'
seed left-product    '1 2 1 2 * 2 1 3 4 * 1 1 2'
seed glued           '1 1 5+1 1 6-1 1 7*1 1 8'
seed signs-glued     '2 2 1-2+3-4'
seed sign-after-op   '1 1 5 ++1 1 6'
seed neg-after-op    '1 1 5 +-1 1 6'
seed signed-first    '+1 1 5'
seed zero-rows       '0 5\n'
seed zero-cols       '3 0\n'
seed both-negative   '-2 -3\n1 2 3\n4 5 6\n'
seed neg-inner       '2 -1 * -1 3'
seed zero-inner      '2 0 * 0 3'
seed huge-no-elems   '0 2000000000 * 2000000000 0'
seed huge-hidden     '-2 2147483647 * 2147483647 -3 + -2 -3 1 2 3 4 5 6'
seed wrap-sum        '1 1 2147483647 + 1 1 1'
seed wrap-diff       '1 1 -2147483648 - 1 1 -2147483648'
seed wrap-product    '2 2 65536 -65536 46341 2147483647 * 2 2 65536 2 -46341 2147483647'
seed limits          '1 2 -2147483648 2147483647'
seed leading-zeros   '1 1 000000000000000000000000000000002147483647'
seed minus-zero      '1 2 -0 +0'
seed whitespace      '\t 2\v2\f1\r2\n3 \t4\n'
seed crlf-rows       '2 2\r\n1 2\r\n3 4\n'
seed after-op-ws     '1 1 5 +\r\t\v\f1 1 6'
seed trailing-ws     '1 1 5 \n \n\n  '
seed long-sum        '1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1+1 1 1'
# Invalid expressions.
seed empty           ''
seed blank           ' \n\t\r\n'
seed tab-after       '1 1 5\t'
seed cr-after        '1 1 5\r\n'
seed crlf-file       '1 1\r\n5\r\n+\r\n1 1\r\n6\r\n'
seed nul-after       '1 1 5\0+1 1 6'
seed nul-inside      '2 2 1 \0 2 3 4'
seed letter-after    '1 1 5x'
seed letter-inside   '2 2 1 2a 3 4'
seed vt-after        '1 1 5\v'
seed high-byte       '1 1 5\xff'
seed too-big         '1 1 2147483648'
seed too-small       '1 1 -2147483649'
seed uint32-wrap     '1 1 4294967296'
seed uint64-wrap     '1 1 18446744073709551617'
seed dim-too-big     '4294967297 1 5'
seed missing         '2 2 1 2 3'
seed surplus         '1 1 5 6'
seed sum-mismatch    '2 2 1 2 3 4 + 1 2 1 2 + 2 2 1 2 3 4'
seed product-mismatch '2 3 1 2 3 4 5 6 * 2 2 1 2 3 4'
seed late-mismatch   '1 1 1 + 1 1 2 + 1 1 3 + 1 2 4 5'
seed leading-star    '* 1 1 5'
seed leading-minus   '- 1 1 5'
seed trailing-op     '1 1 5 +'
seed doubled-op      '1 1 5 + * 1 1 6'
seed lone-sign       '2 1 + 1'
seed huge-short      '2000000000 2000000000 1 2 3'
seed huge-hidden-short '-65536 -65536 1 2'
seed huge-rows-mismatch '2000000000 0 + 1 1 5'

# Larger matrices: sides past the widths of vector loops.
matrix() {  # matrix ROWS COLS FIRST: ROWS x COLS elements FIRST, FIRST+1, ...
  local rows=$1 cols=$2 v=$3 i j line
  printf '%d %d\n' "$rows" "$cols"
  for ((i = 0; i < rows; i++)); do
    line=
    for ((j = 0; j < cols; j++)); do
      line+="${line:+ }$v"
      v=$(((v * 7 + 3) % 2001 - 1000))
    done
    printf '%s\n' "$line"
  done
}
n=$((n + 1)); { matrix 17 9 1; printf '*\n'; matrix 9 19 5; } > "$dir/$(printf 'seed-%03d-product-17x9x19' "$n")"
n=$((n + 1)); { matrix 5 33 2; printf '+\n'; matrix 5 33 7; printf -- '-\n'; matrix 5 33 11; } > "$dir/$(printf 'seed-%03d-sum-5x33' "$n")"
n=$((n + 1)); { matrix 1 65 3; printf '*\n'; matrix 65 1 4; } > "$dir/$(printf 'seed-%03d-dot-65' "$n")"
n=$((n + 1)); { matrix 40 1 9; printf '*\n'; matrix 1 40 8; } > "$dir/$(printf 'seed-%03d-outer-40' "$n")"
echo "wrote $n seeds to $dir"
