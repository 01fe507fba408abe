# Cross build for 32-bit Arm, hard float (armhf) Linux with Debian's cross
# compiler (g++-arm-linux-gnueabihf); the tests run under qemu-user (qemu-arm).
#   cmake --preset armhf   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake ...
set(MATCALC_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(MATCALC_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
