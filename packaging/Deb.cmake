# The Debian package, made by CPack from the install: `./dev package`, or
# `cpack -G DEB` in a build folder configured with Debian's own flags.
# CPack rather than a debian/ folder: the install rules already say where
# every file goes, and the package is then one command with nothing to keep
# in step.

# Manual pages and the changelog go in compressed, as Debian wants them.
set(MORVENAL_DEB_DOCS ${CMAKE_CURRENT_BINARY_DIR}/generated/deb)
# A native package (its version has no Debian revision): its changelog is
# plain "changelog".
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${MORVENAL_DEB_DOCS}/changelog @ONLY)
set(compressed)
foreach(in ${MORVENAL_MAN_PAGES} ${MORVENAL_DEB_DOCS}/changelog)
    add_custom_command(OUTPUT ${in}.gz COMMAND gzip -9nkf ${in} DEPENDS ${in})
    list(APPEND compressed ${in}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

list(TRANSFORM MORVENAL_MAN_PAGES APPEND .gz OUTPUT_VARIABLE compressed_pages)
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_LIST_DIR}/debian/README.Debian
              ${MORVENAL_DEB_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvenal)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME morvenal)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvenal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${MORVENAL_MAKER})
set(CPACK_PACKAGE_CONTACT "${MORVENAL_MAKER} <morvenal@quendor.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quendor.example/morvenal)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's font where Tahoma is not installed: DejaVu Sans Condensed,
# which Debian ships in fonts-dejavu-extra (the core package has only the
# plain faces, and the readout's column title is clipped in them).  Qt's own
# Russian texts (the buttons, the save dialog) where they are to be had.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Morvenal listens on a serial port at 19200 baud, 8N1, and shows every chunk
the device sends in hexadecimal, the decoded 14-bit azimuth code, the
number of chunks and whether the port is open.  A second window shows the
angle on a dial, the code against time and the line's health, and a
capture keeps a run with its timing.

morvenal-sim plays the device on a pseudo-terminal or a serial port, for a
bench with no hardware, and morvenal-check judges the device's stream by
the tool window's rules, from a port or a capture, with an exit status and
JUnit or JSON reports for a test rig.")
include(CPack)
