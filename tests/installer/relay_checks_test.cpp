#include "build_settings.hpp"
#include "installer/installer.hpp"
#include "support.hpp"

namespace {

using namespace testing_support;
using installer::Settings;

class RelayChecks : public EngineEnvironment {
 protected:
  // Starts from the build's settings and replaces just the endpoint and the relay timeout. The
  // build's timeout is 15 s; 2 s keeps a test that hangs from stalling the suite for long.
  Settings settings_for(const std::string& base) {
    Settings s = Settings::from_build();
    s.api_endpoint = base + "/v1";
    s.relay_timeout = 2000ms;
    return s;
  }
};

// One answer of the relay and the verdict both calls must draw from it. `message` is compared for
// `validate_api_key` only, since `test_connection` yields nothing but a bool.
struct StatusCase {
  const char* name;
  int status;
  std::string body;
  bool valid;
  std::string message;
};

// 200 and 204 count as valid whatever the body holds, and 401, 404 and 500 as a refused key. A
// refusal is still a successful call: the result holds a value whose `valid` is false, and the
// error side stays free for transport failures.
TEST_F(RelayChecks, JudgesOnlyTheStatus) {
  const StatusCase cases[] = {
      {"ok_empty_body", 200, "", true, "验证成功"},
      {"ok_not_json", 200, "<html>not json</html>", true, "验证成功"},
      {"no_content", 204, "", true, "验证成功"},
      {"refused_key", 401, R"({"error":"bad key"})", false, "API Key 无效（HTTP 401）"},
      {"not_found", 404, "", false, "API Key 无效（HTTP 404）"},
      {"server_error", 500, "", false, "API Key 无效（HTTP 500）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts with no hits, so the exact count of 2 further down belongs
    // to this row alone.
    TestServer relay;
    relay.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    const auto settings = settings_for(relay.base());

    // The blank inside the key is deliberate input: it has to arrive unchanged, as "Bearer sk-test
    // 123".
    auto validated = installer::validate_api_key(settings, "sk-test 123");
    ASSERT_TRUE(validated) << validated.error().message;
    EXPECT_EQ(validated->valid, c.valid);
    // The endpoint is handed back only for an accepted key; a refused one leaves it empty.
    EXPECT_EQ(validated->endpoint, c.valid ? settings.api_endpoint : "");
    EXPECT_EQ(validated->username, std::nullopt);
    EXPECT_EQ(validated->message, c.message);

    // The endpoint is passed as an argument here instead of being taken from the settings, yet the
    // request must look the same.
    auto tested = installer::test_connection(settings, relay.base() + "/v1", "sk-test 123");
    ASSERT_TRUE(tested) << tested.error().message;
    EXPECT_EQ(*tested, c.valid);

    const auto hits = relay.hits();
    // One hit comes from each of the two calls, so neither of them may retry or send a probe of
    // its own.
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& hit : hits) {
      EXPECT_EQ(hit.method, "GET");
      EXPECT_EQ(hit.target, "/v1/models");
      EXPECT_EQ(hit.headers.find("Authorization")->second, "Bearer sk-test 123");
      EXPECT_EQ(hit.headers.count("User-Agent"), 0u) << "no user-agent of our own";
      EXPECT_EQ(hit.headers.find("Accept")->second, "*/*");
    }
  }
}

TEST_F(RelayChecks, BodyIsNeverDownloaded) {
  TestServer relay;
  // 512 MiB, offered in blocks of 1 MiB. A client that read the body would push the count far
  // beyond the limit of TOTAL / 8, which is 64 MiB.
  constexpr std::size_t TOTAL = 512u << 20;
  // Atomic because the server's thread adds to it while the test's thread reads it.
  std::atomic<std::size_t> sent{0};
  relay.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(TOTAL, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               static const std::string block(1 << 20, 'x');
                               // A failed write means the client has closed the connection;
                               // returning false ends the transfer. The `min` keeps a write from
                               // running past TOTAL.
                               if (!sink.write(block.data(), std::min(block.size(), TOTAL - offset))) return false;
                               // Adding the full block size stays exact because TOTAL is a whole
                               // multiple of it (512 blocks).
                               sent += block.size();
                               return true;
                             });
  });
  auto validated = installer::validate_api_key(settings_for(relay.base()), "k");
  ASSERT_TRUE(validated);
  EXPECT_TRUE(validated->valid);
  // Gives the server time to go on sending if the connection were still open. Without the pause
  // the count could be read before an unwanted download had grown. The 64 MiB allowance leaves
  // room for data that socket buffers take in before the close is noticed.
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(sent.load(), TOTAL / 8) << "the client kept reading a body nobody reads";
}

