# Checks that the built program carries its version as "@(#)matcalc
# VERSION", the line strings(1) shows and what(1) finds, and no other
# version. (AddressSanitizer's builds hold the string twice.)
#   cmake -DPROGRAM=... -DVERSION=... -P version_test.cmake
file(STRINGS "${PROGRAM}" tags REGEX "@\\(#\\)")
list(REMOVE_DUPLICATES tags)
if(NOT tags STREQUAL "@(#)matcalc ${VERSION}")
  message(FATAL_ERROR "${PROGRAM} carries \"${tags}\", not \"@(#)matcalc ${VERSION}\"")
endif()
message(STATUS "${PROGRAM}: ${tags}")
