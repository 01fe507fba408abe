#!/usr/bin/perl
# A matrix expression of words all over the 32-bit range, for the lanes
# that check a program against the Linux one on a product:
#   perl .ci/expression.pl SEED ROWSxCOLS [OP ROWSxCOLS]...
# e.g. `perl .ci/expression.pl 7 300x300 '*' 300x300`. The values come from
# a linear congruential generator started at SEED, so the bytes are the same
# on every machine.
use strict;
use warnings;

my $s = shift @ARGV;
for my $arg (@ARGV) {
  if ($arg =~ /^(\d+)x(\d+)$/) {
    my ($r, $c) = ($1, $2);
    print "$r $c\n";
    for my $i (1 .. $r) {
      print join(" ", map { $s = ($s * 1103515245 + 12345) % 4294967296; $s - 2147483648 } 1 .. $c), "\n";
    }
  } else {
    print "$arg\n";
  }
}
