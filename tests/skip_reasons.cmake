# Lists why tests skipped, after a CTest run: each skipped test left a line
# "Name: reason" in a file of DIR (tests/skip_log.cpp, tests/man_test).
#   cmake -DDIR=... -P skip_reasons.cmake
file(GLOB files "${DIR}/*.txt")
if(NOT files)
  return()
endif()
list(SORT files)
set(lines "")
foreach(f IN LISTS files)
  file(READ "${f}" line)
  string(STRIP "${line}" line)
  string(APPEND lines "  ${line}\n")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "Why tests skipped:\n${lines}")
