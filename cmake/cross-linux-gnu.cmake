# The common part of the cross toolchain files: Debian's <triple>-g++, the
# target's libraries under /usr/<triple>, and qemu-user as the emulator
# through which CTest, GoogleTest's test discovery and the tests' child
# processes run the target's binaries. -L is where qemu finds the target's
# dynamic loader; LD_LIBRARY_PATH=/lib (inside that prefix) makes the loader
# take the libraries from beside it too, and not from /lib/<triple>, where
# the target's multiarch C library may be installed in another version than
# the cross compiler's (for the arm64 package's dependencies), which the
# loader cannot run with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MATCALC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MATCALC_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${MATCALC_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(MATCALC_QEMU_PATH ${MATCALC_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MATCALC_QEMU_PATH} -L /usr/${MATCALC_CROSS_TRIPLE} -E LD_LIBRARY_PATH=/lib)
