#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Envelopes = std::vector<nlohmann::ordered_json>;

TEST(Channel, NumbersRecordsFromZeroAndEndsOnceWithTheCount) {
  Envelopes seen;
  {
    Channel channel([&](const auto& e) { seen.push_back(e); });
    channel.send({Step::ccswitch, StepStatus::running, 0, "开始安装 CC-switch..."});
    channel.send({Step::ccswitch, StepStatus::running, 45, std::nullopt});
    channel.send({Step::ccswitch, StepStatus::completed, 100, "CC-switch 安装完成"});
  }
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i]["index"], i);
  EXPECT_EQ(seen[1].dump(),
            R"({"message":{"taskId":"ccswitch","status":"running","progress":45,"log":null},"index":1})");
  EXPECT_EQ(seen[3].dump(), R"({"end":true,"index":3})");
}

TEST(Channel, UnusedChannelSendsOnlyTheEndMarker) {
  Envelopes seen;
  {
    Channel channel([&](const auto& e) { seen.push_back(e); });
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].dump(), R"({"end":true,"index":0})");
}

TEST(Channel, AFailingDeliveryIsDroppedAndNumberingGoesOn) {
  Envelopes seen;
  int calls = 0;
  {
    Channel channel([&](const auto& e) {
      if (++calls == 1) throw std::runtime_error("page gone");
      seen.push_back(e);
    });
    channel.send({Step::config, StepStatus::running, 10, std::nullopt});
    channel.send({Step::config, StepStatus::completed, 100, std::nullopt});
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["index"], 1);
  EXPECT_EQ(seen[1].dump(), R"({"end":true,"index":2})");
}

TEST(Records, OptionalTextsAreWrittenAsNull) {
  EXPECT_EQ(to_json(ApiValidationResult{false, "", std::nullopt, "API Key 无效（HTTP 401）"}).dump(),
            R"({"valid":false,"endpoint":"","username":null,"message":"API Key 无效（HTTP 401）"})");
}

TEST(Records, StepsAndStatusesAreWrittenWithTheirWireTexts) {
  struct Case {
    Step step;
    StepStatus status;
    const char* json;
  };
  const Case cases[] = {
      {Step::codex, StepStatus::error, R"({"taskId":"codex","status":"error","progress":7,"log":"x"})"},
      {Step::ccswitch, StepStatus::running, R"({"taskId":"ccswitch","status":"running","progress":7,"log":"x"})"},
      {Step::config, StepStatus::completed, R"({"taskId":"config","status":"completed","progress":7,"log":"x"})"},
      {Step::cleanup, StepStatus::running, R"({"taskId":"cleanup","status":"running","progress":7,"log":"x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(ProgressUpdate{c.step, c.status, 7, "x"}).dump(), c.json);
}

}  // namespace
