# What the Windows build borrows from this machine: only the JSON library's headers (header-only).
# They are reached through a folder that holds nothing else, so that the host's own C library
# headers never come before MinGW's.
find_path(INSTALLER_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_dir ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${_json_dir})
if(NOT EXISTS ${_json_dir}/nlohmann)
  file(CREATE_LINK ${INSTALLER_JSON_HEADERS}/nlohmann ${_json_dir}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_json_dir})
