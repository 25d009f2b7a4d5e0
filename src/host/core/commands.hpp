#pragma once
// The native commands the page calls, with their argument tables.
#include "host/core/command_router.hpp"
#include "installer/installer.hpp"

// Reads one argument in a command's preparation; the first failure is the call's rejection, so
// arguments are read in table order.
// NOLINTBEGIN(bugprone-macro-parentheses): `name` is the variable it declares, not an expression.
#define INSTALLER_TRY_ARG(name, expr) \
  auto name = (expr);                 \
  if (!name) return std::unexpected(std::move(name.error()))
// NOLINTEND(bugprone-macro-parentheses)

namespace host {

// get_system_info, validate_api_key, test_connection and run_installation.
void add_installer_commands(CommandRouter& router, const installer::Settings& settings);

// Commands that exist only in the automation build, for the end-to-end tests
// (library installer_host_automation_commands, never linked into the product).
void add_automation_commands(CommandRouter& router);

}  // namespace host
