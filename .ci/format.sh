#!/usr/bin/env bash
# Checks that every tracked C++ source (*.cpp, *.h) is formatted as
# .clang-format says. To fix a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q clang-format
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --version
clang-format --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted"
