#include "host/core/page_message.hpp"

#include <limits>

namespace host {
namespace {

using nlohmann::json;

// Deepest bracket nesting of a JSON text, counted outside strings; stops counting past the limit.
bool nests_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent or null is no text; a string is the text; anything else makes the message invalid.
bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool optional_flag(const json& object, const char* key, bool& out) {
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

std::optional<int> small_integer(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(n);
  }
  const auto n = value->get<std::int64_t>();
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(n);
}

std::optional<PageMessage> decode_invoke(const json& message) {
  const json* id = member(message, "id");
  const json* cmd = member(message, "cmd");
  if (id == nullptr || !id->is_number_unsigned() || cmd == nullptr || !cmd->is_string()) return std::nullopt;
  const json* args = member(message, "args");
  return InvokeMessage{id->get<std::uint64_t>(), cmd->get<std::string>(), args ? *args : json::object()};
}

std::optional<PageMessage> decode_drag(const json& message) {
  auto button = small_integer(member(message, "button"));
  auto clicks = small_integer(member(message, "clicks"));
  const json* chain = member(message, "chain");
  if (!button || !clicks || chain == nullptr || !chain->is_array()) return std::nullopt;
  DragMessage drag{*button, *clicks, {}};
  drag.chain.reserve(chain->size());
  for (const auto& item : *chain) {
    auto element = decode_drag_element(item);
    if (!element) return std::nullopt;
    drag.chain.push_back(std::move(*element));
  }
  return drag;
}

std::optional<PageMessage> decode_open(const json& message) {
  const json* url = member(message, "url");
  if (url == nullptr || !url->is_string()) return std::nullopt;
  return OpenMessage{url->get<std::string>()};
}

}  // namespace

std::optional<DragElement> decode_drag_element(const json& item) noexcept {
  try {
    if (!item.is_object()) return std::nullopt;
    DragElement element;
    const json* tag = member(item, "tag");
    if (tag != nullptr && !tag->is_string()) return std::nullopt;
    if (tag != nullptr) element.tag = tag->get<std::string>();
    if (!optional_text(item, "mark", element.mark) || !optional_flag(item, "href", element.has_href) ||
        !optional_flag(item, "editable", element.editable) || !optional_text(item, "tabIndex", element.tab_index) ||
        !optional_text(item, "role", element.role))
      return std::nullopt;
    return element;
  } catch (...) {
    return std::nullopt;  // only an allocation can fail here
  }
}

std::optional<PageMessage> decode_page_message(std::string_view text) noexcept {
  try {
    if (!nests_within(text, MAX_MESSAGE_DEPTH)) return std::nullopt;
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const json* kind = member(message, "kind");
    if (kind == nullptr || !kind->is_string()) return std::nullopt;
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "invoke") return decode_invoke(message);
    if (name == "drag") return decode_drag(message);
    if (name == "open") return decode_open(message);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;  // only an allocation can fail here
  }
}

}  // namespace host
