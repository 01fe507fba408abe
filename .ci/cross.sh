#!/usr/bin/env bash
# Cross build for another machine, with the whole test suite run under
# qemu-user: .ci/cross.sh aarch64 | s390x. Installs the cross compiler, the
# emulator and GoogleTest's sources (built for the target by the tests'
# CMake), then runs the preset of that name.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$1
triple=$arch-linux-gnu
source .ci/packages.sh
need cmake cmake
need "$triple-g++" "g++-$triple"
need "qemu-$arch" qemu-user
[ -f /usr/src/googletest/CMakeLists.txt ] || needed+=(googletest)
need groff groff-base
install_needed

rm -rf "build/$arch"
cmake --workflow --preset "$arch"
bash .ci/paths.sh "build/$arch"
