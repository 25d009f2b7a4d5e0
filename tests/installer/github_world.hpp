#pragma once
// Loopback stand-ins for the GitHub API host, the GitHub web host and the four download mirrors.
#include "support.hpp"

namespace testing_support {

using installer::Settings;
using nlohmann::json;

inline const std::string LOOKUP_PATH = "/repos/owner/cc-switch/releases/latest";
inline const std::string LATEST_NAME = "CC-Switch-v9.9.9-Linux-x86_64.AppImage";
inline const std::string LATEST_PATH = "/owner/cc-switch/releases/download/v9.9.9/" + LATEST_NAME;
inline const std::string FALLBACK_PATH =
    "/owner/cc-switch/releases/download/v3.16.2/CC-Switch-v3.16.2-Linux-x86_64.AppImage";
// The fake package: a program that notes its start next to the test's HOME.
inline const std::string PACKAGE = "#!/bin/sh\necho started >> \"$HOME/../started\"\n";
inline const std::string WRONG = "#!/bin/sh\necho evil\n";

struct Reply {
  enum class Kind { plain, no_length, stall, endless };
  int status = 200;
  std::string body = "";
  Kind kind = Kind::plain;
  std::string location = "";  // a redirect when not empty
  // When set, the answer waits until it turns true (or the server stops), then goes out.
  std::shared_ptr<std::atomic<bool>> gate = nullptr;
};

// The GitHub API host, the GitHub web host and four mirrors, each its own loopback server. A
// server answers the targets it was given and 404 to anything else.
struct World {
  TestServer api, web;
  std::array<TestServer, 4> mirrors;
  std::map<const TestServer*, std::map<std::string, Reply>> replies;
  Settings settings;

  World() {
    settings = Settings::from_build();
    settings.github_api_base = api.base();
    settings.github_web_base = web.base();
    settings.ccswitch_repo = "owner/cc-switch";
    for (std::size_t i = 0; i < 4; ++i) settings.mirrors[i] = mirrors[i].base() + "/";
    settings.fallback_sha256 = sha256_hex(PACKAGE);
    settings.connect_timeout = 2000ms;
    settings.request_timeout = 800ms;
    settings.lookup_timeout = 800ms;
    for (TestServer* s : all()) {
      s->server().Get(".*", [this, s](const httplib::Request& req, httplib::Response& res) { answer(*s, req, res); });
    }
  }

  std::vector<TestServer*> all() { return {&api, &web, &mirrors[0], &mirrors[1], &mirrors[2], &mirrors[3]}; }
  std::string lookup_url() const { return api.base() + LOOKUP_PATH; }
  std::string latest_url() const { return web.base() + LATEST_PATH; }
  std::string fallback_url() const { return web.base() + FALLBACK_PATH; }

  void on(const TestServer& s, const std::string& target, Reply r) { replies[&s][target] = std::move(r); }
  // Through mirror i (0-based) the target is the full URL behind a "/".
  void on_mirror(int i, const std::string& url, Reply r) {
    on(mirrors[static_cast<std::size_t>(i)], "/" + url, std::move(r));
  }

  void answer(const TestServer& s, const httplib::Request& req, httplib::Response& res) {
    auto table = replies.find(&s);
    if (table == replies.end() || !table->second.contains(req.target)) {
      res.status = 404;
      return;
    }
    const Reply r = table->second.at(req.target);
    while (r.gate && !*r.gate && !s.stopping()) std::this_thread::sleep_for(5ms);
    res.status = r.status;
    if (!r.location.empty()) res.set_header("Location", r.location);
    switch (r.kind) {
      case Reply::Kind::plain:
        res.set_content(r.body, "application/octet-stream");
        break;
      case Reply::Kind::no_length:
        res.set_chunked_content_provider(
            "application/octet-stream", [body = r.body](std::size_t offset, httplib::DataSink& sink) {
              if (offset < body.size())
                sink.write(body.data() + offset, std::min<std::size_t>(7, body.size() - offset));
              if (offset + 7 >= body.size()) sink.done();
              return true;
            });
        break;
      case Reply::Kind::endless:  // `body` over and over, without a declared length, until the client hangs up
        res.set_chunked_content_provider("application/octet-stream",
                                         [&s, body = r.body](std::size_t, httplib::DataSink& sink) {
                                           return !s.stopping() && sink.write(body.data(), body.size());
                                         });
        break;
      case Reply::Kind::stall:
        res.set_content_provider(r.body.size(), "application/octet-stream",
                                 [&s, body = r.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                   for (int i = 0; i < 500 && !s.stopping(); ++i) std::this_thread::sleep_for(10ms);
                                   return false;
                                 });
        break;
    }
  }

  std::string host(int mirror) const { return mirrors[static_cast<std::size_t>(mirror)].host(); }
};

inline json asset(const std::string& name, const std::string& url, std::optional<std::string> digest) {
  json a = {{"name", name}, {"browser_download_url", url}};
  if (digest) a["digest"] = *digest;
  return a;
}

inline std::string release(const json& assets) { return json{{"tag_name", "v9.9.9"}, {"assets", assets}}.dump(); }

// GitHub's own download address of a release asset in the stand-in world.
inline std::string release_url(const World& w, const std::string& tag, const std::string& name) {
  return w.web.base() + "/owner/cc-switch/releases/download/" + tag + "/" + name;
}

inline std::string good_release(const World& w) {
  return release(json::array({asset(LATEST_NAME, w.latest_url(), "sha256:" + sha256_hex(PACKAGE))}));
}

}  // namespace testing_support
