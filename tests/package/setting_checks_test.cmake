# cmake -P tests/package/setting_checks_test.cmake: the checks of single settings against a table of
# cases, and the default provider's texts in the installer's desktop entry and manual page as they
# always were.
cmake_minimum_required(VERSION 3.25)
get_filename_component(_repo "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include(${_repo}/cmake/SettingChecks.cmake)
set(_failures 0)
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${what}: got '${got}', want '${want}'")
    math(EXPR _failures "${_failures} + 1")
  endif()
endmacro()

# Provider identifiers: accepted (empty problem) or refused.
foreach(_id brisel nimbus relay2 a my-relay a-b-c x0123456789012345678901234567890123456789)
  installer_provider_id_problem("${_id}" _problem)
  string(LENGTH "${_id}" _len)
  if(_len GREATER 40)
    expect("id ${_id} (too long)" "${_problem}" "INSTALLER_PROVIDER_ID must be at most 40 characters; got ${_len}")
  else()
    expect("id ${_id}" "${_problem}" "")
  endif()
endforeach()
foreach(_id "" Brisel 2relay "my relay" my_relay -relay relay- my--relay "relay.one" "中转" "a/b")
  installer_provider_id_problem("${_id}" _problem)
  if(NOT _problem MATCHES "^INSTALLER_PROVIDER_ID must be lower-case letters and digits")
    message(SEND_ERROR "id '${_id}' was not refused: '${_problem}'")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()

# Hosts no customer reaches, and hosts that are real.
foreach(_host example test invalid localhost api.brisel.example brisel.example BRISEL.EXAMPLE. x.test
              a.b.invalid foo.localhost example.com api.example.com example.net www.example.org 127.0.0.1
              127.1.2.3 [::1] [0:0:0:0:0:0:0:1])
  installer_reserved_host("${_host}" _reserved)
  expect("host ${_host}" "${_reserved}" "TRUE")
endforeach()
foreach(_host api.brisel.com brisel.cn example.co examples.com myexample.com testing.dev 128.0.0.1 10.0.0.1
              [::2] [2001:db8::1] localhost.example.org.cn invalid.io)
  installer_reserved_host("${_host}" _reserved)
  expect("host ${_host}" "${_reserved}" "FALSE")
endforeach()

# The host of an address.
foreach(_case "https://api.nimbus.dev/v1|api.nimbus.dev" "https://user@h.example:8443/x|h.example"
              "http://[::1]:29101/v1|[::1]" "https://relay.cn|relay.cn" "api.nimbus.dev/v1|" "https:///v1|" "|")
  string(REPLACE "|" ";" _pair "${_case}")
  list(GET _pair 0 _address)
  list(LENGTH _pair _n)
  set(_want "")
  if(_n GREATER 1)
    list(GET _pair 1 _want)
  endif()
  installer_address_host("${_address}" _host)
  expect("host of '${_address}'" "${_host}" "${_want}")
endforeach()

# With the default name the installer's own texts are what they always were.
set(INSTALLER_PROVIDER_NAME Brisel)
set(PROJECT_VERSION 1.0.0)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/setting-checks-test)
configure_file(${_repo}/packaging/codex-ccswitch-installer.desktop ${_out}/entry.desktop @ONLY)
configure_file(${_repo}/packaging/codex-ccswitch-installer.1 ${_out}/page.1 @ONLY)
file(STRINGS ${_out}/entry.desktop _entry REGEX "^Comment" ENCODING UTF-8)
expect("desktop entry" "${_entry}"
       "Comment=Installs CC-switch and imports the Brisel relay into it;Comment[zh_CN]=安装 CC-switch 并导入 Brisel 中转服务")
file(STRINGS ${_out}/page.1 _page REGEX "Brisel" ENCODING UTF-8)
expect("manual page" "${_page}"
       "codex-ccswitch-installer \\- install CC-switch and set it up for the Brisel relay;Opens a wizard window that checks your Brisel API key against the relay, installs CC-switch for the")

# Configure stops at once on an identifier it cannot use, naming it.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${_repo} -B ${_out}/bad-id -G Ninja "-DINSTALLER_PROVIDER_ID=Nimbus Relay"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _said ERROR_VARIABLE _said)
string(REGEX REPLACE "[ \n]+" " " _said "${_said}")
if(_rc EQUAL 0 OR NOT _said MATCHES "INSTALLER_PROVIDER_ID must be lower-case letters and digits.*got \"Nimbus Relay\"")
  message(SEND_ERROR "configure with INSTALLER_PROVIDER_ID=\"Nimbus Relay\" did not stop with its problem: ${_said}")
  math(EXPR _failures "${_failures} + 1")
endif()
file(REMOVE_RECURSE ${_out})

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} case(s) failed")
endif()
message(STATUS "setting checks: all cases hold")
