// The product's variant: no WebDriver, no test-only commands, and the rendering path that suits
// the machine.
#include "host/gtk/automation.hpp"

namespace host {

const Automation AUTOMATION = Automation::Off;

void add_variant_commands(CommandRouter&) {}

RenderingPath window_rendering_path() { return choose_rendering_path(read_graphics_facts()); }

void enable_automation(Shell&) {}

}  // namespace host
