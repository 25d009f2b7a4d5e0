# The Windows program, codex-ccswitch-installer.exe: target `windows-installer` cross-builds it with
# MinGW-w64 (cmake/mingw-w64-x86_64.cmake) from this build's own settings, in <build>/windows-release,
# and copies it to <build>/codex-ccswitch-installer.exe. It needs the WebView2 SDK that
# scripts/install-deps.sh restores.
find_program(INSTALLER_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT INSTALLER_MINGW_CXX)
  return()
endif()

# The Windows program's built-in fallback is the release's .msi, not the AppImage: its own digest.
set(INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "SHA-256 of the built-in fallback CC-switch package of the Windows program (the .msi)")
set(INSTALLER_WINDOWS_CCSWITCH_FALLBACK_PACKAGE "" CACHE FILEPATH
    "The Windows program's fallback CC-switch package file (the v3.16.2 .msi): gives its digest")
set(_windows_fallback_sha256 "${INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256}")
installer_fallback_package_digest(INSTALLER_WINDOWS_CCSWITCH_FALLBACK_PACKAGE _windows_fallback_sha256)
# With INSTALLER_BUNDLE_FALLBACK on and no Windows package, building the Windows program stops at its
# own configure (BuildSettings.cmake), so that a Linux-only build still goes through.

# The settings travel as a cache script: the mirror list holds semicolons.
set(_windows_settings "")
foreach(_name INSTALLER_API_ENDPOINT INSTALLER_PROVIDER_HOMEPAGE INSTALLER_PROVIDER_NAME INSTALLER_PROVIDER_ID
              INSTALLER_CCSWITCH_REPO INSTALLER_GITHUB_API_BASE
              INSTALLER_GITHUB_WEB_BASE INSTALLER_GITHUB_MIRRORS INSTALLER_CCSWITCH_MAX_PACKAGE_BYTES
              INSTALLER_STORE_WEB_HOST)
  string(APPEND _windows_settings "set(${_name} [==[${${_name}}]==] CACHE STRING \"\" FORCE)\n")
endforeach()
string(APPEND _windows_settings "set(INSTALLER_CCSWITCH_FALLBACK_SHA256 "
       "[==[${_windows_fallback_sha256}]==] CACHE STRING \"\" FORCE)\n")
string(APPEND _windows_settings "set(INSTALLER_CCSWITCH_FALLBACK_PACKAGE "
       "[==[${INSTALLER_WINDOWS_CCSWITCH_FALLBACK_PACKAGE}]==] CACHE FILEPATH \"\" FORCE)\n")
string(APPEND _windows_settings "set(INSTALLER_BUNDLE_FALLBACK ${INSTALLER_BUNDLE_FALLBACK} CACHE BOOL \"\" FORCE)\n")
string(APPEND _windows_settings "set(INSTALLER_AUTOMATION OFF CACHE BOOL \"\" FORCE)\n")
string(APPEND _windows_settings "set(INSTALLER_TEST_RELEASE ${INSTALLER_TEST_RELEASE} CACHE BOOL \"\" FORCE)\n")
string(APPEND _windows_settings "set(INSTALLER_REPRODUCIBLE ${INSTALLER_REPRODUCIBLE} CACHE BOOL \"\" FORCE)\n")
set(_windows_settings_file ${CMAKE_BINARY_DIR}/windows-release-settings.cmake)
file(WRITE ${_windows_settings_file} "${_windows_settings}")

set(_windows_dir ${CMAKE_BINARY_DIR}/windows-release)
add_custom_target(windows-installer
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${_windows_dir} -G Ninja -C ${_windows_settings_file}
          -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
          -DINSTALLER_WERROR=${INSTALLER_WERROR}
  COMMAND ${CMAKE_COMMAND} --build ${_windows_dir} --target codex-ccswitch-installer
  COMMAND ${CMAKE_COMMAND} -E copy ${_windows_dir}/src/host/webview2/codex-ccswitch-installer.exe
          ${CMAKE_BINARY_DIR}/codex-ccswitch-installer.exe
  COMMENT "Building codex-ccswitch-installer.exe for Windows"
  USES_TERMINAL VERBATIM)
