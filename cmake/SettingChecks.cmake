# Checks of single settings, shared by configure (BuildSettings.cmake, ReleaseChecks.cmake) and the
# table test tests/package/setting_checks_test.cmake (cmake -P).

# Sets `out` to what is wrong with a provider identifier, or to "" when it is fine. It becomes one
# element of a reverse-DNS name, a folder name and a Windows assembly name.
function(installer_provider_id_problem id out)
  string(LENGTH "${id}" len)
  if(NOT id MATCHES "^[a-z][a-z0-9]*(-[a-z0-9]+)*$")
    set(problem "INSTALLER_PROVIDER_ID must be lower-case letters and digits, starting with a letter (single hyphens between them allowed), e.g. \"brisel\"; got \"${id}\"")
  elseif(len GREATER 40)
    set(problem "INSTALLER_PROVIDER_ID must be at most 40 characters; got ${len}")
  else()
    set(problem "")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Sets `out` to TRUE for a host under a name reserved for examples and tests (RFC 2606, RFC 6761)
# or on loopback, which no customer can reach.
function(installer_reserved_host host out)
  string(TOLOWER "${host}" h)
  string(REGEX REPLACE "\\.$" "" h "${h}")
  set(reserved FALSE)
  if(h MATCHES "(^|\\.)(example|test|invalid|localhost)$" OR h MATCHES "(^|\\.)example\\.(com|net|org)$"
     OR h MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$" OR h MATCHES "^\\[(::1|0*:0*:0*:0*:0*:0*:0*:0*1)\\]$")
    set(reserved TRUE)
  endif()
  set(${out} ${reserved} PARENT_SCOPE)
endfunction()

# Sets `out` to the host of an address (scheme://[user@]host[:port]...), or to "" for no address.
function(installer_address_host address out)
  if(address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#@]*@)?(\\[[^]]*\\]|[^/?#:]*)" AND NOT CMAKE_MATCH_2 STREQUAL "")
    set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
