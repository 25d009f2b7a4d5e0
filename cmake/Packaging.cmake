# Release packages: `cmake --build <dir> --target package` makes a .deb and a .tar.gz in <dir>.
# The .deb's Depends are xdg-utils and what dpkg-shlibdeps finds in the real executable; its version
# is the project's version ("~test" after it in a test release). Only the release variant is
# packaged: the automation build never leaves CI.
if(INSTALLER_AUTOMATION OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)

# Empty means derived from the provider's name and identifier, at every configure: a build folder
# that first saw another name follows the new one.
set(INSTALLER_PACKAGE_MAINTAINER "" CACHE STRING
    "Maintainer of the .deb (name <email>); empty: <provider name> <support@<provider id>.example>")
set(INSTALLER_PACKAGE_COPYRIGHT "" CACHE STRING "Copyright holder named in the packages; empty: the provider's name")
set(INSTALLER_PACKAGE_LICENSE "proprietary" CACHE STRING "License name in the .deb's copyright file")
set(INSTALLER_PACKAGE_LICENSE_TEXT "" CACHE STRING
    "License text in the .deb's copyright file; empty: Distributed by <provider name> to its customers. All rights reserved.")
if(INSTALLER_PACKAGE_MAINTAINER STREQUAL "")
  set(INSTALLER_PACKAGE_MAINTAINER "${INSTALLER_PROVIDER_NAME} <support@${INSTALLER_PROVIDER_ID}.example>")
endif()
if(INSTALLER_PACKAGE_COPYRIGHT STREQUAL "")
  set(INSTALLER_PACKAGE_COPYRIGHT "${INSTALLER_PROVIDER_NAME}")
endif()
if(INSTALLER_PACKAGE_LICENSE_TEXT STREQUAL "")
  set(INSTALLER_PACKAGE_LICENSE_TEXT "Distributed by ${INSTALLER_PROVIDER_NAME} to its customers. All rights reserved.")
endif()

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(_app codex-ccswitch-installer)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(INSTALLER_DEB_VERSION "${INSTALLER_DEB_UPSTREAM_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${INSTALLER_DEB_UPSTREAM_VERSION}")
# Honours SOURCE_DATE_EPOCH, so a release can be rebuilt bit for bit.
string(TIMESTAMP INSTALLER_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP INSTALLER_PACKAGE_YEAR "%Y" UTC)

configure_file(${_pkg}/README.txt ${_out}/archive/README.txt @ONLY)
# What customers read beside the downloads (scripts/release.sh puts it into dist/).
configure_file(${_pkg}/README-customers.txt ${_out}/README-customers.txt @ONLY)
configure_file(${_pkg}/copyright ${_out}/copyright @ONLY)
configure_file(${_pkg}/changelog.Debian ${_out}/changelog.Debian @ONLY)
configure_file(${_pkg}/${_app}.1 ${_out}/${_app}.1 @ONLY)
configure_file(${_pkg}/${_app}.desktop ${_out}/${_app}.desktop @ONLY)
# Debian wants both compressed with maximum compression and without a timestamp.
add_custom_command(
  OUTPUT ${_out}/${_app}.1.gz ${_out}/changelog.Debian.gz
  COMMAND gzip -9nkf ${_out}/${_app}.1 ${_out}/changelog.Debian
  DEPENDS ${_out}/${_app}.1 ${_out}/changelog.Debian
  VERBATIM)
add_custom_target(installer_package_docs ALL DEPENDS ${_out}/${_app}.1.gz ${_out}/changelog.Debian.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS ${_app} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
# Stripping (CPACK_STRIP_FILES) rewrites the file without what was appended to it: the built-in
# release goes on again after it.
if(INSTALLER_BUNDLE_FALLBACK)
  install(CODE "
    set(_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${_app}\")
    execute_process(COMMAND \"$<TARGET_FILE:installer-bundle-payload>\" \"\${_program}\"
                            [==[${INSTALLER_CCSWITCH_FALLBACK_PACKAGE}]==] ${INSTALLER_CCSWITCH_FALLBACK_SHA256}
                    RESULT_VARIABLE _bundled)
    if(NOT _bundled EQUAL 0)
      message(FATAL_ERROR \"the fallback package could not be appended to \${_program}\")
    endif()" COMPONENT Runtime)
endif()
install(FILES ${_out}/${_app}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT Runtime
        FILES_MATCHING PATTERN "${_app}.png")
install(FILES ${_out}/${_app}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
install(FILES ${_out}/copyright ${_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_app} COMPONENT DebianDocs)
install(FILES ${_out}/archive/README.txt DESTINATION . COMPONENT ArchiveDocs)

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME ${_app})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${INSTALLER_PACKAGE_COPYRIGHT}")
set(CPACK_PACKAGE_CONTACT "${INSTALLER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installer wizard for CC-switch with the ${INSTALLER_PROVIDER_NAME} relay")
set(CPACK_PACKAGE_FILE_NAME "${_app}-${INSTALLER_RELEASE_VERSION}-Linux")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the installation calls: xdg-mime registers CC-switch for ccswitch:// links and xdg-open hands
# it the import links, so without xdg-utils the import cannot reach it (dpkg-shlibdeps' libraries
# are added after it). What it uses when there: update-desktop-database (desktop-file-utils) to make
# the new entry known at once, and the FUSE 2 library that runs CC-switch's AppImage (libfuse2t64
# on newer Ubuntu).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "glib-networking, desktop-file-utils, libfuse2 | libfuse2t64")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INSTALLER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${INSTALLER_PROVIDER_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended text.
# Its lines stay within Debian's 80 columns: a longer name than the default's moves "installs the"
# to the next line.
set(_description_head "A wizard window that checks a ${INSTALLER_PROVIDER_NAME} API key against the relay, installs the")
string(LENGTH "${_description_head}" _head_length)
if(_head_length LESS_EQUAL 80)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${_description_head}
CC-switch provider switcher for the current user from its latest release and
imports the relay as a provider into CC-switch.")
else()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A wizard window that checks a ${INSTALLER_PROVIDER_NAME} API key against the relay,
installs the CC-switch provider switcher for the current user from its latest
release and imports the relay as a provider into CC-switch.")
endif()

# Which install components go into which package (see installer_cpack_config.cmake).
set(INSTALLER_CPACK_BUILD_DIR ${CMAKE_BINARY_DIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/installer_cpack_config.cmake.in
               ${CMAKE_BINARY_DIR}/installer_cpack_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/installer_cpack_config.cmake)
if(INSTALLER_REPRODUCIBLE)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/installer_sorted_archive.cmake)
endif()

include(CPack)
