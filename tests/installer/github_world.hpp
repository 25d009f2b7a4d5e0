#pragma once
// Loopback stand-ins for the GitHub API host, the GitHub web host and the four download mirrors.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <stdexcept>

#include "support.hpp"

#include "common/text.hpp"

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

namespace testing_support {

// A download source speaking raw HTTP/1.1 on 127.0.0.1, so that it can break off, reset, stall or
// trickle exactly where a test says. `script` gets the range a "Range" header asks for (nothing
// without one) and says what to send.
class PackageSource {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::size_t stop_at = std::string::npos;  // body bytes sent before the ending
    enum class Ending { close, reset, stall } ending = Ending::close;
    std::size_t piece = 0;  // with `every`: the pace of a slow source
    std::chrono::milliseconds every{0};
  };
  // What a request asked for: a "Range: bytes={from}-" or "bytes={from}-{last}" header, or nothing.
  // Scripts that care only where the range starts take it as that first byte.
  struct Asked {
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> last;
    operator std::optional<std::uint64_t>() const { return from; }  // NOLINT(google-explicit-constructor)
  };
  using Script = std::function<Answer(const Asked& asked)>;

  explicit PackageSource(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("PackageSource: cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;
  PackageSource(PackageSource&&) = delete;
  PackageSource& operator=(PackageSource&&) = delete;
  ~PackageSource() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return "http://" + host(); }
  // The Range header of every request, in order (nothing for a request without one).
  std::vector<std::optional<std::string>> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  std::uint64_t body_bytes_sent() const { return sent_; }

 private:
  void accept_all() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::optional<std::string> range;
    for (const auto& line : lines_of(request)) {
      if (ascii_lower(line).starts_with("range:")) {
        std::string value = line.substr(6);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        range = value;
      }
    }
    {
      std::lock_guard lock(mutex_);
      ranges_.push_back(range);
    }
    Asked asked;
    if (range && range->starts_with("bytes=") && range->find('-') != std::string::npos) {
      const std::string spec = range->substr(6);
      const auto dash = spec.find('-');
      asked.from = std::stoull(spec.substr(0, dash));
      if (dash + 1 < spec.size()) asked.last = std::stoull(spec.substr(dash + 1));
    }
    const Answer a = script_(asked);
    std::string head =
        "HTTP/1.1 " + std::to_string(a.status) + " " + (a.status == 206 ? "Partial Content" : "OK") + "\r\n";
    for (const auto& h : a.headers) head += h + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool open = send_all(c, head, false);
    const std::string_view body = std::string_view(a.body).substr(0, std::min(a.stop_at, a.body.size()));
    for (std::size_t at = 0; open && at < body.size();) {
      const std::size_t n = a.piece ? std::min(a.piece, body.size() - at) : body.size() - at;
      open = send_all(c, body.substr(at, n), true);
      at += n;
      for (auto waited = 0ms; open && a.piece && waited < a.every && !stopping_; waited += 5ms)
        std::this_thread::sleep_for(5ms);
    }
    if (a.ending == Answer::Ending::stall)
      while (!stopping_) std::this_thread::sleep_for(5ms);
    if (a.ending == Answer::Ending::reset) {
      // What was sent reaches the client first (a reset drops what the system still holds), then the
      // connection is closed with RST, as a dropped connection looks to the client.
      int unsent = 1;
      for (int i = 0; i < 1000 && unsent > 0 && !stopping_ && ::ioctl(c, SIOCOUTQ, &unsent) == 0; ++i)
        std::this_thread::sleep_for(2ms);
      const linger hard{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(c);
  }

  bool send_all(int c, std::string_view data, bool body) {
    while (!data.empty()) {
      const ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      if (body) sent_ += static_cast<std::uint64_t>(n);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::optional<std::string>> ranges_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> stopping_{false};
};

// What an honest server sends for `package`: the rest of it (206) for a range, else all of it (200).
inline PackageSource::Answer honest(const std::string& package, std::optional<std::uint64_t> from) {
  if (!from || *from >= package.size()) return {200, {"Content-Length: " + std::to_string(package.size())}, package};
  const std::string total = std::to_string(package.size());
  return {206,
          {"Content-Length: " + std::to_string(package.size() - *from),
           "Content-Range: bytes " + std::to_string(*from) + "-" + std::to_string(package.size() - 1) + "/" + total},
          package.substr(*from)};
}

// What an honest server sends for `package` when a range may have an end: exactly that range (206).
inline PackageSource::Answer honest_range(const std::string& package, const PackageSource::Asked& asked) {
  if (!asked.from || !asked.last) return honest(package, asked.from);
  const std::uint64_t last = std::min<std::uint64_t>(*asked.last, package.size() - 1);
  return {206,
          {"Content-Length: " + std::to_string(last + 1 - *asked.from),
           "Content-Range: bytes " + std::to_string(*asked.from) + "-" + std::to_string(last) + "/" +
               std::to_string(package.size())},
          package.substr(*asked.from, last + 1 - *asked.from)};
}

}  // namespace testing_support
