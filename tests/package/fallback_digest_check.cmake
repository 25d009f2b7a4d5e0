# cmake -DPACKAGE=<file> -DDIGEST=<digest setting> -P fallback_digest_check.cmake: the configure-time
# digest of a fallback package file (cmake/FallbackPackage.cmake) without configuring the project.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FallbackPackage.cmake)
set(INSTALLER_CCSWITCH_FALLBACK_PACKAGE "${PACKAGE}")
set(INSTALLER_CCSWITCH_FALLBACK_SHA256 "${DIGEST}")
installer_fallback_package_digest(INSTALLER_CCSWITCH_FALLBACK_PACKAGE INSTALLER_CCSWITCH_FALLBACK_SHA256)
message(STATUS "fallback digest: ${INSTALLER_CCSWITCH_FALLBACK_SHA256}")
