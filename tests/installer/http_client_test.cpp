#include <set>
#include <stdexcept>

#include "github_world.hpp"
#include "installer/http_client.hpp"

namespace {

using namespace testing_support;
using installer::BodyHandler;
using installer::FailureStage;
using installer::HttpRequest;
using installer::HttpResponse;

class HttpClientTransfer : public EngineEnvironment {};

// Whatever a handler throws stays on our side of libcurl: the transfer ends with an error.
TEST_F(HttpClientTransfer, AnExceptionInAHandlerEndsTheTransferWithAnError) {
  const std::string body(256 << 10, 'b');
  PackageSource source([&](std::optional<std::uint64_t> from) { return honest(body, from); });
  auto client = installer::HttpClient::create({2s, 10s});
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    BodyHandler handler;
    std::string error;
  };
  const auto wanted = [](const HttpResponse&) -> Result<bool> { return true; };
  const auto keep = [](std::string_view) -> Result<void> { return {}; };
  int chunks = 0;
  const Case cases[] = {
      {"on_response throws",
       {[](const HttpResponse&) -> Result<bool> { throw std::runtime_error("no room"); }, keep},
       "处理响应时出错：no room"},
      {"on_chunk throws on a later chunk",
       {wanted,
        [&](std::string_view) -> Result<void> {
          if (++chunks == 2) throw std::length_error("too much");
          return {};
        }},
       "处理响应时出错：too much"},
      {"something that is no std::exception",
       {wanted, [](std::string_view) -> Result<void> { throw 42; }},
       "处理响应时出错"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client->get(HttpRequest{source.base() + "/pkg", {}, std::nullopt}, c.handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, FailureStage::body);
    EXPECT_EQ(r.error().error.message, c.error);
  }
  // The client is still usable after each of them.
  auto fine = client->get(HttpRequest{source.base() + "/pkg", {}, std::nullopt}, BodyHandler{wanted, keep});
  EXPECT_TRUE(fine);
}

TEST_F(HttpClientTransfer, LowSpeedLimitAndContentRange) {
  const std::string body(64 << 10, 'b');
  PackageSource stalls([&](std::optional<std::uint64_t> from) {
    auto a = honest(body, from);
    a.stop_at = 1000;
    a.ending = PackageSource::Answer::Ending::stall;
    return a;
  });
  PackageSource rest([&](std::optional<std::uint64_t> from) { return honest(body, from); });
  auto client = installer::HttpClient::create({2s, 4s});
  ASSERT_TRUE(client);
  HttpResponse seen;
  const BodyHandler keep{[&](const HttpResponse& r) -> Result<bool> {
                           seen = r;
                           return true;
                         },
                         [](std::string_view) -> Result<void> { return {}; }};

  const auto start = std::chrono::steady_clock::now();
  auto given_up =
      client->get(HttpRequest{stalls.base() + "/pkg", {}, std::nullopt, installer::LowSpeedLimit{1024, 1s}}, keep);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().stage, FailureStage::body);
  EXPECT_EQ(given_up.error().error.message, "下载停滞：1 秒内没有收到数据");
  EXPECT_LT(took, 3500ms) << "given up by the low-speed limit, before the total limit";
  EXPECT_TRUE(seen.content_range.empty());

  // Without the limit only the total limit ends the same source, with its own text.
  auto timed_out = client->get(HttpRequest{stalls.base() + "/pkg", {}, std::nullopt}, keep);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().error.message, "下载停滞：1 秒内没有收到数据");

  auto partial = client->get(HttpRequest{rest.base() + "/pkg", {{"Range", "bytes=1000-"}}, std::nullopt}, keep);
  ASSERT_TRUE(partial) << partial.error().error.message;
  EXPECT_EQ(partial->status, 206);
  EXPECT_EQ(partial->content_range, "bytes 1000-65535/65536");
  EXPECT_EQ(partial->content_length, 65536u - 1000u);
}

}  // namespace