TEST_F(RelayChecks, ServerThatNeverAnswersTimesOut) {
  RawServer silent;  // accepts the connection at kernel level, never replies
  auto settings = settings_for(silent.base());
  // Both calls wait this timeout out, about 600 ms together, which fits well within the 5 s limit
  // below. With the build's 15 s a single call would already exceed it.
  settings.relay_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto validated = installer::validate_api_key(settings, "k");
  ASSERT_FALSE(validated);
  // The two calls word the same failure differently: "服务器" for the key check and "端点" for the
  // connection test.
  EXPECT_EQ(validated.error().message, "无法连接到 API 服务器");
  auto tested = installer::test_connection(settings, silent.base() + "/v1", "k");
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, "无法连接到 API 端点");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(RelayChecks, ConnectionRefusedIsATransportFailure) {
  int port;
  {
    // The server lives only long enough to be given a port. Once the scope closes nothing listens
    // there, so a connection to that port is refused at once instead of timing out.
    TestServer gone;
    port = gone.port();
  }
  auto settings = settings_for("http://127.0.0.1:" + std::to_string(port));
  auto validated = installer::validate_api_key(settings, "k");
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().message, "无法连接到 API 服务器");
  ASSERT_TRUE(validated.error().cause) << "the client's own error is kept as the cause";
}

