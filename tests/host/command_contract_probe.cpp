// Prints the native side of the page's command contract as JSON, for command_contract_check.mjs
// (with no argument):
//   {"commands": {name: [[argument, type], ...]}, "records": {name: [[field, type], ...]},
//    "steps": [...], "statuses": [...]}
// Argument tables are read from the product's own router: each command is routed (never run) with
// an argument object that grows one member at a time, so the members come out in decoding order
// and each one's type is the first sample value the decoder takes.
//   command_contract_probe script <webkit|chrome.webview>   the page's bridge script for a transport
//   command_contract_probe route   reads a JSON array of message texts as the page posts them and
//                                  prints, for each, "ok" when the host decodes it as a call that its
//                                  router takes (routed only, never run), else the rejection
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/bridge_script.hpp"
#include "host/core/commands.hpp"
#include "host/core/page_message.hpp"

namespace {

using nlohmann::json;

// The member a rejection names: "invalid args `{member}` for command ...".
std::string rejected_member(const std::string& rejection) {
  const auto open = rejection.find('`');
  const auto close = rejection.find('`', open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  return rejection.substr(open + 1, close - open - 1);
}

json argument_table(const host::CommandRouter& router, const std::string& command) {
  const host::ChannelOpener opener = [](std::uint32_t) {
    return std::make_shared<Channel>([](const ProgressUpdate&) {});
  };
  // A string that is no channel reference comes first, so a channel is told from a plain string.
  const std::pair<const char*, json> samples[] = {
      {"string", "text"}, {"channel", "__CHANNEL__:1"}, {"boolean", true}, {"number", 1}};
  json args = json::object();
  json table = json::array();
  for (auto route = router.route(command, args, opener); !route; route = router.route(command, args, opener)) {
    const std::string member = rejected_member(route.error());
    if (member.empty() || args.contains(member)) throw std::runtime_error(command + ": " + route.error());
    const char* type = nullptr;
    for (const auto& [name, value] : samples) {
      args[member] = value;
      auto tried = router.route(command, args, opener);
      if (tried || rejected_member(tried.error()) != member) {
        type = name;
        break;
      }
    }
    if (type == nullptr) throw std::runtime_error(command + ": no sample fits " + member);
    table.push_back({member, type});
  }
  return table;
}

// Field names in writing order, each with the JSON types it takes in the two samples.
template <class Record>
json fields(const Record& empty, const Record& filled) {
  const auto a = to_json(empty);
  const auto b = to_json(filled);
  json out = json::array();
  for (auto it = b.begin(); it != b.end(); ++it) {
    const std::set<std::string> types = {it.value().type_name(), a.at(it.key()).type_name()};
    std::string joined;
    for (const auto& type : types) joined += (joined.empty() ? "" : "|") + type;
    out.push_back({it.key(), joined});
  }
  return out;
}

}  // namespace

// Each posted text through the host's decoder and router.
json route_posted(const host::CommandRouter& router, const json& texts) {
  const host::ChannelOpener opener = [](std::uint32_t) {
    return std::make_shared<Channel>([](const ProgressUpdate&) {});
  };
  json verdicts = json::array();
  for (const auto& text : texts) {
    const auto message = host::decode_page_message(text.get<std::string>());
    const auto* call = message ? std::get_if<host::InvokeMessage>(&*message) : nullptr;
    if (call == nullptr) {
      verdicts.push_back("not a call");
      continue;
    }
    const auto route = router.route(call->cmd, call->args, opener);
    verdicts.push_back(route ? std::string("ok") : route.error());
  }
  return verdicts;
}

int main(int argc, char** argv) try {
  host::CommandRouter router;
  host::add_installer_commands(router, installer::Settings::from_build());
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "script" && argc > 2) {
    const bool webview = std::string(argv[2]) == host::transport_name(host::PageTransport::ChromeWebView);
    std::cout << host::bridge_script(
        "main", webview ? host::PageTransport::ChromeWebView : host::PageTransport::WebKitMessageHandler);
    return 0;
  }
  if (mode == "route") {
    std::cout << route_posted(router, json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}))).dump()
              << "\n";
    return 0;
  }
  json commands = json::object();
  for (const auto& name : router.names()) commands[name] = argument_table(router, name);

  json records = {
      {"SystemInfo", fields(SystemInfo{}, SystemInfo{"linux", "x86_64", 1.5})},
      {"ApiValidationResult", fields(ApiValidationResult{}, ApiValidationResult{true, "e", "u", "m"})},
      {"ProgressUpdate",
       fields(ProgressUpdate{}, ProgressUpdate{Step::config, StepStatus::error, 5, "log", DownloadFigures{1, 2, 3.5}})},
      {"DownloadFigures", fields(DownloadFigures{}, DownloadFigures{1, 2, 3.5})},
  };
  json steps = json::array();
  for (Step step : {Step::codex, Step::ccswitch, Step::config, Step::cleanup}) steps.push_back(wire_text(step));
  json statuses = json::array();
  for (StepStatus status : {StepStatus::running, StepStatus::completed, StepStatus::error})
    statuses.push_back(wire_text(status));
  std::cout << json{{"commands", commands}, {"records", records}, {"steps", steps}, {"statuses", statuses}}.dump()
            << "\n";
  return 0;
} catch (const std::exception& e) {
  std::cerr << "command_contract_probe: " << e.what() << "\n";
  return 1;
}
