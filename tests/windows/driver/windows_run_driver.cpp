// The Windows engine driven from a console, for the test that runs it under Wine:
//
//   windows_run_driver run|validate|test-connection|temp-folder SETTINGS.json OUTPUT.jsonl
//
// SETTINGS.json names the loopback servers, the limits, the environment variables to set first (the
// test's search path, temporary folder and call log) and the request. OUTPUT.jsonl receives every
// envelope sent on the progress channel, one JSON line each as it is sent, then the outcome as
// {"result":...} or {"error":"<message>"}. Exit status 0 on success, 1 on failure, 2 on bad use.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "installer/driver_settings.hpp"
#include "installer/engine.hpp"
#include "installer/windows/wide.hpp"

using nlohmann::json;

namespace {

std::string outcome_of(const Result<installer::TempDir>& held) { return held ? "held" : held.error().message; }

// The run's temporary folder and its lock, in the user's TEMP: taken on one thread and released on
// another. Answers what each attempt came to.
json temp_folder_checks() {
  json out;
  std::optional<installer::TempDir> held;
  std::thread([&] {
    auto taken = installer::get_temp_dir();
    out["first"] = outcome_of(taken);
    if (taken) held.emplace(std::move(*taken));
  }).join();
  out["whileHeld"] = outcome_of(installer::get_temp_dir());
  std::thread([&] { held.reset(); }).join();
  {
    auto again = installer::get_temp_dir();
    out["afterReleaseOnAnotherThread"] = outcome_of(again);
  }
  return {{"result", out}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: windows_run_driver run|validate|test-connection SETTINGS.json OUTPUT.jsonl\n");
    return 2;
  }
  const std::string command = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const auto j = json::parse(in, nullptr, false);
  if (!j.is_object()) {
    std::fprintf(stderr, "windows_run_driver: %s is not a JSON object\n", argv[2]);
    return 2;
  }
  const json environment = j.value("environment", json::object());
  // _wputenv_s changes both the system's environment (what child processes get) and the C runtime's
  // copy (what getenv reads).
  for (const auto& [name, value] : environment.items())
    ::_wputenv_s(installer::windows::widen(name).c_str(), installer::windows::widen(value.get<std::string>()).c_str());
  const auto settings = testing_support::driver_settings(j);
  const json& r = j.at("request");
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  const auto line = [&](const json& value) { out << value.dump() << "\n" << std::flush; };

  json outcome;
  if (command == "run") {
    const installer::RunRequest request{r.at("apiKey"), r.at("apiEndpoint"), r.at("installCodex"),
                                        r.at("installCcswitch"), r.at("installPath")};
    Channel channel([&](const ProgressUpdate& update) { line(json{{"message", to_json(update)}}); });
    const Result<void> done =
        installer::run_installation(settings, request, channel, installer::default_dependencies());
    // As the host does: the channel is closed once the run has returned, before its answer.
    line(json{{"end", true}});
    outcome = done ? json{{"result", true}} : json{{"error", done.error().message}};
  } else if (command == "validate") {
    auto checked = installer::validate_api_key(settings, r.at("apiKey"));
    outcome = checked ? json{{"result", {{"valid", checked->valid}, {"message", checked->message}}}}
                      : json{{"error", checked.error().message}};
  } else if (command == "test-connection") {
    auto tested = installer::test_connection(settings, r.at("apiEndpoint"), r.at("apiKey"));
    outcome = tested ? json{{"result", *tested}} : json{{"error", tested.error().message}};
  } else if (command == "temp-folder") {
    outcome = temp_folder_checks();
  } else {
    std::fprintf(stderr, "windows_run_driver: unknown command %s\n", argv[1]);
    return 2;
  }
  line(outcome);
  return outcome.contains("error") ? 1 : 0;
}
