# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): the .tar.gz is written again
# with its members sorted by name, owned by root and dated SOURCE_DATE_EPOCH, and compressed without
# a time stamp, so the same tree gives the same bytes. (CPack's .deb already sorts and dates its data.)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
foreach(_archive IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _archive MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(_unpack ${_archive}.unpack)
  file(REMOVE_RECURSE ${_unpack})
  file(MAKE_DIRECTORY ${_unpack})
  execute_process(COMMAND tar -xzf ${_archive} -C ${_unpack} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB _top RELATIVE ${_unpack} ${_unpack}/*)
  execute_process(
    COMMAND tar --sort=name --format=gnu --owner=root:0 --group=root:0 --mtime=@$ENV{SOURCE_DATE_EPOCH}
            -cf - -C ${_unpack} ${_top}
    COMMAND gzip -9n
    OUTPUT_FILE ${_archive}.sorted
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${_archive}.sorted ${_archive})
  file(REMOVE_RECURSE ${_unpack})
endforeach()
