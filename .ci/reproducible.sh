#!/usr/bin/env bash
# Reproducible from any source and under any umask: the commit exported
# twice with `git archive` into two different folders, each export built
# with the preset there (no .git, SOURCE_DATE_EPOCH unset, so
# cmake/source-id alone dates it; the first under umask 0002, which leaves
# new files group-writable, the second under 0022), and the
# packages of both compared byte for byte with those the clone's build
# already made in BUILD_DIR: SHA256SUMS and every file it lists. Fails on
# any difference, and lists which files differ and, inside the packages,
# which members (by checksum, size, owner and date).
#
#   .ci/reproducible.sh PRESET BUILD_DIR
#
# Run by .ci/package.sh after it has built PRESET in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=$1
build=$2

source .ci/packages.sh
need git git
need cmake cmake
need ninja ninja-build
need dpkg-deb dpkg
need ar binutils
install_needed

fail() {
  echo "reproducible: FAILED: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

head=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "note: the work tree has changes; the exports are of commit $head alone"
[ -f "$build/SHA256SUMS" ] || fail "no $build/SHA256SUMS: build $preset first"
mapfile -t packages < <(sed 's/^[0-9a-f]*  //' "$build/SHA256SUMS")

# What a package holds, one line a member: tar's listing (type, mode,
# owner, size, date, name), then each file's checksum and name; for a .deb,
# its ar listing first, then that of its control and its data archive.
members() {
  local file=$1
  # Run by tar for each file it unpacks, with the file on standard input.
  # shellcheck disable=SC2016
  local sum='echo "$(sha256sum | cut -c1-16) $TAR_FILENAME"'
  case "$file" in
    *.deb)
      ar tv "$file"
      echo "-- control"
      dpkg-deb --ctrl-tarfile "$file" | tar -tvf - --full-time
      echo "-- data"
      dpkg-deb --fsys-tarfile "$file" | tar -tvf - --full-time
      echo "-- contents"
      dpkg-deb --fsys-tarfile "$file" | tar -xf - --to-command="$sum"
      ;;
    *.tar.gz | *.tgz)
      tar -tvzf "$file" --full-time
      echo "-- contents"
      tar -xzf "$file" --to-command="$sum"
      ;;
    *) sha256sum <"$file" ;;
  esac
}

same=1
for export in "$tmp/one/matcalc" "$tmp/export-two/src/matcalc-$head"; do
  mask=0022
  [ "$export" != "$tmp/one/matcalc" ] || mask=0002
  umask $mask
  echo "== reproducible: git archive of $head built in $export, umask $mask"
  mkdir -p "$export"
  git archive HEAD | tar -x -C "$export"
  log=$tmp/build-$(basename "$(dirname "$export")").log
  (cd "$export" && env -u SOURCE_DATE_EPOCH cmake --workflow --preset "$preset" >"$log" 2>&1) ||
    { tail -n 30 "$log"; fail "the build of the export in $export"; }
  grep "matcalc: release dated" "$log" || true
  grep -q "matcalc: release dated .* by commit $head (from cmake/source-id" "$log" ||
    fail "the export in $export is not dated by its commit's cmake/source-id"
  for name in SHA256SUMS "${packages[@]}"; do
    mine=$build/$name
    theirs=$export/build/$preset/$name
    if [ ! -f "$theirs" ]; then
      echo "MISSING: $name"
      same=0
    elif cmp -s "$mine" "$theirs"; then
      echo "identical: $name"
    else
      echo "DIFFERENT: $name (< the clone's build, > the export's)"
      same=0
      diff <(members "$mine") <(members "$theirs") || true
    fi
  done
done
[ $same -eq 1 ] || fail "builds of one commit from the clone and from git archive differ"
echo "reproducible: ${packages[*]} and SHA256SUMS identical from the clone and two exports"
