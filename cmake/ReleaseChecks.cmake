# What a release for customers cannot ship with: addresses that reach no real server and digests that
# no package has. scripts/release.sh turns INSTALLER_RELEASE_CHECKS on (off with --test-release);
# every problem is one line (no semicolons: they would split the list) of <build>/release-problems.txt, and configure stops when there is one.
# Included last, so that it sees the settings as the rest of the configuration left them.
option(INSTALLER_RELEASE_CHECKS "Refuse settings that cannot make a working release" OFF)

set(_placeholder_sha256 "0000000000000000000000000000000000000000000000000000000000000000")
set(_problems)

# A host under a name reserved for examples and tests (RFC 2606, RFC 6761) or on loopback.
function(_installer_reserved_host host out)
  string(TOLOWER "${host}" h)
  string(REGEX REPLACE "\\.$" "" h "${h}")
  set(reserved FALSE)
  if(h MATCHES "(^|\\.)(example|test|invalid|localhost)$" OR h MATCHES "(^|\\.)example\\.(com|net|org)$"
     OR h MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$" OR h MATCHES "^\\[(::1|0*:0*:0*:0*:0*:0*:0*:0*1)\\]$")
    set(reserved TRUE)
  endif()
  set(${out} ${reserved} PARENT_SCOPE)
endfunction()

foreach(_name INSTALLER_API_ENDPOINT INSTALLER_PROVIDER_HOMEPAGE)
  if("${${_name}}" MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#@]*@)?(\\[[^]]*\\]|[^/?#:]*)")
    _installer_reserved_host("${CMAKE_MATCH_2}" _reserved)
    if(_reserved)
      list(APPEND _problems "${_name} is ${${_name}}: ${CMAKE_MATCH_2} is reserved for examples and tests or is loopback, no customer reaches it (set the provider's real address)")
    endif()
  else()
    list(APPEND _problems "${_name} is '${${_name}}', which is no address (set the provider's real address)")
  endif()
endforeach()

foreach(_name INSTALLER_CCSWITCH_FALLBACK_SHA256 INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256)
  if(DEFINED ${_name} AND "${${_name}}" STREQUAL _placeholder_sha256)
    list(APPEND _problems "${_name} is the placeholder (64 zeros): set the SHA-256 of the fallback package (README, Fallback packages)")
  endif()
endforeach()

if(DEFINED INSTALLER_PACKAGE_MAINTAINER)
  if(INSTALLER_PACKAGE_MAINTAINER MATCHES "<[^<>@]+@([^<>@]+)>$")
    _installer_reserved_host("${CMAKE_MATCH_1}" _reserved)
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
