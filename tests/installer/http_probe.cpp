// Sends the requests of a table with the engine's HTTP client, all at once from threads of their
// own, and writes what each one came to. Built for this system (libcurl) and for Windows (WinHTTP,
// run under Wine), so that one table holds both clients to the same outcomes:
//
//   http_probe ROWS.json OUTCOMES.jsonl
//
// ROWS.json: [{"name", "url", "headers": [[name, value]...], "timeoutMs", "connectMs",
//              "lowSpeed": {"bytesPerSecond", "windowS"}, "throwAtChunk", "rangeFrom", "total"}...]
// OUTCOMES.jsonl, one line per row: {"name", "ok", "status", "contentLength", "contentRange", "bytes",
// "body" (first 256 bytes), "stage", "error", "rest" (for rows with rangeFrom), "ms"}.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/ccswitch_download.hpp"
#include "installer/http_client.hpp"

namespace {

using nlohmann::json;
using namespace installer;

json run_row(const json& row) {
  HttpClientConfig config;
  config.total_timeout = std::chrono::milliseconds(row.value("timeoutMs", 20'000));
  config.connect_timeout = std::chrono::milliseconds(row.value("connectMs", 1'500));
  auto client = HttpClient::create(config);
  if (!client) return {{"name", row.at("name")}, {"ok", false}, {"error", client.error().message}};

  HttpRequest request{row.at("url").get<std::string>(), {}, std::nullopt};
  for (const auto& h : row.value("headers", json::array())) request.headers.emplace_back(h.at(0), h.at(1));
  if (row.contains("lowSpeed")) {
    const auto& l = row.at("lowSpeed");
    request.low_speed =
        LowSpeedLimit{l.at("bytesPerSecond").get<std::uint64_t>(), std::chrono::seconds(l.at("windowS").get<long>())};
  }
  const int throw_at = row.value("throwAtChunk", -1);
  std::string body;
  std::uint64_t bytes = 0;
  int chunks = 0;
  // As the package download does: a refused status is no body to read.
  BodyHandler handler{[](const HttpResponse& r) -> Result<bool> { return r.status < 400; },
                      [&](std::string_view chunk) -> Result<void> {
                        if (chunks++ == throw_at) throw std::runtime_error("boom");
                        bytes += chunk.size();
                        if (body.size() < 256) body.append(chunk.substr(0, 256 - body.size()));
                        return {};
                      }};
  const auto start = std::chrono::steady_clock::now();
  auto response = client->get(request, handler);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  json out{{"name", row.at("name")}, {"ok", response.has_value()}, {"bytes", bytes}, {"ms", ms.count()}};
  if (response) {
    out["status"] = response->status;
    out["contentLength"] = response->content_length;
    out["contentRange"] = response->content_range;
    out["body"] = json(body).dump(-1, ' ', false, json::error_handler_t::replace);
    if (row.contains("rangeFrom"))
      out["rest"] = is_rest_of(response->content_range, row.at("rangeFrom"), row.at("total"));
  } else {
    out["stage"] = response.error().stage == FailureStage::send ? "send" : "body";
    out["error"] = response.error().error.message;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_probe ROWS.json OUTCOMES.jsonl\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const json rows = json::parse(in, nullptr, false);
  if (!rows.is_array()) {
    std::fprintf(stderr, "http_probe: %s is not a JSON array\n", argv[1]);
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  std::mutex lock;
  std::vector<std::thread> threads;
  for (const auto& row : rows) {
    threads.emplace_back([&out, &lock, &row] {
      json outcome;
      try {
        outcome = run_row(row);
      } catch (const std::exception& e) {
        outcome = {{"name", row.value("name", "")}, {"ok", false}, {"error", std::string("probe: ") + e.what()}};
      }
      const std::lock_guard hold(lock);
      out << outcome.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
    });
  }
  for (auto& t : threads) t.join();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "http_probe: %s\n", e.what());
  return 2;
}