namespace {

// A request that its caller cancels gives up at the client's next wait poll, also while it waits for
// a server that took the connection and never answers; one cancelled before it starts is not sent.
TEST_F(HttpClientTransfer, ACancelledRequestGivesUpWithoutWaitingForItsLimits) {
  RawServer silent;  // accepts connections into its backlog and never answers
  auto client = installer::HttpClient::create({2s, 600s});
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    std::chrono::milliseconds cancel_after;  // negative: cancelled before the request starts
  };
  for (const Case& c : {Case{"while_waiting_for_the_head", 300ms}, Case{"before_the_request", -1ms}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{c.cancel_after.count() < 0};
    std::thread flip([&] {
      if (c.cancel_after.count() < 0) return;
      std::this_thread::sleep_for(c.cancel_after);
      cancel = true;
    });
    // Only the cancel can end it this side of the 20-second limit, which would say so in its text.
    auto r = client->get_status(HttpRequest{silent.base() + "/package", {}, 20s, std::nullopt, &cancel});
    flip.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, FailureStage::send);
    EXPECT_EQ(r.error().error.message, "请求已取消");
  }
}

// A client's requests to one host share its connections: one after another they take one (a redirect
// and the hop after it included), also from a copy of the client on another thread; two at once take two, and later
// ones reuse those. A request that ends before its answer was read whole (its handler refused the rest, or it was
// cancelled mid-body) never hands its connection on: the next answer on the client comes whole.
TEST_F(HttpClientTransfer, RequestsToOneHostReuseItsConnections) {
  const std::string body(1 << 20, 'c');
  TestServer server;
  server.server().set_keep_alive_max_count(1000);
  server.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/pkg");
    res.set_content("<html>moved</html>", "text/html");
  });
  TestServer other;
  other.server().Get("/pkg",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  auto client = installer::HttpClient::create({2s, 10s});
  ASSERT_TRUE(client);
  const HttpRequest request{server.base() + "/pkg", {}, std::nullopt};
  const auto connections = [&] {
    std::set<int> ports;
    for (const auto& hit : server.hits()) ports.insert(hit.remote_port);
    return ports.size();
  };

  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->get_text(request).value_or(""), body);
  // A redirect's short body is read through, so the hop after it takes the same connection.
  EXPECT_EQ(client->get_text(HttpRequest{server.base() + "/moved", {}, std::nullopt}).value_or(""), body);
  EXPECT_TRUE(client->get_text(HttpRequest{other.base() + "/pkg", {}, std::nullopt}));
  const installer::HttpClient copy = *client;
  std::thread([&] { EXPECT_EQ(copy.get_text(request).value_or(""), body); }).join();
  EXPECT_EQ(server.hit_count(), 6u);
  EXPECT_EQ(connections(), 1u);

  // Two at once: each holds its answer open until the other has its head too.
  std::atomic<int> answered{0};
  const BodyHandler wait_for_both{[&](const HttpResponse&) -> Result<bool> {
                                    ++answered;
                                    return true;
                                  },
                                  [&](std::string_view) -> Result<void> {
                                    EXPECT_TRUE(eventually([&] { return answered.load() >= 2; }));
                                    return {};
                                  }};
  std::thread beside([&] { EXPECT_TRUE(client->get(request, wait_for_both)); });
  EXPECT_TRUE(client->get(request, wait_for_both));
  beside.join();
  EXPECT_EQ(connections(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->get_text(request).value_or(""), body);
  EXPECT_EQ(connections(), 2u);

  struct Case {
    const char* name;
    bool cancel;  // else the handler refuses the rest
  };
  for (const Case& c : {Case{"refused mid-body", false}, Case{"cancelled mid-body", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false};
    HttpRequest cut = request;
    cut.cancel = &cancel;
    auto r = client->get(cut, BodyHandler{[](const HttpResponse&) -> Result<bool> { return true; },
                                          [&](std::string_view) -> Result<void> {
                                            if (!c.cancel) return fail("enough");
                                            cancel = true;
                                            return {};
                                          }});
    EXPECT_FALSE(r);
    const int cut_port = server.hits().back().remote_port;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->get_text(request).value_or(""), body);
    const auto hits = server.hits();
    for (std::size_t i = hits.size() - 3; i < hits.size(); ++i) EXPECT_NE(hits[i].remote_port, cut_port);
  }
}

}  // namespace
