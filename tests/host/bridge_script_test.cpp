/*
 * Checks the JavaScript text that the host builds for the page, without running it. The answer
 * tests cut the JSON argument out of a generated settle or runEach call and parse it again, so a
 * value that broke out of its literal would fail to parse or to compare equal. The script tests do
 * the same with the config object embedded in the injected bridge script, and compare it with the
 * host's own constants and lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/bridge_script.hpp"
#include "host/core/drag_region.hpp"

namespace {

// Pulls the JSON argument back out of "window.__INSTALLER_HOST__.<fn>(<n>,...,<json>);".
nlohmann::ordered_json last_argument(const std::string& script, const std::string& prefix) {
  // These are expectations, not assertions, because an ASSERT cannot be used in a function that
  // returns a value. After a mismatch the parse below still runs.
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  // The 2 is the length of the closing ");". With prefix "f(1," and script f(1,"a"); that leaves 9
  // - 4 - 2 = 3 characters, the quoted a.
  return nlohmann::ordered_json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
}

TEST(BridgeAnswers, AreBuiltWithTheJsonWriterSoNoValueBecomesCode) {
  // The text tries to close the string and the call, then to end a script element. U+2028 is a
  // line separator, which older JavaScript engines did not accept inside a string literal.
  const std::string hostile = "\"); window.__INSTALLER__ = null; (\"</script>\u2028";
  const std::string rejection = host::settle_call_script(42, host::Settlement::reject, hostile);
  EXPECT_EQ(last_argument(rejection, "window.__INSTALLER_HOST__.settle(42,false,"), hostile);

  // ordered_json keeps keys in written order, so the comparison also covers their order.
  const nlohmann::ordered_json answer = {{"valid", true}, {"endpoint", "https://relay.test/v1"}, {"username", nullptr}};
  EXPECT_EQ(last_argument(host::settle_call_script(7, host::Settlement::resolve, answer),
                          "window.__INSTALLER_HOST__.settle(7,true,"),
            answer);
}

TEST(BridgeAnswers, ABatchOfDeliveriesIsOneScriptWithTheEnvelopesInOrder) {
  // The envelopes are already JSON text when they are handed over; the batch has to join them
  // without quoting them a second time.
  const std::vector<std::string> envelopes = {
      host::script_json({{"message", {{"log", "\"); alert(1); (\""}}}, {"index", 0}}),
      host::script_json({{"end", true}, {"index", 1}})};
  const std::string script = host::run_callback_each_script(4, envelopes);
  const auto list = last_argument(script, "window.__INSTALLER_HOST__.runEach(4,");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["message"]["log"], "\"); alert(1); (\"");
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[1], (nlohmann::ordered_json{{"end", true}, {"index", 1}}));
  EXPECT_EQ(host::run_callback_each_script(4, {}), "window.__INSTALLER_HOST__.runEach(4,[]);");
  const std::vector<std::string> end = {host::script_json({{"end", true}, {"index", 3}})};
  EXPECT_EQ(host::run_callback_each_script(9, end),
            "window.__INSTALLER_HOST__.runEach(9,[{\"end\":true,\"index\":3}]);");
}

TEST(BridgeAnswers, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on it by default. The expected
  // text has U+FFFD in its place. It is written as two literals because "def" would otherwise be
  // read as more digits of the \xBD escape.
  const std::string broken = std::string("abc") + '\xff' + "def";
  std::string script;
  ASSERT_NO_THROW(script = host::settle_call_script(1, host::Settlement::reject, broken));
  EXPECT_EQ(last_argument(script, "window.__INSTALLER_HOST__.settle(1,false,"),
            "abc\xEF\xBF\xBD"
            "def");
}

// Reads from the assignment up to the first ";" that ends a line, so the config must stay on one
// line for this to find its end.
nlohmann::json script_config(const std::string& script) {
  const auto start = script.find("var config = ") + std::string("var config = ").size();
  const auto end = script.find(";\n", start);
  return nlohmann::json::parse(script.substr(start, end - start));
}

TEST(BridgeScript, CarriesTheLabelHandlerAndDragListsAsJson) {
  const std::string script = host::bridge_script("main", host::PageTransport::WebKitMessageHandler);
  const auto config = script_config(script);
  EXPECT_EQ(config.at("label"), "main");
  EXPECT_EQ(config.at("transport"), "webkit");
  EXPECT_EQ(config.at("handler"), host::MESSAGE_HANDLER);
  EXPECT_EQ(config.at("hooks"), host::PAGE_HOOKS);
  EXPECT_EQ(config.at("dragAttribute"), "data-installer-drag-region");
  EXPECT_EQ(config.at("clickableTags").size(), host::clickable_tags().size());
  EXPECT_EQ(config.at("clickableRoles").size(), host::clickable_roles().size());
  // A placeholder still in the text would mean that the config was not filled in.
  EXPECT_EQ(script.find("@CONFIG@"), std::string::npos);
  EXPECT_NE(script.find("'__INSTALLER__'"), std::string::npos);
}

TEST(BridgeScript, NamesItsTransport) {
  const std::string webkit = host::bridge_script("main", host::PageTransport::WebKitMessageHandler);
  const std::string webview = host::bridge_script("main", host::PageTransport::ChromeWebView);
  EXPECT_EQ(script_config(webview).at("transport"), "chrome.webview");
  // Only the transport differs between the two backends' scripts.
  auto config = script_config(webview);
  // With the one expected difference levelled out, any other difference between the two configs
  // fails the comparison.
  config["transport"] = "webkit";
  EXPECT_EQ(config, script_config(webkit));
}

}  // namespace
