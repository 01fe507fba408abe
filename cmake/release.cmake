# The release date, and compressed copies of release files.
#
# MATCALC_SOURCE_DATE_EPOCH is SOURCE_DATE_EPOCH from the environment when it
# is set (as a distribution's build sets it), else the date of the commit
# the source is at, else the time of configuring. Every date the build
# writes (the manual page, the changelog, the files in the packages) comes
# from it, so two builds of one commit are the same byte for byte.
#   MATCALC_RELEASE_DATE    that day as YYYY-MM-DD, for the manual page
#   MATCALC_CHANGELOG_DATE  that moment as a Debian changelog writes it
#   matcalc_gzip(FILE VAR)  compresses FILE into FILE.gz at build time (for
#       the package's manual page and changelog) and sets VAR to the file to
#       install: FILE.gz, or FILE itself where there is no gzip.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MATCALC_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only a repository of matcalc itself, not one the source was unpacked in.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel --absolute-git-dir
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE git_dirs
      RESULT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" git_dirs "${git_dirs}")
    # Outside any repository (a source unpacked from an archive) git fails
    # and says nothing, and the time of configuring dates the release.
    set(git_top "")
    list(LENGTH git_dirs git_dir_count)
    if(git_dir_count EQUAL 2)
      list(GET git_dirs 0 git_top)
    endif()
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(git_status EQUAL 0 AND git_top STREQUAL source_dir)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE MATCALC_SOURCE_DATE_EPOCH
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # A new commit dates the next build anew.
      list(GET git_dirs 1 git_dir)
      if(EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
  if(NOT MATCALC_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP MATCALC_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "matcalc: neither SOURCE_DATE_EPOCH nor a git commit; dating the release now")
  endif()
endif()

# string(TIMESTAMP) takes the time from SOURCE_DATE_EPOCH, which stays set
# for the rest of the configure step.
set(ENV{SOURCE_DATE_EPOCH} "${MATCALC_SOURCE_DATE_EPOCH}")
string(TIMESTAMP MATCALC_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MATCALC_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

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
