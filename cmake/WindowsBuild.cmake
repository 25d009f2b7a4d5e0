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

# The WebView2 SDK for the window: only its header, from the NuGet package that
# scripts/install-deps.sh restores into .tools/nuget (the version pinned in tools/webview2-sdk).
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj _sdk_line REGEX "Microsoft.Web.WebView2")
string(REGEX REPLACE ".*Version=\"\\[([0-9.]+)\\]\".*" "\\1" _sdk_version "${_sdk_line}")
set(INSTALLER_WEBVIEW2_SDK ${CMAKE_SOURCE_DIR}/.tools/nuget/microsoft.web.webview2/${_sdk_version} CACHE PATH
    "The restored Microsoft.Web.WebView2 package (its build/native/include is used)")
if(EXISTS ${INSTALLER_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  set(INSTALLER_WEBVIEW2_INCLUDE ${INSTALLER_WEBVIEW2_SDK}/build/native/include)
  # The interface version the program was built against, which the runtime is told.
  file(STRINGS ${INSTALLER_WEBVIEW2_INCLUDE}/WebView2EnvironmentOptions.h _target_line
       REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" INSTALLER_WEBVIEW2_TARGET_VERSION "${_target_line}")
else()
  message(STATUS "No WebView2 SDK in ${INSTALLER_WEBVIEW2_SDK}: the window is not built (scripts/install-deps.sh)")
endif()
