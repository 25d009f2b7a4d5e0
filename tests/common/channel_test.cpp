/*
 * Checks the progress channel and the JSON text of the records it carries. The channel tests build
 * a Channel around a lambda receiver, call send and look at what the lambda stored straight
 * afterwards, with no loop or thread in between. The record tests call to_json and compare the
 * dumped text literally, so key order, null for absent values and number format are all part of
 * what is fixed here.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

TEST(Channel, HandsEachRecordOverAsItIsSent) {
  std::vector<ProgressUpdate> seen;
  Channel channel([&](const ProgressUpdate& update) { seen.push_back(update); });
  channel.send({Step::ccswitch, StepStatus::running, 0, "开始安装 CC-switch..."});
  channel.send({Step::ccswitch, StepStatus::running, 45, std::nullopt});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].log, "开始安装 CC-switch...");
  EXPECT_EQ(seen[1].progress, 45);
  EXPECT_FALSE(seen[1].log.has_value());
}

// The receiver counts a call before it throws, so only the first record is lost. The exception
// must not leave send: if it did, the second send would not be reached and seen would lack the
// 100.
TEST(Channel, ARecordTheReceiverCannotTakeIsDroppedAndTheSenderGoesOn) {
  std::vector<std::uint8_t> seen;
  int calls = 0;
  Channel channel([&](const ProgressUpdate& update) {
    if (++calls == 1) throw std::runtime_error("page gone");
    seen.push_back(update.progress);
  });
  channel.send({Step::config, StepStatus::running, 10, std::nullopt});
  channel.send({Step::config, StepStatus::completed, 100, std::nullopt});
  EXPECT_EQ(seen, std::vector<std::uint8_t>{100});
}

TEST(Records, OptionalTextsAreWrittenAsNull) {
  EXPECT_EQ(to_json(ApiValidationResult{false, "", std::nullopt, "API Key 无效（HTTP 401）"}).dump(),
            R"({"valid":false,"endpoint":"","username":null,"message":"API Key 无效（HTTP 401）"})");
}

TEST(Records, DownloadFiguresAreWrittenWhenARecordCarriesThem) {
  struct Case {
    const char* name;
    std::optional<DownloadFigures> download;
    const char* json;
  };
  // Each json text is the tail of the whole record, so it ends with the record's own closing
  // brace. With figures present there are two braces, the first closing download. A speed of 0 is
  // expected as 0.0 because it is written as a floating-point number, unlike the byte counts.
  const Case cases[] = {
      {"none", std::nullopt, R"("download":null})"},
      {"length known", DownloadFigures{13002342, 100663296, 5452595.2},
       R"("download":{"receivedBytes":13002342,"totalBytes":100663296,"bytesPerSecond":5452595.2}})"},
      {"length not declared", DownloadFigures{0, std::nullopt, 0},
       R"("download":{"receivedBytes":0,"totalBytes":null,"bytesPerSecond":0.0}})"},
  };
  for (const auto& c : cases) {
    const std::string written =
        to_json(ProgressUpdate{Step::ccswitch, StepStatus::running, 12, std::nullopt, c.download}).dump();
    EXPECT_EQ(written, std::string(R"({"taskId":"ccswitch","status":"running","progress":12,"log":null,)") + c.json)
        << c.name;
  }
}

TEST(Records, StepsAndStatusesAreWrittenWithTheirWireTexts) {
  struct Case {
    Step step;
    StepStatus status;
    const char* json;
  };
  const Case cases[] = {
      {Step::codex, StepStatus::error, R"({"taskId":"codex","status":"error","progress":7,"log":"x","download":null})"},
      {Step::ccswitch, StepStatus::running,
       R"({"taskId":"ccswitch","status":"running","progress":7,"log":"x","download":null})"},
      {Step::config, StepStatus::completed,
       R"({"taskId":"config","status":"completed","progress":7,"log":"x","download":null})"},
      {Step::cleanup, StepStatus::running,
       R"({"taskId":"cleanup","status":"running","progress":7,"log":"x","download":null})"},
  };
  // The initialiser stops after the log, so download keeps its default and must come out as null.
  for (const auto& c : cases) EXPECT_EQ(to_json(ProgressUpdate{c.step, c.status, 7, "x"}).dump(), c.json);
}

}  // namespace
