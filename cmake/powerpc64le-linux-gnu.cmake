# Cross build for 64-bit POWER, little-endian (ppc64el) Linux with Debian's cross
# compiler (g++-powerpc64le-linux-gnu); the tests run under qemu-user (qemu-ppc64le).
#   cmake --preset ppc64el   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake ...
set(MATCALC_CROSS_TRIPLE powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(MATCALC_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
