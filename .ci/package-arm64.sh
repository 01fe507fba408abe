#!/usr/bin/env bash
# The release check of .ci/package.sh for the arm64 package, cross-built:
# installs the cross compiler, qemu-user (which runs the packaged program)
# and the arm64 C library through Debian's multiarch, so that dpkg-shlibdeps
# can read the dependency off the library the program links to.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need qemu-aarch64 qemu-user
install_needed
if ! dpkg -s libc6:arm64 >/dev/null 2>&1; then
  dpkg --add-architecture arm64
  needed+=(libc6:arm64)
  install_needed
fi

bash .ci/package.sh -p package-arm64 -a arm64 -e "qemu-aarch64 -L /usr/aarch64-linux-gnu"
