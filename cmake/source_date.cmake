# matcalc_source_date(SOURCE_DIR PREFIX): the moment that dates a build of
# the source in SOURCE_DIR, and where it came from. Sets, in the caller:
#   PREFIX_EPOCH    seconds since 1970-01-01 UTC
#   PREFIX_FROM     where they came from, the first of:
#       SOURCE_DATE_EPOCH  the environment variable (a distribution's build)
#       git      the commit checked out, when SOURCE_DIR is the top of a git
#                repository (a clone; not a source unpacked somewhere inside
#                another repository)
#       archive  cmake/source-id as `git archive` fills it in (export-subst
#                in .gitattributes): the commit the archive was made of
#       now      the time of the call, as nothing else dates the source
#   PREFIX_COMMIT   the commit's id (git, archive), else empty
#   PREFIX_WHY      for "now": why neither git nor cmake/source-id could
#                   date the source, else empty
#   PREFIX_DEPENDS  files whose change dates the source anew (git's log of
#                   HEAD, cmake/source-id), for CMAKE_CONFIGURE_DEPENDS
# Runs in a project and in script mode (cmake -P), so that a test can call
# it on a folder it made.
function(matcalc_source_date source_dir prefix)
  set(epoch "")
  set(commit "")
  set(why "")
  set(depends "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${prefix}_EPOCH "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    set(${prefix}_FROM SOURCE_DATE_EPOCH PARENT_SCOPE)
    set(${prefix}_COMMIT "" PARENT_SCOPE)
    set(${prefix}_WHY "" PARENT_SCOPE)
    set(${prefix}_DEPENDS "" PARENT_SCOPE)
    return()
  endif()

  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    set(why "git is not installed")
  else()
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel --absolute-git-dir
      WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE git_dirs
      RESULT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # Outside any repository (a source unpacked from an archive) git fails
    # and says nothing.
    string(REPLACE "\n" ";" git_dirs "${git_dirs}")
    set(git_top "")
    list(LENGTH git_dirs git_dir_count)
    if(git_dir_count EQUAL 2)
      list(GET git_dirs 0 git_top)
    endif()
    file(REAL_PATH "${source_dir}" real_source_dir)
    if(git_status EQUAL 0 AND git_top STREQUAL real_source_dir)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct%n%H
        WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE git_log
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(git_log MATCHES "^([0-9]+)\n([0-9a-f]+)$")
        set(epoch "${CMAKE_MATCH_1}")
        set(commit "${CMAKE_MATCH_2}")
        list(GET git_dirs 1 git_dir)
        if(EXISTS "${git_dir}/logs/HEAD")
          list(APPEND depends "${git_dir}/logs/HEAD")
        endif()
        set(${prefix}_FROM git PARENT_SCOPE)
      else()
        set(why "the git repository at ${real_source_dir} has no commit")
      endif()
    elseif(git_status EQUAL 0)
      set(why "the source is not a git repository of its own (it is inside ${git_top})")
    else()
      set(why "the source is not in a git repository")
    endif()
  endif()

  # A source exported by `git archive` has no repository, but cmake/source-id
  # holds its commit's date and id; a clone holds the placeholders.
  set(id_file "${source_dir}/cmake/source-id")
  if(epoch STREQUAL "" AND NOT EXISTS "${id_file}")
    string(APPEND why ", and there is no cmake/source-id")
  elseif(epoch STREQUAL "")
    list(APPEND depends "${id_file}")
    file(STRINGS "${id_file}" id_lines REGEX "^[^#]")
    set(id_date "")
    set(id_commit "")
    foreach(line IN LISTS id_lines)
      if(line MATCHES "^date ([0-9]+)$")
        set(id_date "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^commit ([0-9a-f]+)$")
        set(id_commit "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(NOT id_date STREQUAL "")
      set(epoch "${id_date}")
      set(commit "${id_commit}")
      set(why "")
      set(${prefix}_FROM archive PARENT_SCOPE)
    elseif(id_lines MATCHES "[$]Format:")
      string(APPEND why ", and cmake/source-id is not filled in (`git archive` of a commit fills it in)")
    else()
      string(APPEND why ", and cmake/source-id holds no date")
    endif()
  endif()

  if(epoch STREQUAL "")
    string(TIMESTAMP epoch "%s" UTC)
    set(${prefix}_FROM now PARENT_SCOPE)
  endif()
  set(${prefix}_EPOCH "${epoch}" PARENT_SCOPE)
  set(${prefix}_COMMIT "${commit}" PARENT_SCOPE)
  set(${prefix}_WHY "${why}" PARENT_SCOPE)
  set(${prefix}_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()
