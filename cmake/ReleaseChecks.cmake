# What a release for customers cannot ship with: addresses that reach no real server and digests that
# no package has. scripts/release.sh turns INSTALLER_RELEASE_CHECKS on (off with --test-release);
# every problem is one line of <build>/release-problems.txt (with no semicolon: it would split the
# list), and configure stops when there is one.
# Included last, so that it sees the settings as the rest of the configuration left them.
option(INSTALLER_RELEASE_CHECKS "Refuse settings that cannot make a working release" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/SettingChecks.cmake)

set(_placeholder_sha256 "0000000000000000000000000000000000000000000000000000000000000000")
set(_problems)

foreach(_name INSTALLER_API_ENDPOINT INSTALLER_PROVIDER_HOMEPAGE)
  installer_address_host("${${_name}}" _host)
  if(NOT _host STREQUAL "")
    installer_reserved_host("${_host}" _reserved)
    if(_reserved)
      list(APPEND _problems "${_name} is ${${_name}}: ${_host} is reserved for examples and tests or is loopback, no customer reaches it (set the provider's real address)")
    endif()
  else()
    list(APPEND _problems "${_name} is '${${_name}}', which is no address (set the provider's real address)")
  endif()
endforeach()

# The digests as configure left them: one computed from a package file counts (the Windows one is
# what WindowsRelease.cmake hands the Windows build).
if(DEFINED _windows_fallback_sha256)
  set(_windows_digest "${_windows_fallback_sha256}")
elseif(DEFINED INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256)
  set(_windows_digest "${INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256}")
endif()
set(_linux_digest "${INSTALLER_CCSWITCH_FALLBACK_SHA256}")
foreach(_pair "INSTALLER_CCSWITCH_FALLBACK_SHA256|INSTALLER_CCSWITCH_FALLBACK_PACKAGE|_linux_digest"
              "INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256|INSTALLER_WINDOWS_CCSWITCH_FALLBACK_PACKAGE|_windows_digest")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _package)
  list(GET _pair 2 _value)
  if(DEFINED ${_value} AND "${${_value}}" STREQUAL _placeholder_sha256)
    list(APPEND _problems "${_name} is the placeholder (64 zeros): set the SHA-256 of the fallback package or name the package in ${_package} (README, Fallback packages)")
  endif()
endforeach()

if(DEFINED INSTALLER_PACKAGE_MAINTAINER)
  if(INSTALLER_PACKAGE_MAINTAINER MATCHES "<[^<>@]+@([^<>@]+)>$")
    installer_reserved_host("${CMAKE_MATCH_1}" _reserved)
    if(_reserved)
      list(APPEND _problems "INSTALLER_PACKAGE_MAINTAINER is ${INSTALLER_PACKAGE_MAINTAINER}: an example address (set the provider's own, Name <email>)")
    endif()
  else()
    list(APPEND _problems "INSTALLER_PACKAGE_MAINTAINER is '${INSTALLER_PACKAGE_MAINTAINER}', not 'Name <email>'")
  endif()
endif()

list(JOIN _problems "\n" _problem_text)
if(_problems)
  string(APPEND _problem_text "\n")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/release-problems.txt "${_problem_text}")
if(INSTALLER_RELEASE_CHECKS AND _problems)
  list(LENGTH _problems _count)
  message(FATAL_ERROR "These settings cannot make a working release (${_count} problems):\n${_problem_text}")
endif()
