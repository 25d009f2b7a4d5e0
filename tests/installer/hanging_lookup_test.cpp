// Name lookups that hang, as when DNS is black-holed. This program's own getaddrinfo stands in for
// the system's: a name under ".hang.test" is held until the test lets it go (or 20 s pass), every
// other name is looked up as usual. A request gives up within its connection limit without waiting
// for its lookup, and a download race that has ended leaves no request behind waiting for one.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "installer/source_race.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

std::mutex lookups_mutex;
std::condition_variable lookups_changed;
bool lookups_released = false;
int lookups_held = 0;

int held_now() {
  std::lock_guard lock(lookups_mutex);
  return lookups_held;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto system_lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || !std::string_view(node).ends_with(".hang.test"))
    return system_lookup(node, service, hints, res);
  std::unique_lock lock(lookups_mutex);
  ++lookups_held;
  lookups_changed.notify_all();
  lookups_changed.wait_for(lock, 20s, [] { return lookups_released; });
  --lookups_held;
  lookups_changed.notify_all();
  return EAI_AGAIN;
}

namespace {

class HangingLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(lookups_mutex);
    lookups_released = false;
  }
  // Every held lookup is let go and has returned before the program goes on: none outlives the test.
  void TearDown() override {
    std::unique_lock lock(lookups_mutex);
    lookups_released = true;
    lookups_changed.notify_all();
    lookups_changed.wait(lock, [] { return lookups_held == 0; });
  }
};

TEST_F(HangingLookup, ARequestGivesUpWithinItsConnectionLimit) {
  auto client = installer::HttpClient::create({1s, 30s});
  ASSERT_TRUE(client);
  const auto sent = client->get_status({"http://mirror.hang.test:9/package", {}, std::nullopt});
  EXPECT_FALSE(sent);
  EXPECT_EQ(held_now(), 1) << "the request waited for its lookup to come back";
}

TEST_F(HangingLookup, AnEndedRaceLeavesNoRequestWaitingForALookup) {
  TestServer good;
  const std::string package(256 << 10, 'p');
  good.server().Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });
  auto client = installer::HttpClient::create({15s, 30s});
  ASSERT_TRUE(client);
  Channel channel([](const ProgressUpdate&) {});
  const fs::path dir = fs::path(::testing::TempDir()) / "hanging-lookup";
  fs::create_directories(dir);
  installer::SourceRace race(*client, dir / "package", channel, Step::ccswitch, std::nullopt, std::nullopt,
                             {.patience = 1s,
                              .measure = 300ms,
                              .probe_bytes = 64 << 10,
                              .faster = 2,
                              .connections = 4,
                              .smallest_part = 64 << 10});
  auto fetched = race.fetch({"http://mirror.hang.test:9/package", good.base() + "/package"}, sha256_hex(package));
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(held_now(), 1) << "the race waited for the first source's lookup to come back";
  fs::remove_all(dir);
}

}  // namespace
