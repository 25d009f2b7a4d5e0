// Runs one installation in a process of its own, for the tests that kill a run or start two at
// once. HOME, TMPDIR and PATH come from the environment; the settings from a JSON file:
//
//   engine_run_driver SETTINGS.json
//
// Every record sent on the progress channel is printed as one JSON line {"message":<record>} the
// moment it is sent, then the outcome as {"result":true} or {"error":"<message>"}. Exit status 0 on
// success, 1 on failure.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "driver_settings.hpp"
#include "installer/engine.hpp"

int main(int argc, char** argv) try {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine_run_driver SETTINGS.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) {
    std::fprintf(stderr, "engine_run_driver: %s is not a JSON object\n", argv[1]);
    return 2;
  }
  const auto settings = testing_support::driver_settings(j);
  const installer::RunRequest request{"sk-driver", "https://relay.example/v1", false, true, ""};

  Result<void> outcome;
  {
    Channel channel([](const ProgressUpdate& update) {
      std::cout << nlohmann::ordered_json{{"message", to_json(update)}}.dump() << std::endl;
    });
    outcome = installer::run_installation(settings, request, channel, installer::default_dependencies());
  }
  std::cout << (outcome ? nlohmann::json{{"result", true}} : nlohmann::json{{"error", outcome.error().message}}).dump()
            << std::endl;
  return outcome ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "engine_run_driver: %s\n", e.what());
  return 2;
}
