# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler, the one
# with POSIX threads (g++-mingw-w64-x86-64-posix: std::thread, which the
# tests use, needs its winpthreads); the tests run under Wine (Debian's
# `wine` package), which a build without them (the release zip's) does not
# need.
#   cmake --preset windows   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake ...
# Wine's prefix (its registry and C: drive) is made on the first start, which
# takes several seconds, in the build tree, so a build never touches the
# user's ~/.wine and a fresh build starts from a fresh prefix. WINEDEBUG=-all
# keeps Wine's own messages off the tests' standard error.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MATCALC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MATCALC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MATCALC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MATCALC_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MATCALC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every program linked statically, the tests too: the compiler's runtime
# DLLs (libstdc++, libgcc, winpthread) are not where Windows or Wine looks.
# The linker would write the time of linking into the program's PE header;
# without it two builds of one commit give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
find_program(MATCALC_WINE_PATH wine)
# Without Wine the tests cannot run, which tests/CMakeLists.txt says.
if(MATCALC_WINE_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
    ${MATCALC_WINE_PATH})
endif()
