#!/usr/bin/env bash
# Release check: `cmake --install` puts bin/matcalc and
# share/man/man1/matcalc.1 under the prefix, and the "package" preset builds
# a .deb holding exactly those two files under /usr, whose program runs.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
install_needed

cmake --workflow --preset package

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install build/package --prefix "$tmp/prefix"
(cd "$tmp/prefix" && find . -type f | sort) >"$tmp/installed"
printf '%s\n' ./bin/matcalc ./share/man/man1/matcalc.1 >"$tmp/wanted"
diff -u "$tmp/wanted" "$tmp/installed"

deb=$(ls build/package/matcalc_*.deb)
dpkg-deb -c "$deb"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort >"$tmp/packed"
printf '%s\n' ./usr/bin/matcalc ./usr/share/man/man1/matcalc.1 >"$tmp/wanted"
diff -u "$tmp/wanted" "$tmp/packed"

dpkg-deb -x "$deb" "$tmp/root"
got=$(printf '1 1 5 + 1 1 6\n' | "$tmp/root/usr/bin/matcalc")
[ "$got" = "$(printf '1 1\n11')" ] || { echo "packaged matcalc printed: $got"; exit 1; }
echo "package: $deb holds bin/matcalc and its manual page"
