/*
 * Builds the shell with automation on and registers the automation commands.
 */
#include "host/core/commands.hpp"
#include "host/webview2/variant.hpp"

namespace host {

const Automation AUTOMATION = Automation::On;

void add_variant_commands(CommandRouter& router) { add_automation_commands(router); }

}  // namespace host
