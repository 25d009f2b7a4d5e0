// The request policy, the same whichever library carries the bytes: the deadline over redirects and
// the body, the connection limit, the low-speed rule, redirects and where credentials may go, the
// proxy choice, body bounds and handler failures. The library's transport (http_transport.hpp) only
// connects, sends, receives and waits.
#include <algorithm>
#include <exception>

#include "installer/http_client.hpp"
#include "installer/http_transport.hpp"

namespace installer {
namespace {

std::unexpected<HttpFailure> failure(FailureStage stage, std::string message) {
  return std::unexpected(HttpFailure{stage, Error(std::move(message))});
}

std::string thrown_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return std::string("处理响应时出错：") + e.what();
  } catch (...) {
  }
  return "处理响应时出错";
}

// The low-speed rule as a leaky bucket: time owes `bytes_per_second` and every byte that arrives
// pays one back, with no credit saved up. A transfer gives up once it owes a whole window's worth,
// so one that stops gives up one window after its last byte, one that trickles under the floor a
// little later, and one that keeps moving at or above the floor never. The wait it allows is known
// in advance, so a transport can wait for exactly that long.
class LowSpeedRule {
 public:
  explicit LowSpeedRule(const LowSpeedLimit& limit)
      : rate_(static_cast<double>(limit.bytes_per_second)),
        budget_(rate_ * static_cast<double>(limit.window.count())) {}

  // Time spent before the connection is up is the connection limit's, not ours.
  void resume(HttpClock::time_point now) {
    last_ = now;
    running_ = true;
  }
  void pause(HttpClock::time_point now) {
    settle(now);
    running_ = false;
  }
  void received(std::size_t bytes, HttpClock::time_point now) {
    settle(now);
    owed_ = std::max(0.0, owed_ - static_cast<double>(bytes));
  }
  // When the debt reaches a whole window's worth, if nothing more arrives.
  HttpClock::time_point gives_up_at() const {
    if (!running_) return HttpClock::time_point::max();
    const std::chrono::duration<double> left((budget_ - owed_) / rate_);
    return last_ + std::chrono::duration_cast<HttpClock::duration>(left);
  }

 private:
  void settle(HttpClock::time_point now) {
    if (!running_ || now <= last_) return;
    owed_ += rate_ * std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

  double rate_;
  double budget_;
  double owed_ = 0;
  bool running_ = false;
  HttpClock::time_point last_{};
};

enum class Limit { total, connection, low_speed, cancelled };

// The longest redirect body read through (and dropped) to keep its connection for the next request.
constexpr std::uint64_t REDIRECT_BODY_BYTES = std::uint64_t{16} * 1024;

// One request, across its hops.
class Transfer {
 public:
  Transfer(const HttpRequest& request, const HttpClientConfig& config)
      : total_(request.timeout.value_or(config.total_timeout)),
        connect_(config.connect_timeout),
        deadline_(HttpClock::now() + total_),
        cancel_(request.cancel) {
    if (request.low_speed && request.low_speed->bytes_per_second > 0 && request.low_speed->window.count() > 0) {
      low_speed_.emplace(*request.low_speed);
      window_ = request.low_speed->window;
    }
  }

  void start_hop() {
    const auto now = HttpClock::now();
    connected_ = false;
    connect_deadline_ = connect_ ? std::min(deadline_, now + *connect_) : deadline_;
    if (low_speed_) low_speed_->pause(now);
  }
  void connected() {
    connected_ = true;
    if (low_speed_) low_speed_->resume(HttpClock::now());
  }
  void received(std::size_t bytes) {
    if (low_speed_) low_speed_->received(bytes, HttpClock::now());
  }
  bool expired() const { return HttpClock::now() >= deadline_; }
  bool cancelled() const { return cancel_ && cancel_->load(); }

