# The built-in fallback release from a file the provider has in hand: its SHA-256 is computed here, so
# that the digest setting can be left out. Included by BuildSettings.cmake and WindowsRelease.cmake,
# and by tests/package/fallback_digest_check.cmake to try the refusals without a whole configure.

# When the setting named `package_var` names a file, the variable named `digest_var` becomes the
# file's SHA-256 in the caller's scope. A digest given as well (anything but the placeholder) must be
# that one; a file that is not there stops configure.
function(installer_fallback_package_digest package_var digest_var)
  set(_package "${${package_var}}")
  if(_package STREQUAL "")
    return()
  endif()
  if(NOT EXISTS "${_package}" OR IS_DIRECTORY "${_package}")
    message(FATAL_ERROR "${package_var} names no file: ${_package}")
  endif()
  file(SHA256 "${_package}" _digest)
  string(TOLOWER "${${digest_var}}" _given)
  if(NOT _given STREQUAL "" AND NOT _given STREQUAL "0000000000000000000000000000000000000000000000000000000000000000"
     AND NOT _given STREQUAL _digest)
    message(FATAL_ERROR "${digest_var} is ${${digest_var}}, but ${package_var} (${_package}) has the SHA-256 "
                        "${_digest}: correct the digest or leave it out")
  endif()
  set(${digest_var} "${_digest}" PARENT_SCOPE)
  # A new file under the same name configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_package}")
endfunction()
