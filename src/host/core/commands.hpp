#pragma once
// The native commands the page calls, with their argument tables.
#include "host/core/command_router.hpp"
#include "host/core/taskbar_progress.hpp"
#include "installer/installer.hpp"

namespace host {

// get_system_info, validate_api_key, test_connection and run_installation. An installation's
// progress also goes to `taskbar` when there is one.
//
// run_installation streams ProgressUpdate records on onProgress, written as
//   {"taskId", "status", "progress", "log", "download"}
// where "download" is the optional byte figures of a download under way,
//   {"receivedBytes": n, "totalBytes": n or null (not declared yet), "bytesPerSecond": x},
// the whole file's figures whichever sources deliver it, changed at most a few times a second; it
// is null on every other record. The page's side is ui/src/commands.ts.
void add_installer_commands(CommandRouter& router, const installer::Settings& settings, TaskbarPort* taskbar = nullptr);

// Commands that exist only in the automation build, for the end-to-end tests
// (library installer_host_automation_commands, never linked into the product).
void add_automation_commands(CommandRouter& router);

}  // namespace host
