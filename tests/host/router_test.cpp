/*
 * Follows a page's call through the host: decoding the message, routing the command name, decoding
 * its arguments, and running the resulting body. CommandRouter::route answers with a Body for a
 * command, a ShellCall for a granted shell operation, or a rejection text, and these texts are
 * compared exactly because the page receives them. Routing opens channels but does not run the
 * body; the tests that need an answer call host::run_body themselves. RouterFixture supplies a
 * fresh router and records which channels were opened and what was sent on them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/core/command_router.hpp"
#include "host/core/commands.hpp"
#include "host/core/page_message.hpp"
#include "host/core/shell_operations.hpp"

namespace {

using host::Body;
using host::CommandRouter;
using host::ShellCall;

// A router with the product's commands and the automation stream; channels deliver into `sent`.
struct RouterFixture {
  CommandRouter router;
  // Updates from all channels land in this one list in the order they were sent.
  std::vector<ProgressUpdate> sent;
  // Callback ids in the order the router asked for them. An empty list after a rejection shows
  // that no channel was opened for it.
  std::vector<std::uint32_t> opened;
  // The opener and the channels it makes hold a pointer to this fixture, so the fixture must stay
  // where it was built and must outlive any route whose body may still send.
  host::ChannelOpener opener = [this](std::uint32_t callback) {
    opened.push_back(callback);
    return std::make_shared<Channel>([this](const ProgressUpdate& update) { sent.push_back(update); });
  };

  RouterFixture() {
    host::add_installer_commands(router, installer::Settings::from_build());
    host::add_automation_commands(router);
  }
  // Runs the lookup and the argument decoding only. A Body that comes back is dropped unless the
  // test runs it, which is how a full run_installation call can be checked without installing
  // anything.
  std::expected<host::Route, std::string> route(const std::string& name, const nlohmann::json& args) {
    return router.route(name, args, opener);
  }
};

// A call that is accepted as it stands, with a well-formed channel reference. The cases change one
// or two members of it through with() and without().
nlohmann::json full_run_args() {
  return {{"apiKey", "sk-test"},   {"apiEndpoint", "https://relay.test/v1"},
          {"installCodex", false}, {"installCcswitch", true},
          {"installPath", ""},     {"onProgress", "__CHANNEL__:7"}};
}

// Takes the arguments by value, so the caller's object is unchanged. The key is overwritten when
// present and added when not, which also serves the cases about extra members.
nlohmann::json with(nlohmann::json args, const std::string& key, nlohmann::json value) {
  args[key] = std::move(value);
  return args;
}

// Erasing a key that is not there does nothing, so a misspelt key would quietly leave the
// arguments complete.
nlohmann::json without(nlohmann::json args, const std::string& key) {
  args.erase(key);
  return args;
}

// One call and its expected outcome. The name also becomes part of the test's name, so it must be
// unique and made of characters GoogleTest allows there.
struct DecodeCase {
  std::string name;
  std::string command;
  nlohmann::json args;
  std::string rejection;  // empty: the call is accepted
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ArgumentDecoding : public ::testing::TestWithParam<DecodeCase> {};

// An accepted call must give a Body and not a ShellCall. The body is not run here.
TEST_P(ArgumentDecoding, RejectsWithTheExactTextOrAccepts) {
  RouterFixture fixture;
  const DecodeCase& c = GetParam();
  auto route = fixture.route(c.command, c.args);
  if (c.rejection.empty()) {
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(route.has_value()) << route.error();
    EXPECT_TRUE(std::holds_alternative<Body>(*route));
  } else {
    ASSERT_FALSE(route.has_value());
    EXPECT_EQ(route.error(), c.rejection);
  }
}

// The texts nlohmann::json gives when a value is read as the wrong type. They are passed on to the
// page as they are, so a change in the library's wording shows up here.
const std::string TYPE_STRING_GOT_NUMBER = "[json.exception.type_error.302] type must be string, but is number";
const std::string TYPE_BOOL_GOT_STRING = "[json.exception.type_error.302] type must be boolean, but is string";

// Arguments are read in a fixed order and the first bad one decides the text. With endpoint 5 and
// no apiKey, test_connection complains about endpoint; with no apiKey and installCodex "true",
// run_installation complains about apiKey. Keys are case-sensitive: installCCSwitch does not stand
// in for installCcswitch, and beside the right key it is ignored. An args value that is not an
// object behaves as one without the key. An unknown command is reported before its arguments
// matter. The lambda at the end supplies the test names.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentDecoding,
    ::testing::Values(
        DecodeCase{"SystemInfoEmptyObject", "get_system_info", nlohmann::json::object(), ""},
        DecodeCase{"SystemInfoIgnoresAnything", "get_system_info", {{"x", 1}}, ""},
        DecodeCase{"ValidateMissingKey", "validate_api_key", nlohmann::json::object(),
                   "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required "
                   "key apiKey"},
        DecodeCase{"ValidateKeyIsNumber",
                   "validate_api_key",
                   {{"apiKey", 5}},
                   "invalid args `apiKey` for command `validate_api_key`: " + TYPE_STRING_GOT_NUMBER},
        DecodeCase{"ValidateKeyIsNull",
                   "validate_api_key",
                   {{"apiKey", nullptr}},
                   "invalid args `apiKey` for command `validate_api_key`: [json.exception.type_error.302] type must "
                   "be string, but is null"},
        DecodeCase{"ValidateExtraMembersIgnored", "validate_api_key", {{"apiKey", "sk"}, {"endpoint", 1}}, ""},
        DecodeCase{"ValidateArgumentsNotAnObject", "validate_api_key", nlohmann::json::array({"sk"}),
                   "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required "
                   "key apiKey"},
        DecodeCase{"ConnectionEndpointNumberBeforeMissingKey",
                   "test_connection",
                   {{"endpoint", 5}},
                   "invalid args `endpoint` for command `test_connection`: " + TYPE_STRING_GOT_NUMBER},
        DecodeCase{"ConnectionMissingKey",
                   "test_connection",
                   {{"endpoint", "https://relay.test/v1"}},
                   "invalid args `apiKey` for command `test_connection`: command test_connection missing required "
                   "key apiKey"},
        DecodeCase{"ConnectionBoth", "test_connection", {{"apiKey", "sk"}, {"endpoint", "https://relay.test/v1"}}, ""},
        DecodeCase{"RunComplete", "run_installation", full_run_args(), ""},
        DecodeCase{"RunCodexAsString", "run_installation", with(full_run_args(), "installCodex", "true"),
                   "invalid args `installCodex` for command `run_installation`: " + TYPE_BOOL_GOT_STRING},
        DecodeCase{"RunOrderKeyBeforeCodex", "run_installation",
                   with(without(full_run_args(), "apiKey"), "installCodex", "true"),
                   "invalid args `apiKey` for command `run_installation`: command run_installation missing "
                   "required key apiKey"},
        DecodeCase{"RunCcswitchSpelling", "run_installation",
                   with(without(full_run_args(), "installCcswitch"), "installCCSwitch", true),
                   "invalid args `installCcswitch` for command `run_installation`: command run_installation "
                   "missing required key installCcswitch"},
        DecodeCase{"RunPathMissing", "run_installation", without(full_run_args(), "installPath"),
                   "invalid args `installPath` for command `run_installation`: command run_installation missing "
                   "required key installPath"},
        DecodeCase{"RunChannelMissing", "run_installation", without(full_run_args(), "onProgress"),
                   "invalid args `onProgress` for command `run_installation`: command run_installation missing "
                   "required key onProgress"},
        DecodeCase{"RunChannelNumber", "run_installation", with(full_run_args(), "onProgress", 7),
                   "invalid args `onProgress` for command `run_installation`: " + TYPE_STRING_GOT_NUMBER},
        DecodeCase{"RunChannelNotAReference", "run_installation", with(full_run_args(), "onProgress", "7"),
                   "invalid args `onProgress` for command `run_installation`: expected a channel reference "
                   "\"__CHANNEL__:{id}\", got \"7\""},
        DecodeCase{"RunExtraMembersIgnored", "run_installation", with(full_run_args(), "installCCSwitch", "x"), ""},
        DecodeCase{"UnknownCommand", "install_everything", {{"apiKey", "sk"}}, "Command install_everything not found"},
        DecodeCase{"UnknownCommandWithoutArgs", "get_system_infos", nullptr, "Command get_system_infos not found"}),
    [](const auto& param_info) { return param_info.param.name; });

// The text JSON.stringify gives for a call whose argument `key` is a string holding `inner` (JSON
// string content, escapes included) between an "a" and a "b".
std::string call_text(const std::string& command, nlohmann::json args, const std::string& key,
                      const std::string& inner) {
  // The escape cannot go through dump(), which would double its backslash. A marker is serialized
  // instead and replaced in the finished text. With its two quotes the marker is 9 characters
  // long, and the replacement brings its own quotes. A key that args does not have is added.
  args[key] = "@VALUE@";
  std::string text = nlohmann::json{{"kind", "invoke"}, {"id", 9}, {"cmd", command}, {"args", args}}.dump();
  text.replace(text.find("\"@VALUE@\""), 9, "\"a" + inner + "b\"");
  return text;
}

// What the page's promise gets for a message text: the rejection, or "" when a body would run.
std::string routed(RouterFixture& fixture, const std::string& text) {
  // Keeps the decoded message alive, since call points into it.
  auto message = host::decode_page_message(text);
  if (!message) return "(dropped)";
  const auto* call = std::get_if<host::InvokeMessage>(&*message);
  if (call == nullptr) return "(not a call)";
  // The id must survive decoding even when an argument is spoiled, for without it the rejection
  // could not reach the promise that waits for it.
  EXPECT_EQ(call->id, 9u);
  auto route = fixture.router.route(call->cmd, call->args, fixture.opener);
  return route ? "" : route.error();
}

// The first text is for a high half with no low half after it, the second for a low half with no
// high half before it.
const std::string LONE_HIGH = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
const std::string LONE_LOW = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";

// JSON.stringify writes a lone UTF-16 surrogate as an escape that no UTF-8 text can hold. Such a
// call is still answered: rejected naming the argument, in the order the command reads them.
TEST(LoneSurrogate, EveryArgumentOfEveryCommandIsRejected) {
  // Valid arguments for each command, so the one that gets the escape is the only bad one and must
  // be the one named.
  const std::pair<std::string, nlohmann::json> commands[] = {
      {"validate_api_key", {{"apiKey", "sk"}}},
      {"test_connection", {{"endpoint", "https://relay.test/v1"}, {"apiKey", "sk"}}},
      {"run_installation", full_run_args()},
  };
  // The first fault from the left picks the reason. Two high halves fail at the first, which is
  // not followed by a low half; a reversed pair fails at its leading low half.
  const std::pair<std::string, std::string> escapes[] = {
      {"\\ud800", LONE_HIGH},       {"\\uDBFF", LONE_HIGH},
      {"\\udc00", LONE_LOW},        {"\\ud83d\\ud83d", LONE_HIGH},  // two high halves
      {"\\ude00\\ud83d", LONE_LOW},                                 // the halves the wrong way round
      {"\\ud83d", LONE_HIGH},                                       // at the very end of the string ("b" follows)
  };
  for (const auto& [command, args] : commands) {
    // Boolean arguments take part too: installCodex becomes a string here, yet the expected reason
    // is the surrogate and not the wrong type.
    for (const auto& [key, value] : args.items()) {
      for (const auto& [escape, reason] : escapes) {
        SCOPED_TRACE(command + " " + key + " " + escape);
        // A new fixture for each combination, so that opened starts out empty and speaks for this
        // call alone.
        RouterFixture fixture;
        EXPECT_EQ(routed(fixture, call_text(command, args, key, escape)),
                  "invalid args `" + key + "` for command `" + command + "`: " + reason);
        EXPECT_TRUE(fixture.opened.empty()) << "a channel was opened for a rejected call";
      }
    }
  }
}

TEST(LoneSurrogate, OnlyWhatIsReadDecides) {
  // The outcome is in the form routed() returns: an empty string when a body would run,
  // "(dropped)" when decoding gave nothing, otherwise the rejection.
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;
  };
  const nlohmann::json key = {{"apiKey", "sk"}};
  // A spoiled value counts only when the command reads it, so extra arguments and other members of
  // the call do no harm. In the endpoint case apiKey is spoiled, but endpoint is read first and
  // its wrong type wins. A spoiled argument name simply does not match, which leaves apiKey
  // missing. In a command name the lone half becomes U+FFFD, the bytes EF BF BD, so the rejection
  // is still valid UTF-8. Open and drag messages, a spoiled kind, a call with no id and broken
  // JSON are dropped.
  const Case cases[] = {
      {"pair_is_text", call_text("validate_api_key", key, "apiKey", "\\ud83d\\ude00"), ""},
      {"escaped_backslash_is_no_escape", call_text("validate_api_key", key, "apiKey", "\\\\ud800"), ""},
      {"extra_member_ignored", call_text("validate_api_key", key, "note", "\\ud800"), ""},
      {"no_arguments_read", call_text("get_system_info", nlohmann::json::object(), "x", "\\ud800"), ""},
      {"first_bad_argument_in_reading_order",
       call_text("test_connection", {{"apiKey", "sk"}, {"endpoint", 5}}, "apiKey", "\\ud800"),
       "invalid args `endpoint` for command `test_connection`: [json.exception.type_error.302] type must be "
       "string, but is number"},
      {"nested_inside_an_argument",
       R"({"kind":"invoke","id":9,"cmd":"validate_api_key","args":{"apiKey":{"deep":["\ud800"]}}})",
       "invalid args `apiKey` for command `validate_api_key`: " + LONE_HIGH},
      {"in_a_member_name_inside_an_argument",
       R"({"kind":"invoke","id":9,"cmd":"validate_api_key","args":{"apiKey":{"\udc01":1}}})",
       "invalid args `apiKey` for command `validate_api_key`: " + LONE_LOW},
      {"in_an_argument_name", R"({"kind":"invoke","id":9,"cmd":"validate_api_key","args":{"api\ud800Key":"sk"}})",
       "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required key apiKey"},
      {"arguments_a_string", R"({"kind":"invoke","id":9,"cmd":"validate_api_key","args":"\ud800"})",
       "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required key apiKey"},
      {"in_the_command_name", R"({"kind":"invoke","id":9,"cmd":"validate\ud800","args":{}})",
       "Command validate\xEF\xBF\xBD not found"},
      {"in_a_shell_operation_name", R"({"kind":"invoke","id":9,"cmd":"window:\ud800","args":{}})",
       "Command window:\xEF\xBF\xBD not allowed by ACL"},
      {"in_another_member_of_the_call",
       R"({"kind":"invoke","id":9,"cmd":"validate_api_key","args":{"apiKey":"sk"},"x\ud800":"\ud800"})", ""},
      {"not_a_call", R"({"kind":"open","url":"https://a\ud800"})", "(dropped)"},
      {"a_drag", R"({"kind":"drag","button":0,"clicks":1,"chain":[{"tag":"\ud800","mark":"deep"}]})", "(dropped)"},
      {"kind_spoiled", R"({"kind":"invoke\ud800","id":9,"cmd":"x","args":{}})", "(dropped)"},
      {"still_malformed_elsewhere", R"({"kind":"invoke","id":9,"cmd":"x","args":{"a":"\ud800"})", "(dropped)"},
      {"id_missing", R"({"kind":"invoke","cmd":"x","args":{"a":"\ud800"}})", "(dropped)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterFixture fixture;
    EXPECT_EQ(routed(fixture, c.text), c.outcome);
  }
  // The arguments that decode are passed on unchanged.
  auto message = host::decode_page_message(call_text("validate_api_key", key, "apiKey", "\\ud83d\\ude00"));
  ASSERT_TRUE(message.has_value());
  // The pair D83D DE00 is U+1F600: 0x10000 + 0x3D * 0x400 + 0x200, in UTF-8 the bytes F0 9F 98 80.
  // The literal is split before the b because b is a hex digit and would otherwise be taken into
  // the last escape.
  EXPECT_EQ(std::get<host::InvokeMessage>(*message).args, nlohmann::json({{"apiKey",
                                                                           "a\xF0\x9F\x98\x80"
                                                                           "b"}}));
}

TEST(ShellPermissions, RefusesOperationsOutsideTheListWithoutRunningThem) {
  RouterFixture fixture;
  // Operations that resemble granted ones, and some from other namespaces. They get the permission
  // text, while a plain unknown command such as install_everything gets "not found".
  for (const char* name :
       {"window:set_size", "window:set_title", "window:hide", "window:show", "window:create", "window:maximize",
        "window:set_position", "dialog:confirm", "plugin:window|close", "shell:execute"}) {
    SCOPED_TRACE(name);
    // The same arguments are accepted for granted operations, so the name alone causes the
    // refusal.
    auto route = fixture.route(name, {{"label", "main"}});
    ASSERT_FALSE(route.has_value());
    EXPECT_EQ(route.error(), std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST(ShellPermissions, HandsListedOperationsToTheShellWithTheirArguments) {
  RouterFixture fixture;
  for (const char* name :
       {"window:close", "window:minimize", "window:focus", "window:start_move", "window:toggle_maximize",
        "window:title", "window:inner_size", "window:is_maximized", "app:version"}) {
    SCOPED_TRACE(name);
    auto route = fixture.route(name, {{"label", "main"}});
    ASSERT_TRUE(route.has_value()) << route.error();
    // A granted operation comes back as data for the shell to carry out; routing does not touch a
    // window.
    const auto* call = std::get_if<ShellCall>(&*route);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, name);
    // The null check must end the case here, because the next line dereferences the pointer.
    ASSERT_NE(call->operation, nullptr);
    EXPECT_EQ(call->operation->name, name);
    EXPECT_EQ(call->args, (nlohmann::json{{"label", "main"}}));
  }
}

// The granted shell operations, written out here rather than read back from the router's own list.
TEST(ShellPermissions, GrantsExactlyTheListedOperations) {
  // Granting or withdrawing an operation means changing this set by hand as well, so a wider
  // permission list cannot slip in unnoticed.
  const std::set<std::string> granted = {"window:close",
                                         "window:minimize",
                                         "window:focus",
                                         "window:start_move",
                                         "window:toggle_maximize",
                                         "window:title",
                                         "window:inner_size",
                                         "window:outer_size",
                                         "window:inner_position",
                                         "window:outer_position",
                                         "window:scale_factor",
                                         "window:theme",
                                         "window:is_fullscreen",
                                         "window:is_maximized",
                                         "window:is_minimized",
                                         "window:is_focused",
                                         "window:is_decorated",
                                         "window:is_resizable",
                                         "window:is_visible",
                                         "window:is_enabled",
                                         "window:is_closable",
                                         "window:is_maximizable",
                                         "window:is_minimizable",
                                         "window:is_always_on_top",
                                         "window:current_monitor",
                                         "window:primary_monitor",
                                         "window:available_monitors",
                                         "window:monitor_from_point",
                                         "window:cursor_position",
                                         "window:get_all_windows",
                                         "webview:get_all_webviews",
                                         "webview:position",
                                         "webview:size",
                                         "app:name",
                                         "app:version",
                                         "app:identifier",
                                         "app:shell_version",
                                         "app:supports_multiple_windows"};
  const auto listed = host::shell_permissions();
  // Comparing as sets ignores the order of the list and reports both additions and omissions.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), granted);
  // The conversion to a set above hides duplicates; comparing the sizes brings them out.
  EXPECT_EQ(listed.size(), granted.size()) << "a name is listed twice";
  RouterFixture fixture;
  // Being listed is not enough: the router must also accept each name and hand it on as a shell
  // call.
  for (const auto& name : granted) {
    auto route = fixture.route(name, {{"label", "main"}});
    ASSERT_TRUE(route.has_value()) << name << ": " << route.error();
    EXPECT_NE(std::get_if<ShellCall>(&*route), nullptr) << name;
  }
  // An ordinary command must not count as a shell operation, or it would be taken down the wrong
  // route.
  EXPECT_FALSE(host::is_shell_operation("get_system_info"));
}

// The id covers the whole unsigned 32-bit range, from 0 to 4294967295. One more is refused rather
// than wrapped to 0, and so are a sign, a space, trailing characters, no digits and a prefix in
// another case.
TEST(ChannelReference, ParsesOnlyTheExactForm) {
  EXPECT_EQ(host::parse_channel_reference("__CHANNEL__:0"), 0u);
  EXPECT_EQ(host::parse_channel_reference("__CHANNEL__:4294967295"), 4294967295u);
  for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:4294967296", "__CHANNEL__:1a",
                          "__CHANNEL__: 1", "__channel__:1", "1", ""})
    EXPECT_FALSE(host::parse_channel_reference(bad).has_value()) << bad;
}

TEST(ChannelArgument, OpensTheCallersChannelAndTheBodySendsOnIt) {
  RouterFixture fixture;
  // The channel is opened while the arguments are decoded, so its id is already recorded before
  // the body exists to be run.
  auto route = fixture.route("automation_progress_stream", {{"count", 3}, {"onProgress", "__CHANNEL__:12"}});
  ASSERT_TRUE(route.has_value()) << route.error();
  EXPECT_EQ(fixture.opened, std::vector<std::uint32_t>{12});
  EXPECT_TRUE(fixture.sent.empty()) << "nothing is sent before the body runs";

  // The body runs on this thread and has sent all its updates by the time it answers, so sent can
  // be read without waiting.
  auto answer = host::run_body(std::get<Body>(*route));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, host::Json(true));
  ASSERT_EQ(fixture.sent.size(), 3u);
  // The three records differ on purpose: the first carries a log line, the second has none, and
  // the last reports completion. Optional fields are thus seen both present and absent.
  EXPECT_EQ(fixture.sent[0].log, "record 0");
  EXPECT_FALSE(fixture.sent[1].log.has_value());
  EXPECT_EQ(fixture.sent[2].status, StepStatus::completed);
}

TEST(ChannelArgument, AFailingBodyRejectsWithItsMessage) {
  RouterFixture fixture;
  // With failWith the stream still sends its 2 records and then fails with the given text, which
  // is not ASCII and must arrive unchanged.
  auto route = fixture.route("automation_progress_stream",
                             {{"count", 2}, {"onProgress", "__CHANNEL__:3"}, {"failWith", "安装失败"}});
  ASSERT_TRUE(route.has_value()) << route.error();
  auto answer = host::run_body(std::get<Body>(*route));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "安装失败");
  // Updates sent before the failure are kept; a rejection does not take them back.
  EXPECT_EQ(fixture.sent.size(), 2u);
}

TEST(CountArgument, RefusesFractionsNegativesAndOverflow) {
  RouterFixture fixture;
  // 5000000000 is beyond 32 bits and cut down would pass as 705032704. A fraction must not be
  // rounded, and a string of digits is not a number.
  for (const auto& bad : {nlohmann::json(1.5), nlohmann::json(-1), nlohmann::json(5000000000LL), nlohmann::json("3")}) {
    SCOPED_TRACE(bad.dump());
    auto route = fixture.route("automation_progress_stream", {{"count", bad}, {"onProgress", "__CHANNEL__:1"}});
    ASSERT_FALSE(route.has_value());
    // Only the start is compared, since the reason after it differs from one bad value to the
    // next.
    EXPECT_TRUE(route.error().starts_with("invalid args `count` for command `automation_progress_stream`: "))
        << route.error();
    // The count is refused before a channel is opened, even though the channel reference in the
    // same call is valid.
    EXPECT_TRUE(fixture.opened.empty());
  }
}

// Runs the real command, so the expected os and arch hold only on 64-bit x86 Linux. The free disk
// space varies by machine, which is why just its type is checked.
TEST(SystemInfoCommand, AnswersAllThreeFieldsForAnEmptyObject) {
  RouterFixture fixture;
  auto route = fixture.route("get_system_info", nlohmann::json::object());
  ASSERT_TRUE(route.has_value());
  auto answer = host::run_body(std::get<Body>(*route));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_object());
  EXPECT_EQ(answer->size(), 3u);
  EXPECT_EQ(answer->at("os"), "linux");
  EXPECT_EQ(answer->at("arch"), "x86_64");
  EXPECT_TRUE(answer->at("diskFreeGb").is_number());
}

TEST(RunBody, OnlyTheOutermostMessageReachesThePage) {
  // The wrapped error has an inner cause and an outer message. The page gets the outer one alone,
  // so the host and port in the cause do not reach it.
  const Body wrapped = []() -> host::Answer {
    return std::unexpected(Error("connect to relay.test:443 refused").wrap("无法连接到 API 服务器"));
  };
  EXPECT_EQ(host::run_body(wrapped).error(), "无法连接到 API 服务器");

  // An exception leaving a body becomes a rejection with its what() text instead of passing
  // through run_body. The lambda states its return type because it has no return statement to
  // deduce one from.
  const Body throwing = []() -> host::Answer { throw std::runtime_error("boom"); };
  EXPECT_EQ(host::run_body(throwing).error(), "boom");

  // A negative result is still a successful answer: valid being false resolves the call and does
  // not reject it.
  const Body answering = []() -> host::Answer { return host::Json{{"valid", false}}; };
  EXPECT_EQ(host::run_body(answering).value(), (host::Json{{"valid", false}}));
}

}  // namespace
