// One download as the CC-switch step makes it, over whatever the system resolves and trusts: the
// release lookup, the download sources built from the mirrors, the race over them into a file, all
// through one client. Then two requests at once to one source, so that a second connection is opened
// next to the first. Run by real_tls_mirrors.py against nginx in a namespace of its own:
//
//   tls_download_probe SETTINGS.json DEST
//
// SETTINGS.json: {"api", "web", "repo", "mirrors": [4], "both": URL}
// Prints one JSON line per progress line ({"line"}), then {"result": true, "url", "sha256"} or
// {"error"}, then {"both": [ok, ok]}. Exit status 0 when the download succeeded.
#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "installer/ccswitch_download.hpp"
#include "installer/http_client.hpp"
#include "installer/source_race.hpp"

int main(int argc, char** argv) try {
  using namespace installer;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tls_download_probe SETTINGS.json DEST\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  const auto j = nlohmann::json::parse(in);
  auto settings = Settings::from_build();
  settings.github_api_base = j.at("api");
  settings.github_web_base = j.at("web");
  settings.ccswitch_repo = j.at("repo");
  for (std::size_t i = 0; i < settings.mirrors.size(); ++i) settings.mirrors[i] = j.at("mirrors").at(i);
  const auto print = [](const nlohmann::json& line) { std::cout << line.dump() << std::endl; };

  auto client = HttpClient::create(HttpClientConfig{settings.connect_timeout, settings.request_timeout, nullptr});
  if (!client) {
    print({{"error", client.error().message}});
    return 1;
  }
  auto asset = resolve_ccswitch_asset(settings, *client);
  if (!asset) {
    print({{"error", asset.error().message}});
    return 1;
  }
  Result<void> fetched;
  {
    Channel channel([&](const ProgressUpdate& update) {
      if (update.log) print({{"line", *update.log}});
    });
    SourceRace race(*client, argv[2], channel, Step::ccswitch, asset->size, settings.download_low_speed,
                    settings.download_race);
    fetched = race.fetch(build_download_candidates(settings, asset->url), asset->sha256);
  }
  if (fetched)
    print({{"result", true}, {"url", asset->url}, {"sha256", asset->sha256}});
  else
    print({{"error", fetched.error().message}});

  // Each holds its answer open until the other has its head too, so both connections are up at once.
  std::atomic<int> answered{0};
  const BodyHandler wait_for_both{[&](const HttpResponse&) -> Result<bool> {
                                    ++answered;
                                    return true;
                                  },
                                  [&](std::string_view) -> Result<void> {
                                    for (int i = 0; i < 500 && answered.load() < 2; ++i)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                    return {};
                                  }};
  const HttpRequest both{j.at("both").get<std::string>(), {}, std::nullopt};
  bool first_ok = false;
  std::thread beside([&] { first_ok = client->get(both, wait_for_both).has_value(); });
  const bool second_ok = client->get(both, wait_for_both).has_value();
  beside.join();
  print({{"both", {first_ok, second_ok}}});
  return fetched ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "tls_download_probe: %s\n", e.what());
  return 2;
}
