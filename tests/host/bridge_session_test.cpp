// The bridge session with a fake window backend: scripts are recorded instead of run, the main loop,
// the frame timer and the workers run only when a test says so, and the page finishes a delivery
// only when a test says so.
#include "host/core/bridge_session.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "fake_window.hpp"
#include "host/core/commands.hpp"

namespace host {
namespace {

using namespace std::chrono_literals;
using Job = std::function<void()>;

// Each job leaves the queue before it runs, so a job may add to the same queue or drain it again.
// Jobs added meanwhile run in the same drain, in order.
void run_all(std::deque<Job>& jobs) {
  while (!jobs.empty()) {
    Job job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
}

// Every queue stands for one thing the session waits for, and a test decides when each advances.
// Scripts are recorded at the moment of evaluation, so their order across deliveries and answers
// can be compared directly.
struct FakePort final : BridgePort {
  std::vector<std::string> scripts;  // every evaluation, in order
  std::deque<Job> in_page;           // evaluations the page has not finished
  std::deque<Job> main;
  std::deque<Job> timers;
  std::vector<std::chrono::milliseconds> delays;

  void evaluate(const std::string& script, Job done) override {
    scripts.push_back(script);
    // Only evaluations that asked for a completion callback can keep the page busy.
    if (done) in_page.push_back(std::move(done));
  }
  void post(Job job) override { main.push_back(std::move(job)); }
  void post_after(std::chrono::milliseconds delay, Job job) override {
    delays.push_back(delay);
    timers.push_back(std::move(job));
  }

  void run_main() { run_all(main); }
  void page_finishes() { run_all(in_page); }
  void frame_passes() { run_all(timers); }
  // What the page saw since the last call.
  std::vector<std::string> take() { return std::exchange(scripts, {}); }
};

// The value is inserted as JSON text, so a string has to arrive with its quotes.
std::string settled(std::uint64_t call, bool ok, const std::string& value) {
  return "window.__INSTALLER_HOST__.settle(" + std::to_string(call) + "," + (ok ? "true" : "false") + "," + value +
         ");";
}

std::string delivered(std::uint32_t callback, const std::vector<std::string>& envelopes) {
  std::string list;
  for (const auto& envelope : envelopes) list += (list.empty() ? "" : ",") + envelope;
  return "window.__INSTALLER_HOST__.runEach(" + std::to_string(callback) + ",[" + list + "]);";
}

// The envelope expected for a record made by the send helper below: step config, running, no log.
// The two have to change together.
std::string record(std::uint64_t index, std::uint8_t progress) {
  return R"({"message":{"taskId":"config","status":"running","progress":)" + std::to_string(progress) +
         R"(,"log":null,"download":null},"index":)" + std::to_string(index) + "}";
}

// Records are numbered from 0, so the marker's index equals the number of records before it: after
// 0 and 1 comes an end marker with 2.
std::string end_marker(std::uint64_t count) { return R"({"end":true,"index":)" + std::to_string(count) + "}"; }

// A session over the product's commands, the automation stream and "stream", whose body runs
// `sends` on its channel and then answers true, or throws when `throws` is set.
struct SessionFixture {
  FakePort port;
  FakeWindow window;
  std::deque<Job> workers;
  std::function<void(Channel&)> sends = [](Channel&) {};
  bool throws = false;
  std::shared_ptr<Channel> kept;  // the stream's sender, kept past the end of its command
  // Declared last, since its initialiser needs the members above, and so destroyed first, while
  // the port, window and worker queue still exist.
  BridgeSession session{router(), port, window, [this](Job job) { workers.push_back(std::move(job)); }};

  CommandRouter router() {
    CommandRouter commands;
    add_installer_commands(commands, installer::Settings::from_build());
    add_automation_commands(commands);
    commands.add("stream", [this](const Arguments& args) -> std::expected<Body, std::string> {
      auto channel = TRY(args.channel("onProgress"));
      kept = channel;
      return Body([this, channel = std::move(channel)]() -> Answer {
        sends(*channel);
        if (throws) throw std::runtime_error("boom");
        return Json(true);
      });
    });
    return commands;
  }

  // The page names its callback as text, such as "__CHANNEL__:7" for callback 7.
  void stream(std::uint64_t call, std::uint32_t callback) {
    session.invoke(call, "stream", {{"onProgress", "__CHANNEL__:" + std::to_string(callback)}});
  }
  void run_workers() { run_all(workers); }
};

void send(Channel& channel, std::uint8_t progress) {
  channel.send({Step::config, StepStatus::running, progress, std::nullopt});
}

// The main loop does not run during the body, so all records and the end marker share one
// delivery. With count 0 the delivery is still made and holds just the marker with index 0.
TEST(BridgeSession, RecordsGoOutNumberedAndTheEndMarkerPrecedesTheAnswer) {
  for (std::uint32_t count : {3u, 0u}) {
    SCOPED_TRACE(count);
    SessionFixture f;
    f.session.invoke(1, "automation_progress_stream", {{"count", count}, {"onProgress", "__CHANNEL__:12"}});
    EXPECT_TRUE(f.port.take().empty()) << "nothing reaches the page before the body runs";
    f.run_workers();
    f.port.run_main();
    std::vector<std::string> envelopes;
    if (count == 3) {
      envelopes = {
          R"({"message":{"taskId":"ccswitch","status":"running","progress":33,"log":"record 0","download":null},"index":0})",
          R"({"message":{"taskId":"ccswitch","status":"running","progress":66,"log":null,"download":null},"index":1})",
          R"({"message":{"taskId":"ccswitch","status":"completed","progress":100,"log":"record 2","download":null},"index":2})"};
    }
    envelopes.push_back(end_marker(count));
    EXPECT_EQ(f.port.take(), (std::vector<std::string>{delivered(12, envelopes), settled(1, true, "true")}));
  }
}

// The first record goes out alone because the main loop runs inside the body. The second is still
// waiting when the command ends, and leaves together with the end marker although no frame has
// passed.
TEST(BridgeSession, RecordsBeforeTheAnswerReachThePageFirstAndNothingFollowsTheEndMarker) {
  SessionFixture f;
  f.sends = [&](Channel& channel) {
    send(channel, 10);
    f.port.run_main();  // the main loop delivers while the body goes on
    f.port.page_finishes();
    send(channel, 20);
  };
  f.stream(4, 7);
  f.run_workers();
  f.port.run_main();
  EXPECT_EQ(f.port.take(),
            (std::vector<std::string>{delivered(7, {record(0, 10)}), delivered(7, {record(1, 20), end_marker(2)}),
                                      settled(4, true, "true")}));
  // A sender kept past its command's end has nowhere to send.
  send(*f.kept, 30);
  // Every queue is drained here, so a late record that was merely held back would show up.
  f.port.page_finishes();
  f.port.frame_passes();
  f.port.run_main();
  EXPECT_TRUE(f.port.take().empty());
}

// Unlike the test above, the page does not finish the first delivery. The last record and the
// marker go out all the same, since the answer must not overtake them.
TEST(BridgeSession, TheEndMarkerDoesNotWaitForTheDeliveryInThePage) {
  SessionFixture f;
  f.sends = [&](Channel& channel) {
    send(channel, 10);
    f.port.run_main();  // the page is still running this delivery when the command ends
    send(channel, 20);
  };
  f.stream(1, 3);
  f.run_workers();
  f.port.run_main();
  EXPECT_EQ(f.port.take(),
            (std::vector<std::string>{delivered(3, {record(0, 10)}), delivered(3, {record(1, 20), end_marker(2)}),
                                      settled(1, true, "true")}));
}

// Follows the pacing through one command. Record 1 goes at once; 2 and 3 wait for the busy page;
// its finishing starts the frame timer; 4 joins them before the frame passes. The timer then sends
// all three in one delivery, with indexes 1 to 3.
TEST(BridgeSession, RecordsThatPileUpWhileThePageIsBusyWaitAFrameAndGoTogether) {
  SessionFixture f;
  f.sends = [&](Channel& channel) {
    send(channel, 1);
    f.port.run_main();
    EXPECT_EQ(f.port.take(), std::vector<std::string>{delivered(5, {record(0, 1)})});
    send(channel, 2);
    send(channel, 3);
    f.port.run_main();
    EXPECT_TRUE(f.port.take().empty()) << "sent while the page was busy";
    f.port.page_finishes();
    // One delay in the list means that two waiting records asked for a single timer.
    EXPECT_EQ(f.port.delays, std::vector<std::chrono::milliseconds>{RecordBatch::PACE});
    EXPECT_EQ(RecordBatch::PACE, 16ms);
    send(channel, 4);
    f.port.run_main();
    EXPECT_TRUE(f.port.take().empty()) << "sent before the frame passed";
    f.port.frame_passes();
    // The delivery is made by the timer job itself; the main queue is not run in between.
    EXPECT_EQ(f.port.take(), std::vector<std::string>{delivered(5, {record(1, 2), record(2, 3), record(3, 4)})});
  };
  f.stream(2, 5);
  f.run_workers();
  // The page has not finished the batch of three, and still the end marker goes out, with index 4
  // for four records.
  f.port.run_main();
  EXPECT_EQ(f.port.take(), (std::vector<std::string>{delivered(5, {end_marker(4)}), settled(2, true, "true")}));
}

// Only the record delivered before the replacement may appear. Later records, the end marker and
// the answer belong to a page that is gone, even though the body runs to its end and every queue
// is drained.
TEST(BridgeSession, AnswersAndRecordsForAReplacedPageAreDropped) {
  SessionFixture f;
  f.sends = [&](Channel& channel) {
    send(channel, 10);
    f.port.run_main();
    f.session.page_replaced();  // mid-call, with a delivery still in the old page
    send(channel, 20);
    f.port.run_main();
    f.port.page_finishes();
    f.port.frame_passes();
    send(channel, 30);
  };
  f.stream(1, 3);
  f.run_workers();
  f.port.run_main();
  f.port.page_finishes();
  f.port.frame_passes();
  f.port.run_main();
  EXPECT_EQ(f.port.take(), std::vector<std::string>{delivered(3, {record(0, 10)})});

  // The new page numbers its calls from 1 again: only its own call settles its promise.
  f.sends = [](Channel&) {};
  f.stream(1, 3);
  f.session.page_replaced();
  f.stream(1, 3);
  // Both bodies run here, and both use call 1 and callback 3. The single marker and answer below
  // show that the call made before the replacement is told apart by something other than its
  // numbers.
  f.run_workers();
  f.port.run_main();
  EXPECT_EQ(f.port.take(), (std::vector<std::string>{delivered(3, {end_marker(0)}), settled(1, true, "true")}));
}

// The cases cover an unknown command, an operation that is not permitted, a missing argument and a
// window label that does not exist. Scripts are taken without running any queue, so the rejection
// has to be evaluated inside invoke itself.
TEST(BridgeSession, RefusedCallsSettleAtOnceAndRunNothing) {
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string rejection;
  };
  const Case cases[] = {
      {"install_everything", nlohmann::json::object(), "Command install_everything not found"},
      {"window:set_size", {{"label", "main"}}, "Command window:set_size not allowed by ACL"},
      {"validate_api_key", nlohmann::json::object(),
       "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required key apiKey"},
      {"window:close", {{"label", "other"}}, "window not found: other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.session.invoke(9, c.name, c.args);
    EXPECT_EQ(f.port.take(), std::vector<std::string>{settled(9, false, nlohmann::json(c.rejection).dump())});
    EXPECT_TRUE(f.workers.empty());
    EXPECT_TRUE(f.window.done.empty());
  }
}

// onProgress is decoded before failWith is found to be a number, so a channel already exists when
// the call is refused. It still has to tell the page that it ended, or the page's callback would
// go on waiting.
TEST(BridgeSession, AChannelDecodedBeforeALaterArgumentFailedEndsAfterTheRejection) {
  SessionFixture f;
  f.session.invoke(3, "automation_progress_stream", {{"count", 1}, {"onProgress", "__CHANNEL__:6"}, {"failWith", 5}});
  // Taken before the main loop runs, which separates the immediate rejection from the end marker
  // that is posted to the loop.
  const auto rejection = f.port.take();
  EXPECT_TRUE(f.workers.empty());
  f.port.run_main();
  EXPECT_EQ(rejection, std::vector<std::string>{settled(3, false,
                                                        nlohmann::json("invalid args `failWith` for command "
                                                                       "`automation_progress_stream`: "
                                                                       "[json.exception.type_error.302] type must be "
                                                                       "string, but is number")
                                                            .dump())});
  EXPECT_EQ(f.port.take(), std::vector<std::string>{delivered(6, {end_marker(0)})});
}

// No queue is run before the checks, and the worker and main queues stay empty, so both answers
// came from inside invoke. An operation without a result settles with null.
TEST(BridgeSession, ShellOperationsRunOnTheMainThreadAndSettleAtOnce) {
  SessionFixture f;
  f.session.invoke(5, "window:minimize", {{"label", "main"}});
  f.session.invoke(6, "window:inner_size", {{"label", "main"}});
  EXPECT_EQ(f.window.done, std::vector<std::string>{"minimize"});
  EXPECT_EQ(f.port.take(),
            (std::vector<std::string>{settled(5, true, "null"), settled(6, true, R"({"width":800,"height":600})")}));
  EXPECT_TRUE(f.workers.empty());
  EXPECT_TRUE(f.port.main.empty());
}

// Covers both ways to fail: a body that returns an error and one that throws, whose what() text
// becomes the rejection. In either case the records sent so far and the end marker come before it.
TEST(BridgeSession, AFailingOrThrowingBodyStillEndsItsChannelBeforeItsRejection) {
  SessionFixture f;
  f.session.invoke(1, "automation_progress_stream",
                   {{"count", 1}, {"onProgress", "__CHANNEL__:2"}, {"failWith", "安装失败"}});
  f.run_workers();
  f.port.run_main();
  EXPECT_EQ(
      f.port.take(),
      (std::vector<std::string>{
          delivered(
              2,
              {R"({"message":{"taskId":"ccswitch","status":"completed","progress":100,"log":"record 0","download":null},"index":0})",
               end_marker(1)}),
          settled(1, false, R"("安装失败")")}));

  // The same session is used again; the new channel starts numbering at 0.
  f.throws = true;
  f.sends = [](Channel& channel) { send(channel, 50); };
  f.stream(2, 8);
  f.run_workers();
  f.port.run_main();
  EXPECT_EQ(f.port.take(),
            (std::vector<std::string>{delivered(8, {record(0, 50), end_marker(1)}), settled(2, false, R"("boom")")}));
}

// The second delivery throws, so index 1 is not used up and goes to the cleanup record instead.
// The marker then carries 2, the number of records delivered, not the 3 sent. The second close and
// the send after it add nothing.
TEST(PageChannel, NumbersFromZeroEndsOnceAndAFailedDeliveryLeavesNoGap) {
  std::vector<std::pair<std::string, RecordBatch::Kind>> out;
  int calls = 0;
  PageChannel channel([&](std::string envelope, RecordBatch::Kind kind) {
    if (++calls == 2) throw std::runtime_error("page gone");
    out.emplace_back(std::move(envelope), kind);
  });
  send(channel.sender(), 1);
  send(channel.sender(), 2);
  channel.sender().send({Step::cleanup, StepStatus::completed, 100, "临时文件清理完成"});
  channel.close();
  channel.close();
  send(channel.sender(), 4);
  using Kind = RecordBatch::Kind;
  EXPECT_EQ(
      out,
      (std::vector<std::pair<std::string, Kind>>{
          {record(0, 1), Kind::Record},
          {R"({"message":{"taskId":"cleanup","status":"completed","progress":100,"log":"临时文件清理完成","download":null},"index":1})",
           Kind::Record},
          {end_marker(2), Kind::EndMarker}}));
}

}  // namespace
}  // namespace host
