# Read by cpack before each generator runs (CPACK_PROJECT_CONFIG_FILE):
# what goes into each package, under which prefix and name.
#   DEB  under /usr: the program and its manual page, copyright, changelog
#   TGZ  in a folder of its own: the program (the fully static one where
#        the build has it: app/CMakeLists.txt), its manual page, README.md,
#        NEWS and LICENSE
# and the date every archive writer takes (SOURCE_DATE_EPOCH).
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_MATCALC_SOURCE_DATE_EPOCH}")
set(matcalc_build "${CPACK_MATCALC_BINARY_DIR};matcalc")
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without file, CPack stops halfway; without dpkg-shlibdeps it would write
  # a package with no Depends: and succeed.
  if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    find_program(matcalc_shlibdeps dpkg-shlibdeps)
    find_program(matcalc_file file)
    if(NOT matcalc_shlibdeps OR NOT matcalc_file)
      message(FATAL_ERROR "The .deb's Depends: come from dpkg-shlibdeps, which needs file: "
        "install Debian's dpkg-dev and file (apt-get install dpkg-dev file).")
    endif()
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${matcalc_build};program;/;${matcalc_build};manual;/;${matcalc_build};debian;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_MATCALC_PLATFORM}")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${matcalc_build};${CPACK_MATCALC_ARCHIVE_PROGRAM};/;${matcalc_build};manual;/;${matcalc_build};archive;/")
endif()
