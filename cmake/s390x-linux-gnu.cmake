# Cross build for IBM Z Linux (s390x, big-endian) with Debian's cross
# compiler (g++-s390x-linux-gnu); the tests run under qemu-user (qemu-s390x).
#   cmake --preset s390x   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake ...
set(MATCALC_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MATCALC_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