  // The earliest limit and when it passes.
  std::pair<Limit, HttpClock::time_point> next_limit() const {
    // A cancelled request is past its wait at once: the transport gives up at its next poll.
    if (cancelled()) return {Limit::cancelled, HttpClock::time_point::min()};
    std::pair<Limit, HttpClock::time_point> next{Limit::total, deadline_};
    if (!connected_ && connect_deadline_ < next.second) next = {Limit::connection, connect_deadline_};
    if (connected_ && low_speed_ && low_speed_->gives_up_at() < next.second)
      next = {Limit::low_speed, low_speed_->gives_up_at()};
    return next;
  }

  std::string limit_text(const std::string& url) const {
    switch (next_limit().first) {
      case Limit::connection:
        return connect_timeout_text(*connect_, url);
      case Limit::low_speed:
        return low_speed_error_text(window_);
      case Limit::cancelled:
        return cancelled_text();
      case Limit::total:
        break;
    }
    return timeout_text(total_, url);
  }

  std::chrono::milliseconds total() const { return total_; }

 private:
  std::chrono::milliseconds total_;
  std::optional<std::chrono::milliseconds> connect_;
  HttpClock::time_point deadline_;
  const std::atomic<bool>* cancel_;
  HttpClock::time_point connect_deadline_{};
  bool connected_ = false;
  std::optional<LowSpeedRule> low_speed_;
  std::chrono::seconds window_{0};
};

// What the policy learns of one hop, and the handler's part in it.
class Hop final : public HopWatch {
 public:
  Hop(Transfer& transfer, const BodyHandler& handler, const std::string& url) : transfer_(transfer), handler_(handler) {
    response.url = url;
  }

  HttpClock::time_point wait_until() const override { return transfer_.next_limit().second; }
  void connected() override { transfer_.connected(); }

  bool head(const HopHead& head) override {
    transfer_.received(head.header_bytes);
    if (is_redirect(head.status) && !head.location.empty()) {
      location = head.location;
      // A redirect's own body is of no use, but a short one is read to its end (and dropped), so that
      // its connection can carry the next request to that host; reading stops once it runs long.
      return head.content_length <= REDIRECT_BODY_BYTES;
    }
    final_seen = true;
    response.status = head.status;
    response.content_length = head.content_length;
    response.content_range = head.content_range;
    return guarded([&] {
      if (!handler_.on_response) return false;
      auto wanted = handler_.on_response(response);
      if (!wanted) {
        handler_error = std::move(wanted.error());
        return false;
      }
      reading = *wanted;
      return reading;
    });
  }

  bool data(std::string_view chunk) override {
    transfer_.received(chunk.size());
    if (!location.empty()) {
      redirect_body += chunk.size();
      return redirect_body <= REDIRECT_BODY_BYTES;
    }
    if (!reading) return false;
    // Bytes past the declared length are no part of this answer.
    const auto declared = response.content_length;
    if (declared != 0 && received + chunk.size() > declared) chunk = chunk.substr(0, declared - received);
    received += chunk.size();
    const bool more = guarded([&] {
      if (!handler_.on_chunk) {
        handler_error = Error("no body handler");
        return false;
      }
      auto done = handler_.on_chunk(chunk);
      if (!done) {
        handler_error = std::move(done.error());
        return false;
      }
      return true;
    });
    // At the declared length the answer is whole: the transport sees its end itself, and a connection
    // read to the end may carry the next request.
    return more;
  }

  FailureStage stage() const { return final_seen ? FailureStage::body : FailureStage::send; }
  bool cut_short() const { return reading && response.content_length != 0 && received < response.content_length; }

  HttpResponse response;
  std::string location;
  bool final_seen = false;
  bool reading = false;
  std::uint64_t received = 0;
  std::uint64_t redirect_body = 0;
  std::optional<Error> handler_error;
  std::exception_ptr thrown;

 private:
  // Nothing a handler throws reaches the transport: it ends the transfer with an error.
  template <class F>
  bool guarded(F&& body) noexcept {
    try {
      return body();
    } catch (...) {
      thrown = std::current_exception();
      return false;
    }
  }

