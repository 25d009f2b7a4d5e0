#include "host/core/commands.hpp"

namespace host {

void add_automation_commands(CommandRouter& router) {
  // Streams `count` progress records on `onProgress`, then answers true, or fails with `failWith`
  // when that member is a string. Even-numbered records carry a log line, odd ones carry none.
  router.add("automation_progress_stream", [](const Arguments& args) -> std::expected<Body, std::string> {
    const auto count = TRY(args.count("count"));
    auto on_progress = TRY(args.channel("onProgress"));
    auto fail_with = TRY(args.optional_text("failWith"));
    return Body([count, channel = std::move(on_progress), fail_with = std::move(fail_with)]() -> Answer {
      for (std::uint32_t i = 0; i < count; ++i) {
        ProgressUpdate update{Step::ccswitch, i + 1 == count ? StepStatus::completed : StepStatus::running,
                              static_cast<std::uint8_t>((i + 1) * 100 / count), std::nullopt};
        if (i % 2 == 0) update.log = "record " + std::to_string(i);
        channel->send(update);
      }
      if (fail_with) return std::unexpected(Error(*fail_with));
      return Json(true);
    });
  });
}

}  // namespace host
