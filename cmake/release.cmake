# The release date, and compressed copies of release files.
#
# MATCALC_SOURCE_DATE_EPOCH dates the release: SOURCE_DATE_EPOCH from the
# environment when it is set (as a distribution's build sets it), else the
# date of the commit the source is at, read from git in a clone or from
# cmake/source-id in a source made by `git archive`, else, and with a
# warning, the time of configuring (cmake/source_date.cmake). Every date the
# build writes (the manual page, the changelog, the files in the packages)
# comes from it, so two builds of one commit, from a clone or an archive,
# are the same byte for byte.
#   MATCALC_RELEASE_DATE    that day as YYYY-MM-DD, for the manual page
#   MATCALC_CHANGELOG_DATE  that moment as a Debian changelog writes it
#   matcalc_gzip(FILE VAR)  compresses FILE into FILE.gz at build time (for
#       the package's manual page and changelog) and sets VAR to the file to
#       install: FILE.gz, or FILE itself where there is no gzip.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
matcalc_source_date("${PROJECT_SOURCE_DIR}" source_date)
set(MATCALC_SOURCE_DATE_EPOCH "${source_date_EPOCH}")
# A new commit, or a changed cmake/source-id, dates the next build anew.
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source_date_DEPENDS})

# string(TIMESTAMP) takes the time from SOURCE_DATE_EPOCH, which stays set
# for the rest of the configure step.
set(ENV{SOURCE_DATE_EPOCH} "${MATCALC_SOURCE_DATE_EPOCH}")
string(TIMESTAMP MATCALC_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MATCALC_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(source_date_FROM STREQUAL "SOURCE_DATE_EPOCH")
  message(STATUS "matcalc: release dated ${MATCALC_RELEASE_DATE} by SOURCE_DATE_EPOCH (${MATCALC_SOURCE_DATE_EPOCH})")
elseif(source_date_FROM STREQUAL "git")
  message(STATUS "matcalc: release dated ${MATCALC_RELEASE_DATE} by commit ${source_date_COMMIT} (from git)")
elseif(source_date_FROM STREQUAL "archive")
  message(STATUS "matcalc: release dated ${MATCALC_RELEASE_DATE} by commit ${source_date_COMMIT} "
    "(from cmake/source-id of a source archive)")
else()
  message(WARNING "matcalc: no SOURCE_DATE_EPOCH, ${source_date_WHY}: the release is dated now, "
    "${MATCALC_RELEASE_DATE}, and two builds of this source differ. Build from a git clone or from "
    "`git archive` of a commit, or set SOURCE_DATE_EPOCH.")
endif()

find_program(MATCALC_GZIP gzip)

function(matcalc_gzip file var)
  if(NOT MATCALC_GZIP)
    set(${var} "${file}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name "${file}" NAME)
  # -n leaves the name and the time out of the header; -9 as Debian asks.
  add_custom_command(OUTPUT "${file}.gz"
    COMMAND "${MATCALC_GZIP}" -9 -n -k -f "${file}"
    DEPENDS "${file}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "matcalc_gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${file}.gz")
  set(${var} "${file}.gz" PARENT_SCOPE)
endfunction()
