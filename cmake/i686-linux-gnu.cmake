# Cross build for 32-bit x86 (i386, i686) Linux with Debian's cross
# compiler (g++-i686-linux-gnu); the tests run under qemu-user (qemu-i386).
#   cmake --preset i386   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake ...
set(MATCALC_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MATCALC_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
