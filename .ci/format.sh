#!/usr/bin/env bash
# Checks that every tracked C++ source (*.cpp, *.h) is formatted as
# .clang-format says. To fix a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need clang-format clang-format
install_needed

mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --version
clang-format --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted"
