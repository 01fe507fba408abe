# What dates a release build (cmake/source_date.cmake), on folders made here:
# SOURCE_DATE_EPOCH over everything; a filled-in cmake/source-id; the clock,
# with the reason, for placeholders, a missing file or one without a date;
# and, where git is installed, a commit read from its repository and from
# `git archive` of it (with this source's .gitattributes and cmake/source-id),
# also unpacked inside another repository.
#   cmake -DSOURCE_DIR=<matcalc source> -DWORK_DIR=<scratch folder> -P source_date_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/source_date.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
unset(ENV{SOURCE_DATE_EPOCH})

# expect(DIR FROM EPOCH COMMIT WHY): EPOCH "now" accepts the time of the
# call; WHY is a regular expression the reason must match ("" for none).
function(expect dir from epoch commit why)
  string(TIMESTAMP before "%s" UTC)
  matcalc_source_date("${dir}" got)
  string(TIMESTAMP after "%s" UTC)
  set(bad "")
  if(NOT got_FROM STREQUAL from)
    string(APPEND bad " from=${got_FROM}, want ${from};")
  endif()
  if(epoch STREQUAL "now")
    if(NOT got_EPOCH MATCHES "^[0-9]+$" OR got_EPOCH LESS before OR got_EPOCH GREATER after)
      string(APPEND bad " epoch=${got_EPOCH}, want the time of the call;")
    endif()
  elseif(NOT got_EPOCH STREQUAL epoch)
    string(APPEND bad " epoch=${got_EPOCH}, want ${epoch};")
  endif()
  if(NOT got_COMMIT STREQUAL commit)
    string(APPEND bad " commit=${got_COMMIT}, want ${commit};")
  endif()
  if((why STREQUAL "" AND NOT got_WHY STREQUAL "") OR NOT got_WHY MATCHES "${why}")
    string(APPEND bad " why=\"${got_WHY}\", want /${why}/;")
  endif()
  if(bad STREQUAL "")
    message(STATUS "ok: ${dir}: ${got_FROM}")
  else()
    message(SEND_ERROR "${dir}:${bad}")
  endif()
endfunction()

# A source folder with cmake/source-id holding CONTENT ("-": no such file).
function(make_source dir content)
  file(MAKE_DIRECTORY "${dir}/cmake")
  if(NOT content STREQUAL "-")
    file(WRITE "${dir}/cmake/source-id" "${content}")
  endif()
endfunction()

set(id 0123456789abcdef0123456789abcdef01234567)
make_source("${WORK_DIR}/filled" "# a comment\ndate 1700000000\ncommit ${id}\n")
make_source("${WORK_DIR}/placeholders" "date $Format:%ct$\ncommit $Format:%H$\n")
make_source("${WORK_DIR}/missing" "-")
make_source("${WORK_DIR}/no-date" "date \ncommit ${id}\n")
make_source("${WORK_DIR}/date-not-a-number" "date 17000x\n")

expect("${WORK_DIR}/filled" archive 1700000000 ${id} "")
expect("${WORK_DIR}/placeholders" now now "" "source-id is not filled in")
expect("${WORK_DIR}/missing" now now "" "no cmake/source-id")
expect("${WORK_DIR}/no-date" now now "" "source-id holds no date")
expect("${WORK_DIR}/date-not-a-number" now now "" "source-id holds no date")
set(ENV{SOURCE_DATE_EPOCH} 1234567890)
expect("${WORK_DIR}/filled" SOURCE_DATE_EPOCH 1234567890 "" "")
expect("${WORK_DIR}/missing" SOURCE_DATE_EPOCH 1234567890 "" "")
unset(ENV{SOURCE_DATE_EPOCH})

find_package(Git QUIET)
file(STRINGS "${SOURCE_DIR}/cmake/source-id" template REGEX "^date ")
if(NOT GIT_FOUND)
  message(STATUS "git is not installed: the repository and archive cases are skipped")
elseif(NOT template MATCHES "[$]Format:")
  # This source is itself an export: its cmake/source-id is filled in.
  message(STATUS "cmake/source-id is filled in here: the repository and archive cases are skipped")
else()
  # A repository with this source's .gitattributes and cmake/source-id, one
  # commit at a known date.
  set(repo "${WORK_DIR}/repo")
  make_source("${repo}" "-")
  file(COPY "${SOURCE_DIR}/.gitattributes" DESTINATION "${repo}")
  file(COPY "${SOURCE_DIR}/cmake/source-id" DESTINATION "${repo}/cmake")
  set(ENV{GIT_CONFIG_NOSYSTEM} 1)
  set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
  set(ENV{GIT_COMMITTER_DATE} "@1600000000 +0000")
  set(ENV{GIT_AUTHOR_DATE} "@1600000000 +0000")
  foreach(step IN ITEMS "init;-q" "add;." "-c;user.name=t;-c;user.email=t@example.invalid;commit;-q;-m;one"
      "archive;-o;${WORK_DIR}/export.tar;HEAD")
    execute_process(COMMAND "${GIT_EXECUTABLE}" ${step} WORKING_DIRECTORY "${repo}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "git ${step} failed in ${repo}")
    endif()
  endforeach()
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD WORKING_DIRECTORY "${repo}"
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)

  file(ARCHIVE_EXTRACT INPUT "${WORK_DIR}/export.tar" DESTINATION "${WORK_DIR}/export")
  # Unpacked inside a repository that is not the source's own: still the
  # archive's commit, and git's own commit is not taken for it.
  file(ARCHIVE_EXTRACT INPUT "${WORK_DIR}/export.tar" DESTINATION "${repo}/unpacked")
  make_source("${repo}/copied" "date $Format:%ct$\n")

  expect("${repo}" git 1600000000 ${commit} "")
  expect("${WORK_DIR}/export" archive 1600000000 ${commit} "")
  expect("${repo}/unpacked" archive 1600000000 ${commit} "")
  expect("${repo}/copied" now now "" "not a git repository of its own.*not filled in")
endif()
