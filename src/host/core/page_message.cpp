/*
 * Turns the JSON text posted by the page into a typed call, drag or link message, or into nothing
 * when its shape is wrong. decode_page_message checks the nesting, parses without exceptions and
 * picks a decoder by "kind". A text that the parser refuses gets a second attempt, which repairs
 * lone surrogate escapes and, for calls only, marks the arguments that held them with
 * undecodable_argument. No state is kept between messages.
 */
#include "host/core/page_message.hpp"

#include <limits>
#include <map>
#include <utility>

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
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it are still not counted.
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
      // With a limit of 2, "[[" passes and the third bracket of "[[[" stops the scan.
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

// Unlike optional_text, a null here makes the message invalid; only an absent member keeps the
// default in `out`.
bool optional_flag(const json& object, const char* key, bool& out) {
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

// Accepts integers that fit an int. A number written as 1.0 is parsed as floating point and
// refused.
std::optional<int> small_integer(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are compared in their own type, since one above the int64 range would wrap if
  // read as signed and could pass the check.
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
  // The unsigned test refuses ids such as -1 and 1.5.
  if (id == nullptr || !id->is_number_unsigned() || cmd == nullptr || !cmd->is_string()) return std::nullopt;
  const json* args = member(message, "args");
  // Absent arguments become an empty object; present ones are passed on whatever their JSON type.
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
    // One bad element drops the whole message, so a drag is never decided from a chain with a gap
    // in it.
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

// Lone UTF-16 surrogate escapes in the string literals of a JSON text.
struct LoneSurrogates {
  std::string repaired;  // the text with each lone surrogate escape turned into \ufffd
  // String literals (numbered from 0 in text order) that held one: the decoder's description of the
  // first.
  std::map<std::size_t, std::string_view> literals;
};

constexpr std::string_view LONE_HIGH = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr std::string_view LONE_LOW = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";

std::optional<unsigned> code_unit(std::string_view hex) {
  unsigned value = 0;
  for (char c : hex) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    // Each digit shifts the value by four bits: "00e9" gives 14 * 16 + 9 = 233.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Scans the raw text once, remembering a high surrogate until the next thing in the string shows
// whether it is paired. Answers nothing when no lone surrogate was found, so the caller does not
// parse again in vain.
std::optional<LoneSurrogates> find_lone_surrogates(std::string_view text) {
  LoneSurrogates found{std::string(text), {}};
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t literal = 0;
  bool in_string = false;
  std::size_t pending_high = NONE;  // where an unpaired high surrogate's escape starts
  const auto lone = [&](std::size_t at, std::string_view reason) {
    // The escape and its replacement are both six characters long, so offsets into `text` stay
    // valid in `repaired`.
    found.repaired.replace(at, 6, "\\ufffd");
    // try_emplace keeps the first reason recorded for a literal.
    found.literals.try_emplace(literal, reason);
  };
  const auto settle_high = [&] {
    // Clears the pending position as it reports it, so one escape is not reported twice.
    if (pending_high != NONE) lone(std::exchange(pending_high, NONE), LONE_HIGH);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      settle_high();
      in_string = false;
      ++literal;
    } else if (c != '\\') {
      settle_high();
    } else if (i + 5 < text.size() && text[i + 1] == 'u' && code_unit(text.substr(i + 2, 4))) {
      const unsigned unit = *code_unit(text.substr(i + 2, 4));
      if (unit >= 0xdc00 && unit <= 0xdfff && pending_high != NONE) {
        pending_high = NONE;
      } else {
        settle_high();
        if (unit >= 0xd800 && unit <= 0xdbff) pending_high = i;
        if (unit >= 0xdc00 && unit <= 0xdfff) lone(i, LONE_LOW);
      }
      // Together with the loop's own increment this passes the six characters of the escape.
      i += 5;
    } else {
      settle_high();
      // Skips the escaped character, so `\"` does not close the literal and `\\` does not start
      // another escape.
      ++i;
    }
  }
  if (found.literals.empty()) return std::nullopt;
  return found;
}

// A call whose text the decoder refused for lone surrogates alone. Its arguments that hold one are
// replaced by undecodable_argument(); the command name keeps U+FFFD in their place, so it names no
// command. Any other kind of message with a lone surrogate stays refused.
std::optional<PageMessage> decode_invoke_with_lone_surrogates(std::string_view text) {
  const auto lone = find_lone_surrogates(text);
  if (!lone) return std::nullopt;
  struct Level {
    bool object;
    std::string key;  // the member being read
  };
  // The open objects and arrays, outermost first: levels[0] is the message, and levels[1] is the
  // argument object while `args` is being read.
  std::vector<Level> levels;
  // Has to count as find_lone_surrogates does, so it advances for member names as well as string
  // values, in text order.
  std::size_t literal = 0;
  std::optional<std::string_view> whole_args;                    // `args` itself is a string with one
  std::map<std::string, std::string_view, std::less<>> members;  // argument name -> description
  // A literal holding a lone surrogate: it spoils the argument it sits in.
  const auto spoil = [&](std::string_view reason, bool is_key) {
    if (levels.empty() || levels[0].key != "args") return;
    // A member name of the message or of the arguments is one that nothing asks for: ignored.
    if (is_key && levels.size() <= 2) return;
    if (levels.size() == 1 || !levels[1].object)
      whole_args = whole_args.value_or(reason);
    else
      members.try_emplace(levels[1].key, reason);
  };
  const json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        levels.push_back({event == json::parse_event_t::object_start, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case json::parse_event_t::key:
        if (auto it = lone->literals.find(literal++); it != lone->literals.end()) spoil(it->second, true);
        // Set after the lookup above, so a damaged name is judged before it becomes the current
        // member.
        if (!levels.empty()) levels.back().key = parsed.get<std::string>();
        break;
      case json::parse_event_t::value:
        if (!parsed.is_string()) break;
        if (auto it = lone->literals.find(literal++); it != lone->literals.end()) spoil(it->second, false);
        break;
    }
    return true;
  };
  // Any other syntax error is still in the repaired text, so this parse yields a discarded value
  // and the message is refused below.
  const json message = json::parse(lone->repaired, track, false);
  if (!message.is_object()) return std::nullopt;
  const json* kind = member(message, "kind");
  if (kind == nullptr || *kind != "invoke") return std::nullopt;
  auto decoded = decode_invoke(message);
  if (!decoded) return std::nullopt;
  auto& call = std::get<InvokeMessage>(*decoded);
  if (whole_args) call.args = undecodable_argument(*whole_args);
  for (const auto& [name, reason] : members) call.args[name] = undecodable_argument(reason);
  return decoded;
}

}  // namespace

// JSON text cannot produce a binary value, so the page cannot send one itself and
// undecodable_reason can tell the marker from real arguments.
json undecodable_argument(std::string_view reason) { return json::binary({reason.begin(), reason.end()}); }

std::optional<std::string> undecodable_reason(const json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

std::optional<DragElement> decode_drag_element(const json& item) noexcept {
  try {
    if (!item.is_object()) return std::nullopt;
    DragElement element;
    const json* tag = member(item, "tag");
    // A missing tag leaves the name empty, but a null or any other non-string refuses the element.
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
    // Comes before parsing so that a text nested too deeply is refused without building a value
    // from it.
    if (!nests_within(text, MAX_MESSAGE_DEPTH)) return std::nullopt;
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) return decode_invoke_with_lone_surrogates(text);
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
