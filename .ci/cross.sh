#!/usr/bin/env bash
# Cross build for another machine, with the tests run under qemu-user:
#   .ci/cross.sh aarch64 | s390x | i386 | armhf | ppc64el | riscv64
# Installs Debian's cross compiler for the machine, the emulator and
# GoogleTest's sources (built for the target by the tests' CMake), then runs
# the preset of that name.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$1
case "$arch" in
  aarch64 | s390x | riscv64) triple=$arch-linux-gnu qemu=qemu-$arch ;;
  i386) triple=i686-linux-gnu qemu=qemu-i386 ;;
  armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
  ppc64el) triple=powerpc64le-linux-gnu qemu=qemu-ppc64le ;;
  *)
    echo "cross.sh: no cross build for $arch" >&2
    exit 2
    ;;
esac
source .ci/packages.sh
need cmake cmake
need ninja ninja-build
need "$triple-g++" "g++-$triple"
need "$qemu" qemu-user
[ -f /usr/src/googletest/CMakeLists.txt ] || needed+=(googletest)
need groff groff-base
install_needed

rm -rf "build/$arch"
cmake --workflow --preset "$arch"
bash .ci/paths.sh "build/$arch"
