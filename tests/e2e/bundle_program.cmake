# cmake -DSOURCE=<program> -DTARGET=<copy> -DTOOL=<installer-bundle-payload> -DPACKAGE=<file>
#       -DSHA256=<digest> -P bundle_program.cmake: a copy of the program carrying PACKAGE.
get_filename_component(_dir "${TARGET}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(COPY_FILE "${SOURCE}" "${TARGET}")
file(CHMOD "${TARGET}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                         WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND "${TOOL}" "${TARGET}" "${PACKAGE}" "${SHA256}" RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "could not append ${PACKAGE} to ${TARGET}")
endif()
