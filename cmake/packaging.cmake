# A Debian package of what `cmake --install` installs: bin/matcalc and
# share/man/man1/matcalc.1 under /usr. Built by `cpack -G DEB` in a build
# directory, or by `cmake --workflow --preset package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME matcalc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console calculator for integer matrix expressions")
set(CPACK_PACKAGE_DESCRIPTION
  "matcalc reads one expression of integer matrices joined by +, - and * on standard input, evaluates it in 32-bit wrap-around arithmetic and prints the result matrix on standard output.")
set(CPACK_PACKAGE_CONTACT "matcalc developers <matcalc@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies (the C and C++ runtimes) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
