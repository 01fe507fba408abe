# Cross build for 64-bit RISC-V (riscv64) Linux with Debian's cross
# compiler (g++-riscv64-linux-gnu); the tests run under qemu-user (qemu-riscv64).
#   cmake --preset riscv64   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake ...
set(MATCALC_CROSS_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(MATCALC_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
