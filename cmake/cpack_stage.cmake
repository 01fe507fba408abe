# Run by cpack on the staged files of each package before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): takes the compiler's identification out of the
# stripped program (.comment, of no use at run time, as Debian's own
# packages leave it out).
if(CPACK_MATCALC_STRIP)
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/matcalc")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_MATCALC_STRIP}" --remove-section=.comment "${program}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not strip ${program}")
    endif()
  endforeach()
endif()
