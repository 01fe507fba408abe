# Makes the Windows release archive, run as a script (cmake -P) by the
# target matcalc_zip of cmake/packaging.cmake:
#   matcalc-VERSION-windows-x86_64.zip, in one folder of that name:
#     matcalc.exe   the program, stripped (its PE header dated EPOCH)
#     LICENSE.txt   the licence
#     README.md     the project's README
#     matcalc.txt   the manual page as plain text (groff -Tascii, overstrike
#                   removed with col -b)
#     examples\     the example inputs the README runs, as they are in
#                   examples/ (lines end in a line feed alone)
# and its line in SHA256SUMS beside it (the lines of the other packages in
# the folder kept, as cmake/cpack_checksums.cmake writes them).
#
# Reproducible: every file is dated SOURCE_DATE_EPOCH and has fixed
# permissions; zip runs in UTC (a zip entry holds a local time) with -X (no
# extra attributes: no owner, no further timestamps) and -D (no folder
# entries), over the files named in one fixed order.
#
# Inputs (-D): NAME, OUT_DIR, PROGRAM, MANUAL, SOURCE_DIR, EPOCH, STRIP, ZIP,
# GROFF, COL.
cmake_minimum_required(VERSION 3.25)
foreach(var NAME OUT_DIR PROGRAM MANUAL SOURCE_DIR EPOCH ZIP GROFF COL)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "windows_zip.cmake: ${var} is not set")
  endif()
endforeach()

set(stage "${OUT_DIR}/zip-stage")
set(top "${stage}/${NAME}")
set(zip_file "${OUT_DIR}/${NAME}.zip")
file(REMOVE_RECURSE "${stage}")
file(REMOVE "${zip_file}")
file(MAKE_DIRECTORY "${top}")

file(COPY_FILE "${PROGRAM}" "${top}/matcalc.exe")
if(STRIP)
  # strip writes a time into the PE header: SOURCE_DATE_EPOCH's, when set.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${EPOCH}" "${STRIP}" --strip-all "${top}/matcalc.exe"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not strip ${top}/matcalc.exe")
  endif()
endif()
file(COPY_FILE "${SOURCE_DIR}/LICENSE" "${top}/LICENSE.txt")
file(COPY_FILE "${SOURCE_DIR}/README.md" "${top}/README.md")

# -P-c: overstrike for bold and underline instead of terminal escapes, which
# col -b then removes; -x keeps spaces for tabs. -ww turns every warning on:
# one (a character ASCII cannot draw, say) would leave a wrong text in the
# archive, so any stops the build.
execute_process(COMMAND "${GROFF}" -ww -man -Tascii -P-c "${MANUAL}"
  COMMAND "${COL}" -bx
  OUTPUT_FILE "${top}/matcalc.txt" ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "could not render ${MANUAL} as text without warnings:\n${warnings}")
endif()

file(GLOB examples RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/examples/*.txt")
list(SORT examples)
file(MAKE_DIRECTORY "${top}/examples")
foreach(example IN LISTS examples)
  file(COPY_FILE "${SOURCE_DIR}/${example}" "${top}/${example}")
endforeach()

set(files matcalc.exe LICENSE.txt README.md matcalc.txt ${examples})
set(entries "")
foreach(f IN LISTS files)
  if(f STREQUAL "matcalc.exe")
    file(CHMOD "${top}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${top}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  execute_process(COMMAND touch -d "@${EPOCH}" "${top}/${f}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not date ${top}/${f}")
  endif()
  list(APPEND entries "${NAME}/${f}")
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP}" -X -D -q -9 "${zip_file}" ${entries}
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip failed making ${zip_file}")
endif()
file(REMOVE_RECURSE "${stage}")

set(CPACK_PACKAGE_DIRECTORY "${OUT_DIR}")
set(CPACK_PACKAGE_FILES "${zip_file}")
include("${CMAKE_CURRENT_LIST_DIR}/cpack_checksums.cmake")
