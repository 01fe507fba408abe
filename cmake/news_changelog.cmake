# The Debian changelog made from NEWS, at configure time.
#
#   matcalc_news_changelog(NEWS OUT)  writes OUT, one changelog entry per
#       release of NEWS, newest first. A release is a line "matcalc
#       VERSION" or "matcalc VERSION (YYYY-MM-DD)", its items lines of
#       "- " and text with their continuation lines indented by two
#       spaces; the text before the first release is NEWS's own
#       description. The newest release must be the project's version;
#       without a date it is dated by MATCALC_CHANGELOG_DATE (the commit's,
#       cmake/release.cmake), and every older one must have its date.
#
# Each entry is "matcalc (VERSION) unstable; urgency=medium", the items as
# "  * " and text, and the line of MATCALC_CONTACT and the date.

# "Www, DD Mmm YYYY 00:00:00 +0000" of the day YYYY-MM-DD (the weekday by
# Zeller's congruence).
function(matcalc_changelog_day day var)
  if(NOT day MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "NEWS: the date ${day} is not YYYY-MM-DD")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(dd ${CMAKE_MATCH_3})
  string(REGEX REPLACE "^0" "" m "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0" "" d "${dd}")
  set(year ${y})
  set(month ${m})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${d} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  set(weekdays Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} wd)
  math(EXPR mi "${month} - 1")
  list(GET months ${mi} mn)
  set(${var} "${wd}, ${dd} ${mn} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

function(matcalc_news_changelog news out)
  file(STRINGS "${news}" lines)
  set(text "")
  set(release "")
  set(first TRUE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^matcalc ([0-9][0-9.]*)( \\(([0-9-]+)\\))?$")
      if(release)
        string(APPEND text "\n -- ${MATCALC_CONTACT}  ${release_date}\n\n")
      endif()
      set(release ${CMAKE_MATCH_1})
      if(first AND NOT release STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "NEWS: the newest release is ${release}, the project's version ${PROJECT_VERSION}")
      endif()
      if(CMAKE_MATCH_3)
        matcalc_changelog_day(${CMAKE_MATCH_3} release_date)
      elseif(first)
        set(release_date "${MATCALC_CHANGELOG_DATE}")
      else()
        message(FATAL_ERROR "NEWS: matcalc ${release} has no date")
      endif()
      set(first FALSE)
      string(APPEND text "matcalc (${release}) unstable; urgency=medium\n\n")
    elseif(NOT release)
      continue()
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "NEWS: under matcalc ${release}, a line that is no item: ${line}")
    endif()
  endforeach()
  if(NOT release)
    message(FATAL_ERROR "NEWS: no release")
  endif()
  string(APPEND text "\n -- ${MATCALC_CONTACT}  ${release_date}\n")
  # Written again only when it changes, so the build does not redo its copy.
  file(WRITE "${out}.new" "${text}")
  configure_file("${out}.new" "${out}" COPYONLY)
  file(REMOVE "${out}.new")
endfunction()
