# Release packages of what `cmake --install` installs, made by `cpack` in a
# build directory or by `cmake --workflow --preset package`:
#   matcalc_VERSION_ARCH.deb  a Debian package under /usr: bin/matcalc, its
#       manual page, and the copyright file and changelog in
#       share/doc/matcalc;
#   matcalc-VERSION-linux-PROCESSOR.tar.gz  bin/matcalc, the manual page and
#       share/doc/matcalc/ with README.md, NEWS and LICENSE, for unpacking
#       anywhere: the program is the fully static one (app/CMakeLists.txt),
#       which needs no C library;
#   SHA256SUMS  the checksums of both;
#   matcalc-VERSION-windows-x86_64.zip  in a Windows build, made apart from
#       CPack (below): the program, LICENSE, README, the manual as text and
#       the example inputs.
# The version is the project's; the manual page, the changelog and every
# file in the packages carry the date of the commit (cmake/release.cmake),
# so two builds of one commit give the same bytes; every mode in them is
# fixed here, not by the umask of whoever builds. The changelog is made
# from NEWS (cmake/news_changelog.cmake): its newest release is this
# version, dated by the commit; a new release dates the previous one in
# NEWS and starts a new one above it.
set(MATCALC_CONTACT "matcalc developers <matcalc@example.invalid>")

# The machine-readable copyright file, with the licence from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${licence}")
set(MATCALC_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(MATCALC_LICENCE_TEXT " ${licence}")
configure_file(cmake/copyright.in copyright @ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/news_changelog.cmake)
matcalc_news_changelog(${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_BINARY_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
matcalc_gzip(${PROJECT_BINARY_DIR}/changelog matcalc_changelog)

# The Debian package's own files go into the .deb alone: `cmake --install`
# to any prefix installs the program, its manual page and the component
# "archive" (README.md, NEWS, LICENSE), as the .tar.gz holds them.
install(FILES ${PROJECT_BINARY_DIR}/copyright ${matcalc_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian
  EXCLUDE_FROM_ALL)
install(FILES README.md NEWS LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT archive)

# Folders made by an install or a package are rwxr-xr-x whatever the umask
# (files and programs get fixed modes from install() already).
set(matcalc_directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${matcalc_directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${matcalc_directory_permissions})

# The package's architecture: dpkg's name for the target, which for a cross
# build is not the machine that builds.
set(MATCALC_DEB_ARCHITECTURE "" CACHE STRING "Debian architecture of the package (default: the build's target)")
if(MATCALC_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MATCALC_DEB_ARCHITECTURE})
elseif(CMAKE_CROSSCOMPILING)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(processor MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(processor MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(processor STREQUAL "ppc64le")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ppc64el)
  elseif(processor MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  elseif(processor MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${processor})
  endif()
endif()
# Dependencies (the C library; the C++ runtime is linked in) as
# dpkg-shlibdeps finds them, which for a cross build needs the target's
# libc6 installed (dpkg multiarch); or written out here.
set(MATCALC_DEB_DEPENDS "" CACHE STRING "Depends field of the package instead of what dpkg-shlibdeps finds")
if(MATCALC_DEB_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${MATCALC_DEB_DEPENDS})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME matcalc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console calculator for integer matrix expressions")
# Debian's lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "matcalc reads one expression of integer matrices joined by +, - and * on
standard input, evaluates it in 32-bit wrap-around arithmetic and prints the
result matrix on standard output.")
set(CPACK_PACKAGE_CONTACT "${MATCALC_CONTACT}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Per generator (cmake/cpack_generator.cmake): the layout, name and file
# dates of each package; then the staged program's last strip
# (cmake/cpack_stage.cmake), the .deb's member modes
# (cmake/cpack_deb_modes.cmake) and the checksums (cmake/cpack_checksums.cmake).
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_MATCALC_PLATFORM)
set(CPACK_MATCALC_SOURCE_DATE_EPOCH ${MATCALC_SOURCE_DATE_EPOCH})
set(CPACK_MATCALC_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
set(CPACK_MATCALC_STRIP ${CMAKE_STRIP})
set(CPACK_MATCALC_ARCHIVE_PROGRAM ${MATCALC_ARCHIVE_PROGRAM})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_deb_modes.cmake ${PROJECT_SOURCE_DIR}/cmake/cpack_checksums.cmake)

include(CPack)

# Windows: matcalc-VERSION-windows-x86_64.zip of cmake/windows_zip.cmake, by
# the target matcalc_zip (`cmake --workflow --preset package-windows`), with
# its line in SHA256SUMS. The manual is rendered with groff and col, and
# packed with Info-ZIP's zip, on the machine that builds.
if(WIN32)
  find_program(MATCALC_ZIP_TOOL zip)
  find_program(MATCALC_GROFF groff)
  find_program(MATCALC_COL col)
  string(TOLOWER "matcalc-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}" matcalc_zip_name)
  file(GLOB matcalc_zip_examples ${PROJECT_SOURCE_DIR}/examples/*.txt)
  if(MATCALC_ZIP_TOOL AND MATCALC_GROFF AND MATCALC_COL)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${matcalc_zip_name}.zip
      COMMAND ${CMAKE_COMMAND} -DNAME=${matcalc_zip_name} -DOUT_DIR=${PROJECT_BINARY_DIR}
        -DPROGRAM=$<TARGET_FILE:matcalc> -DMANUAL=${PROJECT_BINARY_DIR}/app/matcalc.1
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DEPOCH=${MATCALC_SOURCE_DATE_EPOCH} -DSTRIP=${CMAKE_STRIP}
        -DZIP=${MATCALC_ZIP_TOOL} -DGROFF=${MATCALC_GROFF} -DCOL=${MATCALC_COL}
        -P ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
      DEPENDS matcalc ${PROJECT_BINARY_DIR}/app/matcalc.1 ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        ${matcalc_zip_examples}
        ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake ${PROJECT_SOURCE_DIR}/cmake/cpack_checksums.cmake
      COMMENT "Packing ${matcalc_zip_name}.zip"
      VERBATIM)
    add_custom_target(matcalc_zip DEPENDS ${PROJECT_BINARY_DIR}/${matcalc_zip_name}.zip)
  else()
    message(STATUS "matcalc: no zip, groff or col here: no Windows archive (target matcalc_zip)")
  endif()
endif()