// The header with the key is tied to the origin the caller named. The first half redirects to
// another host name and expects the header to be gone; the second stays on the same origin and
// expects it to be kept.
TEST_F(RelayChecks, RedirectToAnotherHostDropsAuthorization) {
  TestServer other;
  other.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  TestServer relay;
  // Same port family, different host name: "localhost" is not the host that was requested.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/v1/models";
  relay.server().Get("/v1/models",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere, 302); });
  relay.server().Get("/same/v1/models",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/v1/ok", 307); });
  relay.server().Get("/v1/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });

  auto validated = installer::validate_api_key(settings_for(relay.base()), "secret");
  ASSERT_TRUE(validated);
  EXPECT_TRUE(validated->valid);
  // Exactly one hit shows that the redirect was followed, so the missing header below is not just
  // a request that never came.
  ASSERT_EQ(other.hit_count(), 1u);
  EXPECT_EQ(other.hits()[0].headers.count("Authorization"), 0u);

  // A redirect within the same origin keeps the header.
  auto tested = installer::test_connection(settings_for(relay.base()), relay.base() + "/same/v1", "secret");
  ASSERT_TRUE(tested);
  EXPECT_TRUE(*tested);
  const auto hits = relay.hits();
  // The relay's log also holds the hit from the first half and the redirecting request itself, so
  // the final hop is found at the back.
  ASSERT_EQ(hits.back().target, "/v1/ok");
  EXPECT_EQ(hits.back().headers.find("Authorization")->second, "Bearer secret");
}

TEST_F(RelayChecks, UpperCaseHttpProxyIsHonoured) {
  TestServer proxy;
  // The proxy answers by itself and forwards nothing. Its 401 differs from the 200 of the direct
  // server below, so the verdict also tells who answered.
  proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  ::setenv("HTTP_PROXY", proxy.base().c_str(), 1);
  // Names under .invalid never resolve, so a result can only have come through the proxy.
  Settings settings = settings_for("http://relay.invalid");
  auto validated = installer::validate_api_key(settings, "k");
  ASSERT_TRUE(validated) << validated.error().message;
  EXPECT_EQ(validated->message, "API Key 无效（HTTP 401）");
  ASSERT_EQ(proxy.hit_count(), 1u);
  // A proxy is sent the absolute address in the request line, where an origin server would see
  // only "/v1/models".
  EXPECT_EQ(proxy.hits()[0].target, "http://relay.invalid/v1/models");
  EXPECT_EQ(proxy.hits()[0].headers.find("Authorization")->second, "Bearer k");

  // NO_PROXY still exempts a host.
  TestServer direct;
  direct.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  // The settings still name relay.invalid; the endpoint argument is what counts for this call.
  auto tested = installer::test_connection(settings, direct.base() + "/v1", "k");
  ASSERT_TRUE(tested);
  EXPECT_TRUE(*tested);
  EXPECT_EQ(direct.hit_count(), 1u);
  // Still the single hit from the first half: the exempted host did not go through the proxy.
  EXPECT_EQ(proxy.hit_count(), 1u);
}

// With no proxy variable set, the desktop's proxy for each address is used; a proxy variable wins
// and NO_PROXY exempts hosts from the desktop's proxy too.
TEST_F(RelayChecks, DesktopProxyWhenTheEnvironmentNamesNone) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> environment;  // "{env}" stands for the variable proxy
    bool desktop_says_proxy;
    const char* expected;  // "desktop", "environment" or "direct"
    bool desktop_asked;
  };
  const Case cases[] = {
      {"desktop_proxy", {}, true, "desktop", true},
      {"desktop_says_direct", {}, false, "direct", true},
      {"http_proxy_variable_wins", {{"http_proxy", "{env}"}}, true, "environment", false},
      {"upper_case_variable_wins", {{"HTTP_PROXY", "{env}"}}, true, "environment", false},
      {"all_proxy_variable_wins", {{"ALL_PROXY", "{env}"}}, true, "environment", false},
      // A variable for another scheme still means the environment decides: http goes direct.
      {"variable_for_another_scheme", {{"HTTPS_PROXY", "{env}"}}, true, "direct", false},
      {"empty_variable_counts_as_unset", {{"HTTP_PROXY", ""}}, true, "desktop", true},
      {"no_proxy_exempts_from_the_desktop_proxy", {{"NO_PROXY", "127.0.0.1"}}, true, "direct", true},
      {"lower_case_no_proxy_too", {{"no_proxy", "localhost,127.0.0.1"}}, true, "direct", true},
      // NO_PROXY is read once, with our grammar: an entry it does not take (libcurl's own reading
      // takes this one for 127.0.0.1) exempts nothing.
      {"no_proxy_read_by_one_grammar_only",
       {{"HTTP_PROXY", "{env}"}, {"NO_PROXY", "127.0.0.1/32/1"}},
       true,
       "environment",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : PROXY_VARIABLES) ::unsetenv(name);
    TestServer relay, desktop_proxy, environment_proxy;
    for (TestServer* s : {&relay, &desktop_proxy, &environment_proxy})
      s->server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    for (const auto& [name, value] : c.environment)
      ::setenv(name, value == "{env}" ? environment_proxy.base().c_str() : value.c_str(), 1);

    std::vector<std::string> asked;
    Settings settings = settings_for(relay.base());
    settings.desktop_proxy = installer::DesktopProxy::after_environment([&](const std::string& url) {
      asked.push_back(url);
      return c.desktop_says_proxy ? desktop_proxy.base() : std::string();
    });
    auto validated = installer::validate_api_key(settings, "k");
    ASSERT_TRUE(validated) << validated.error().message;
    EXPECT_TRUE(validated->valid);
    auto tested = installer::test_connection(settings, relay.base() + "/v1/", "k");
    ASSERT_TRUE(tested) << tested.error().message;

    const std::string expected_url = relay.base() + "/v1/models";
    const std::string expected = c.expected;
    EXPECT_EQ(desktop_proxy.hit_count(), expected == "desktop" ? 2u : 0u);
    EXPECT_EQ(environment_proxy.hit_count(), expected == "environment" ? 2u : 0u);
    EXPECT_EQ(relay.hit_count(), expected == "direct" ? 2u : 0u);
    for (const auto& hit : expected == "desktop" ? desktop_proxy.hits() : environment_proxy.hits()) {
      EXPECT_EQ(hit.target, expected_url);  // a proxy is sent the absolute address
      EXPECT_EQ(hit.headers.find("Authorization")->second, "Bearer k");
    }
    if (c.desktop_asked) {
      EXPECT_EQ(asked, (std::vector<std::string>{expected_url, expected_url}));
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

// Every hop of a redirect is looked up on its own: the desktop may send one host through a proxy
// and reach another directly.
TEST_F(RelayChecks, DesktopProxyIsAskedForEveryHop) {
  TestServer relay, target, desktop_proxy;
  relay.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", target.base() + "/moved/models");
  });
  target.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  desktop_proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  std::vector<std::string> asked;
  Settings settings = settings_for(relay.base());
  settings.desktop_proxy = installer::DesktopProxy::after_environment([&](const std::string& url) {
    asked.push_back(url);
    return url.starts_with(target.base()) ? desktop_proxy.base() : std::string();
  });
  auto validated = installer::validate_api_key(settings, "k");
  ASSERT_TRUE(validated) << validated.error().message;
  EXPECT_TRUE(validated->valid);
  EXPECT_EQ(asked, (std::vector<std::string>{relay.base() + "/v1/models", target.base() + "/moved/models"}));
  EXPECT_EQ(relay.hit_count(), 1u);
  EXPECT_EQ(target.hit_count(), 0u);
  ASSERT_EQ(desktop_proxy.hit_count(), 1u);
  EXPECT_EQ(desktop_proxy.hits()[0].target, target.base() + "/moved/models");
  // The credentials stay with the origin the caller named, also through a proxy.
  EXPECT_EQ(desktop_proxy.hits()[0].headers.count("Authorization"), 0u);
}

