#!/usr/bin/env bash
# Runs clang-tidy 19 (Debian 12's newest; include-cleaner needs 17 or
# later) with the checks of .clang-tidy over the product sources (base/,
# matrix/, eval/, app/), using the compile commands of the `tidy` preset,
# configured here in build/tidy (or of the build directory given as the
# first argument). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need clang-tidy-19 clang-tidy-19
install_needed

build=${1:-}
if [ -z "$build" ]; then
  build=build/tidy
  cmake --preset tidy >/dev/null
fi

# The sources this build compiles: another system's file (base/*_windows.cpp
# here, say), which CMake leaves out, has no compile command to check it by.
sources=()
others=()
while read -r source; do
  if grep -q "\"file\": \"$PWD/$source\"" "$build/compile_commands.json"; then
    sources+=("$source")
  else
    others+=("$source")
  fi
done < <(git ls-files 'base/*.cpp' 'matrix/*.cpp' 'eval/*.cpp' 'app/*.cpp')
[ ${#others[@]} -eq 0 ] || echo "not built here, not checked: ${others[*]}"
clang-tidy-19 --version | head -n 2
printf '%s\n' "${sources[@]}" |
  xargs -r -P "$(nproc)" -n 1 clang-tidy-19 -p "$build" --quiet 2>&1 |
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
echo "clang-tidy: ${#sources[@]} files clean"
