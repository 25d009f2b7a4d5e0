// Argument decoding of every command and shell operation: any argument value is either decoded or
// rejected with the one argument message, and nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/core/command_router.hpp"
#include "host/core/commands.hpp"

namespace {

const host::CommandRouter& router() {
  static const host::CommandRouter r = [] {
    host::CommandRouter router;
    installer::Settings settings = installer::Settings::from_build();
    host::add_installer_commands(router, settings);
    return router;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const NAMES[] = {"get_system_info",
                                      "validate_api_key",
                                      "test_connection",
                                      "run_installation",
                                      "window:close",
                                      "window:monitor_from_point",
                                      "nope",
                                      "window:set_size"};
  const std::string name = NAMES[data[0] % std::size(NAMES)];
  const auto args = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  int channels = 0;
  auto route = router().route(name, args, [&](std::uint32_t) {
    ++channels;
    return std::make_shared<Channel>([](const ProgressUpdate&) {});
  });
  if (!route) {
    const std::string& why = route.error();
    if (!why.starts_with("invalid args `") && why != "Command " + name + " not found" &&
        why != "Command " + name + " not allowed by ACL")
      std::abort();
    return 0;
  }
  // Only a decoded run_installation opens its progress channel, exactly once.
  if (channels > (name == "run_installation" ? 1 : 0)) std::abort();
  // Shell operations read their own arguments; every reader answers a value or a rejection.
  if (auto* shell = std::get_if<host::ShellCall>(&*route)) {
    const host::Arguments a(shell->name, shell->args);
    (void)a.text("label");
    (void)a.number("x");
    (void)a.count("y");
    (void)a.flag("z");
    (void)a.optional_text("t");
  }
  return 0;
}
