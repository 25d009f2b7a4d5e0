#pragma once
// Decoding of the messages the injected page script posts to the host. Page text is outside input:
// a message of any shape, type or size decodes to one valid request or to nothing, and the decoder
// never throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/drag_region.hpp"

namespace host {

// {kind:"invoke", id, cmd, args}: a command call. A missing `args` is the empty object.
struct InvokeMessage {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args;
};

// {kind:"drag", button, clicks, chain}: a press on a drag handle.
struct DragMessage {
  int button = 0;
  int clicks = 0;
  std::vector<DragElement> chain;
};

// {kind:"open", url}: a _blank link for the desktop's default handler.
struct OpenMessage {
  std::string url;
};

using PageMessage = std::variant<InvokeMessage, DragMessage, OpenMessage>;

// Nesting deeper than this is refused before it is parsed: copying or printing a value recurses
// once per level.
inline constexpr int MAX_MESSAGE_DEPTH = 64;

// The request a message text stands for; nothing for a text that is not JSON, nests too deeply, has
// an unknown kind, or has any member of the wrong type or range.
std::optional<PageMessage> decode_page_message(std::string_view text) noexcept;

// A command argument that the page sent but that cannot be decoded (a string holding a lone UTF-16
// surrogate, which JSON.stringify writes as an escape and no UTF-8 text can hold) travels in the
// argument object as a binary value, which no JSON text can produce, holding the decoder's
// description; reading that argument rejects the call, so the page's promise still settles.
nlohmann::json undecodable_argument(std::string_view reason);
std::optional<std::string> undecodable_reason(const nlohmann::json& value);

// One element of a drag chain: `tag` a string, `href` and `editable` booleans or absent, `mark`,
// `tabIndex` and `role` strings, null or absent.
std::optional<DragElement> decode_drag_element(const nlohmann::json& item) noexcept;

}  // namespace host