// Keys with control characters and endpoints without an http address must fail before anything is
// sent, with the same message as a failed connection.
TEST_F(RelayChecks, RequestsThatMustNotBeSent) {
  struct Case {
    const char* name;
    std::string endpoint;  // "" stands for the server's own /v1
    std::string key;
  };
  // Answers 200 to everything, so a request that did slip through would turn into a success and a
  // hit.
  TestServer relay;
  relay.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  const std::string hostpath = relay.host() + "/v1";
  // The key with the NUL is built with an explicit length of 4, which keeps the NUL as its last
  // character; a plain literal would end before it. The endpoint "/" counts as empty because
  // stripping its slash leaves nothing.
  const Case cases[] = {
      {"key_with_line_break", "", "sk-1\r\nX-Injected: 1"}, {"key_with_lone_newline", "", "sk-1\nX: y"},
      {"key_with_nul", "", std::string("sk-\0x", 4)},       {"key_with_tab", "", "sk-\t1"},
      {"endpoint_without_scheme", hostpath, "k"},           {"empty_endpoint", "/", "k"},
      {"ftp_endpoint", "ftp://" + hostpath, "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = settings_for(relay.base());
    // `validate_api_key` takes its endpoint from the settings, so only the rows about keys can be
    // run through it.
    if (c.endpoint.empty()) {
      auto validated = installer::validate_api_key(settings, c.key);
      ASSERT_FALSE(validated);
      EXPECT_EQ(validated.error().message, "无法连接到 API 服务器");
    }
    auto tested = installer::test_connection(settings, c.endpoint.empty() ? relay.base() + "/v1" : c.endpoint, c.key);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().message, "无法连接到 API 端点");
    EXPECT_EQ(relay.hit_count(), 0u) << "nothing may reach the server";
  }
}

