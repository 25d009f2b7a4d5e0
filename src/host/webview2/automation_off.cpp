/*
 * Builds the shell with automation off and adds no commands.
 */
#include "host/webview2/variant.hpp"

namespace host {

const Automation AUTOMATION = Automation::Off;

void add_variant_commands(CommandRouter&) {}

}  // namespace host
