# Run by cpack after each package is made (CPACK_POST_BUILD_SCRIPTS), before
# the checksums: gives the members of a .deb (debian-binary, control.tar.*,
# data.tar.*) the mode rw-r--r--. CPack writes each member's header with the
# mode its temporary file got from the umask of whoever builds, so under
# umask 0002 they would read rw-rw-r-- and the package's bytes would differ.
# The archive is ar's: an 8-byte magic, then per member a 60-byte header
# (name 16, date 12, owner 6, group 6, mode 8 in octal, size 10, 2 bytes of
# end) and the member, padded to an even length.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${file}" total)
  file(READ "${file}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${file} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS total)
    file(READ "${file}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${file}: no member size at byte ${offset}")
    endif()
    if(NOT mode STREQUAL "100644  ")
      math(EXPR at "${offset} + 40")
      execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none" sh
        "${file}" ${at} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not set the mode of a member of ${file}")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