  Transfer& transfer_;
  const BodyHandler& handler_;
};

// The proxy from the environment, or else from the desktop; NO_PROXY applies to both.
std::string proxy_for(const ParsedUrl& url, const HttpClientConfig& config) {
  std::string proxy = environment_proxy(url.origin.scheme);
  if (proxy.empty() && config.desktop_proxy && !environment_names_proxies()) proxy = config.desktop_proxy(url.url);
  if (no_proxy_matches(environment_no_proxy(), url.origin.host)) return {};
  return proxy;
}

}  // namespace

std::expected<HttpResponse, HttpFailure> HttpClient::get(const HttpRequest& request, const BodyHandler& handler) const {
  for (const auto& [name, value] : request.headers) {
    if (!is_header_safe(name) || !is_header_safe(value)) return failure(FailureStage::send, unsafe_header_text());
  }
  auto first = parse_url(request.url);
  if (!first) return failure(FailureStage::send, bad_url_text(request.url));

  Transfer transfer(request, config_);
  ParsedUrl current = *first;
  for (int redirects = 0;; ++redirects) {
    if (transfer.expired()) return failure(FailureStage::send, timeout_text(transfer.total(), current.url));
    if (transfer.cancelled()) return failure(FailureStage::send, cancelled_text());
    HttpHeaders headers;
    for (const auto& header : request.headers)
      if (header_may_go(header.first, first->origin, current.origin)) headers.push_back(header);
    const std::string proxy = proxy_for(current, config_);

    transfer.start_hop();
    Hop hop(transfer, handler, current.url);
    const HopEnd end = run_hop(HopSend{*connections_, current, headers, proxy}, hop);
    if (hop.thrown) return failure(hop.stage(), thrown_text(hop.thrown));
    if (hop.handler_error) return std::unexpected(HttpFailure{FailureStage::body, std::move(*hop.handler_error)});
    if (end.kind == HopEnd::Kind::waited_out) return failure(hop.stage(), transfer.limit_text(current.url));
    if (!hop.location.empty()) {
      if (redirects == MAX_REDIRECTS) return failure(FailureStage::send, too_many_redirects_text(request.url));
      auto next = parse_url(hop.location, current);
      if (!next) return failure(FailureStage::send, bad_redirect_text(hop.location));
      current = std::move(*next);
      continue;
    }
    if (hop.cut_short())
      return failure(FailureStage::body, body_cut_short_text(hop.received, hop.response.content_length));
    if (end.kind == HopEnd::Kind::failed) return failure(hop.stage(), end.text);
    if (!hop.final_seen) return failure(FailureStage::send, "no answer from " + current.url);
    return hop.response;
  }
}

std::expected<HttpResponse, HttpFailure> HttpClient::get_status(const HttpRequest& request) const {
  BodyHandler skip{[](const HttpResponse&) -> Result<bool> { return false; }, nullptr};
  return get(request, skip);
}

std::expected<std::string, HttpFailure> HttpClient::get_text(const HttpRequest& request,
                                                             std::optional<std::uint64_t> max_bytes) const {
  std::string body;
  bool refused = false;
  BodyHandler collect{[&](const HttpResponse& r) -> Result<bool> {
                        if (r.status >= 400 && r.status <= 599) {
                          refused = true;
                          return fail(status_error_text(r.status, r.url.empty() ? request.url : r.url));
                        }
                        if (max_bytes && r.content_length > *max_bytes) return fail(body_too_long_text(*max_bytes));
                        return true;
                      },
                      [&](std::string_view chunk) -> Result<void> {
                        if (max_bytes && body.size() + chunk.size() > *max_bytes)
                          return fail(body_too_long_text(*max_bytes));
                        body.append(chunk);
                        return {};
                      }};
  auto response = get(request, collect);
  if (!response) {
    if (refused) response.error().stage = FailureStage::send;
    return std::unexpected(std::move(response.error()));
  }
  return body;
}

}  // namespace installer
