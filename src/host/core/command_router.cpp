#include "host/core/command_router.hpp"

#include <algorithm>
#include <charconv>

#include "host/core/page_message.hpp"
#include "host/core/shell_operations.hpp"

namespace host {

// After the prefix, "7" gives 7, while "", "-1" and "4294967296" give nothing; the last passes the
// digit test, but from_chars reports it as out of range.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  if (!text.starts_with(CHANNEL_PREFIX)) return std::nullopt;
  const std::string_view digits = text.substr(CHANNEL_PREFIX.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Arguments::Arguments(std::string_view command, const nlohmann::json& object, ChannelOpener opener)
    : command_(command), object_(object), opener_(std::move(opener)) {}

// Arguments that are not an object count as having no members, so a required key is then reported
// as missing.
const nlohmann::json* Arguments::member(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string Arguments::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

template <class T>
std::expected<T, std::string> Arguments::read(std::string_view key) const {
  const nlohmann::json* value = member(key);
  if (value == nullptr)
    return std::unexpected(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  // Tested before get<T>(), so its reason takes precedence over the decoder's own message.
  if (auto reason = undecodable_reason(*value)) return std::unexpected(invalid(key, *reason));
  try {
    return value->get<T>();
  } catch (const nlohmann::json::exception& e) {
    // The decoder's own description of the mismatch.
    return std::unexpected(invalid(key, e.what()));
  }
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const { return read<std::string>(key); }
std::expected<bool, std::string> Arguments::flag(std::string_view key) const { return read<bool>(key); }
std::expected<double, std::string> Arguments::number(std::string_view key) const { return read<double>(key); }

std::expected<std::uint32_t, std::string> Arguments::count(std::string_view key) const {
  // nlohmann converts fractions and out-of-range integers silently, so those are checked first.
  const nlohmann::json* value = member(key);
  if (value != nullptr && value->is_number_float())
    return std::unexpected(invalid(key, "expected an unsigned integer, got a fraction"));
  // is_number_integer() holds for signed and unsigned values alike. -1 fails the first test and
  // 4294967296 the second, while 4294967295 passes. A missing key skips both checks and is
  // reported by read().
  if (value != nullptr && value->is_number_integer() &&
      (value->get<std::int64_t>() < 0 || value->get<std::uint64_t>() > UINT32_MAX))
    return std::unexpected(invalid(key, "number out of range for an unsigned 32-bit integer"));
  return read<std::uint32_t>(key);
}

std::expected<std::shared_ptr<Channel>, std::string> Arguments::channel(std::string_view key) const {
  const auto reference = TRY(read<std::string>(key));
  const auto callback = parse_channel_reference(reference);
  if (!callback)
    return std::unexpected(
        invalid(key, "expected a channel reference \"__CHANNEL__:{id}\", got \"" + reference + "\""));
  if (!opener_) return std::unexpected(invalid(key, "channels are not available here"));
  return opener_(*callback);
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_text(std::string_view key) const {
  const nlohmann::json* value = member(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(read<std::string>(key)));
}

// route() asks this first, so a command added under a name with a colon would never be found.
bool is_shell_operation(std::string_view name) { return name.find(':') != std::string_view::npos; }

// Adding a name again replaces the earlier command.
void CommandRouter::add(std::string name, Prepare prepare) { commands_[std::move(name)] = std::move(prepare); }

bool CommandRouter::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> CommandRouter::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, prepare] : commands_) names.push_back(name);
  return names;
}

std::expected<Route, std::string> CommandRouter::route(std::string_view name, const nlohmann::json& args,
                                                       const ChannelOpener& opener) const {
  if (is_shell_operation(name)) {
    const ShellOperation* operation = find_shell_operation(name);
    if (operation == nullptr) return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
    return ShellCall{operation, std::string(name), args};
  }
  auto it = commands_.find(name);
  if (it == commands_.end()) return std::unexpected("Command " + std::string(name) + " not found");
  const Arguments arguments(name, args, opener);
  return Route(TRY(it->second(arguments)));
}

}  // namespace host

namespace host {

// An exception leaving a noexcept function would end the program, hence the catch-all for types
// that carry no text. Of a wrapped error only the outermost message is passed on.
std::expected<Json, std::string> run_body(const Body& body) noexcept {
  try {
    Answer answer = body();
    if (!answer) return std::unexpected(std::move(answer.error().message));
    return std::move(*answer);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace host