TEST_F(RelayChecks, TrailingSlashesAreRemovedOnlyThem) {
  TestServer relay;
  relay.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  struct Case {
    std::string suffix;
    std::string target;
  };
  // Only slashes at the very end go. "/v1///" becomes "/v1", while "/v1/ /" loses its last slash
  // and keeps the blank: "/v1/ " plus "/models" is sent as "/v1/%20/models".
  const Case cases[] = {{"/v1///", "/v1/models"}, {"/v1", "/v1/models"}, {"/v1/ /", "/v1/%20/models"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    auto tested = installer::test_connection(settings_for(relay.base()), relay.base() + c.suffix, "k");
    ASSERT_TRUE(tested) << tested.error().message;
    EXPECT_TRUE(*tested);
    EXPECT_EQ(relay.hits().back().target, c.target);
  }
}

}  // namespace

namespace {

using namespace testing_support;

// Fixture for tests on the client itself, below the two checks. Inside it the plain name means
// this class, so the client has to be written as `installer::HttpClient`.
class HttpClient : public EngineEnvironment {};

TEST_F(HttpClient, FollowsAtMostTenRedirects) {
  TestServer s;
  // /hop/N redirects to /hop/N-1; /hop/0 answers 204.
  s.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // Odd hops answer 301 and even ones 308, so both kinds are followed: /hop/3 gives 301, /hop/2
    // gives 308, /hop/1 gives 301 and /hop/0 ends with 204.
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.status = 204;
      return;
    }
    res.set_redirect("/hop/" + std::to_string(n - 1), n % 2 ? 301 : 308);
  });
  auto client = installer::HttpClient::create({});
  ASSERT_TRUE(client);
  struct Case {
    int redirects;
    bool ok;
  };
  // Both sides of the limit: the tenth redirect is still followed, the eleventh makes the call
  // fail.
  for (const Case c : {Case{0, true}, Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.redirects);
    auto r = client->get_status({s.base() + "/hop/" + std::to_string(c.redirects), {}, std::nullopt});
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->status, 204);
      // The result carries the address of the last hop, not the one that was asked for.
      EXPECT_EQ(r->url, s.base() + "/hop/0");
    } else {
      EXPECT_EQ(r.error().stage, installer::FailureStage::send);
    }
  }
}

// Guards the values that the other tests replace, such as the relay timeout. The chrono
// comparisons convert units, so a setting may be kept in milliseconds and still equal 15 s.
TEST(BuildSettings, EngineSettingsComeFromTheBuild) {
  const auto s = installer::Settings::from_build();
  EXPECT_EQ(s.api_endpoint, build_settings::DEFAULT_API_ENDPOINT);
  EXPECT_EQ(s.provider_homepage, build_settings::PROVIDER_HOMEPAGE);
  EXPECT_EQ(s.ccswitch_repo, build_settings::CCSWITCH_REPO);
  EXPECT_EQ(s.github_api_base, build_settings::GITHUB_API_BASE);
  EXPECT_EQ(s.github_web_base, build_settings::GITHUB_WEB_BASE);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.mirrors[i], build_settings::GITHUB_MIRRORS[i]);
  EXPECT_EQ(s.fallback_sha256, build_settings::CCSWITCH_FALLBACK_SHA256);
  EXPECT_EQ(s.store_web_host, build_settings::STORE_WEB_HOST);
  EXPECT_EQ(s.relay_timeout, 15s);
  EXPECT_EQ(s.connect_timeout, 15s);
  EXPECT_EQ(s.request_timeout, 600s);
  EXPECT_EQ(s.lookup_timeout, 20s);
  EXPECT_EQ(s.first_link_pause, 1s);
  EXPECT_EQ(s.second_link_pause, 2s);
}

}  // namespace
