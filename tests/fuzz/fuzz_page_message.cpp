// Any text the page can post: the decoder never throws, and what it accepts is well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "host/core/page_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = host::decode_page_message(text);
  if (!message) return 0;
  if (const auto* drag = std::get_if<host::DragMessage>(&*message)) {
    // The decision over any decoded chain is total.
    (void)host::drag_action(drag->button, drag->clicks, drag->chain);
  } else if (const auto* call = std::get_if<host::InvokeMessage>(&*message)) {
    // The accepted arguments can be written back: no depth or encoding surprise further on.
    (void)call->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
