#pragma once
// The toolkit-free half of the command bridge: which page calls are allowed, which command a name
// means, and how its arguments are decoded. The window shell runs what this decides.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace host {

using Json = nlohmann::ordered_json;
// What a command body answers: the JSON value for the page, or the error whose outermost message
// rejects the page's promise.
using Answer = Result<Json>;
using Body = std::function<Answer()>;

// Opens the native sender bound to a callback that the calling page registered.
using ChannelOpener = std::function<std::shared_ptr<Channel>(std::uint32_t callback)>;

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// "__CHANNEL__:{n}" -> n, for a decimal n that fits a callback number.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

// One call's argument object, read in the order the command asks for its members. Each reader
// answers the value or the complete rejection text for the page.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& object, ChannelOpener opener = {});

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  std::expected<std::uint32_t, std::string> count(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<std::shared_ptr<Channel>, std::string> channel(std::string_view key) const;
  // Absent or null is no value; anything else must be a string.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;

 private:
  template <class T>
  std::expected<T, std::string> read(std::string_view key) const;
  const nlohmann::json* member(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  const nlohmann::json& object_;
  ChannelOpener opener_;
};

// Turns a decoded argument object into the body to run, or the rejection text.
using Prepare = std::function<std::expected<Body, std::string>(const Arguments&)>;

struct ShellOperation;

// A request for one of the shell's own operations (window:close, app:version, ...), which runs on
// the main thread.
struct ShellCall {
  const ShellOperation* operation = nullptr;
  std::string name;
  nlohmann::json args;
};

using Route = std::variant<Body, ShellCall>;

// Shell operations carry a namespace ("window:close"); commands are plain names.
bool is_shell_operation(std::string_view name);

class CommandRouter {
 public:
  void add(std::string name, Prepare prepare);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Decides what one call of the page runs. The error is the exact text the page's promise
  // rejects with; in that case nothing has run.
  std::expected<Route, std::string> route(std::string_view name, const nlohmann::json& args,
                                          const ChannelOpener& opener) const;

 private:
  std::map<std::string, Prepare, std::less<>> commands_;
};

}  // namespace host

namespace host {

// Runs a body and reduces its outcome to what the page receives: the answer, or the outermost
// error message alone. Exceptions stop here and become their description.
std::expected<Json, std::string> run_body(const Body& body) noexcept;

}  // namespace host
