/*
 * Feeds JSON texts to host::decode_page_message and checks what comes out: an empty optional for a
 * malformed message, or a variant holding an InvokeMessage, DragMessage or OpenMessage. Small
 * helpers splice raw JSON fragments into otherwise valid messages, so that a refusal can be traced
 * to the one part a case spoils. The table-driven tests take each case by name through the same
 * loop, and a failing line reports that name. The cases share only constant data, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "host/core/page_message.hpp"

namespace {

using host::DragMessage;
using host::InvokeMessage;
using host::OpenMessage;

// An element with all the members the cases use, in their accepted forms: flags as booleans,
// tabIndex and role as null. It stands as the good neighbour in the case where one bad element
// must spoil the whole chain.
const std::string ELEMENT = R"({"tag":"div","mark":"deep","href":false,"editable":false,"tabIndex":null,"role":null})";

// The element text goes in unparsed, so a caller can pass something that is no object at all, or
// several elements joined by commas, as the last drag case does.
std::string drag_with(const std::string& element) {
  return R"({"kind":"drag","button":0,"clicks":1,"chain":[)" + element + "]}";
}
// Takes a raw member such as "href":1 and adds it after a valid tag and mark, which leaves that
// member as the only possible cause of a refusal.
std::string element_with(const std::string& member) { return R"({"tag":"div","mark":"deep",)" + member + "}"; }

// Gives balanced brackets: nested(2) is [[]]. As the value of args they sit inside the message's
// own object, so the whole message is depth + 1 levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text is an owning string because many cases are built at run time by the helpers.
struct Refused {
  const char* name;
  std::string text;
};

// Every one of these is dropped, as a message of an unknown kind is.
TEST(PageMessage, MalformedMessagesAreRefused) {
  // Apart from the texts that are not a JSON object, a case departs from a valid message in one
  // respect. The two drag buttons beyond int are plus and minus 2^32: cut down to 32 bits both
  // would become 0, an ordinary button, so the range has to be checked before narrowing. The byte
  // 0xff cannot occur in UTF-8. The last case nests MAX_MESSAGE_DEPTH arrays inside the message
  // object, one level over the limit, while the one before it is far beyond.
  const Refused cases[] = {
      {"empty", ""},
      {"not_json", "{kind:invoke}"},
      {"truncated", R"({"kind":"invoke","id":1,"cmd":"x")"},
      {"array", R"(["invoke",1,"x"])"},
      {"string", R"("invoke")"},
      {"number", "42"},
      {"null", "null"},
      {"no_kind", R"({"id":1,"cmd":"x"})"},
      {"kind_number", R"({"kind":1,"id":1,"cmd":"x"})"},
      {"kind_array", R"({"kind":["invoke"],"id":1,"cmd":"x"})"},
      {"kind_unknown", R"({"kind":"eval","code":"x"})"},
      {"kind_case", R"({"kind":"Invoke","id":1,"cmd":"x"})"},
      {"invalid_utf8", "{\"kind\":\"open\",\"url\":\"https://a\xff\"}"},
      {"invoke_id_missing", R"({"kind":"invoke","cmd":"x"})"},
      {"invoke_id_string", R"({"kind":"invoke","id":"1","cmd":"x"})"},
      {"invoke_id_negative", R"({"kind":"invoke","id":-1,"cmd":"x"})"},
      {"invoke_id_fraction", R"({"kind":"invoke","id":1.5,"cmd":"x"})"},
      {"invoke_id_bool", R"({"kind":"invoke","id":true,"cmd":"x"})"},
      {"invoke_id_null", R"({"kind":"invoke","id":null,"cmd":"x"})"},
      {"invoke_cmd_missing", R"({"kind":"invoke","id":1})"},
      {"invoke_cmd_number", R"({"kind":"invoke","id":1,"cmd":7})"},
      {"invoke_cmd_object", R"({"kind":"invoke","id":1,"cmd":{}})"},
      {"drag_button_string", R"({"kind":"drag","button":"0","clicks":1,"chain":[]})"},
      {"drag_button_fraction", R"({"kind":"drag","button":0.5,"clicks":1,"chain":[]})"},
      {"drag_button_beyond_int", R"({"kind":"drag","button":4294967296,"clicks":1,"chain":[]})"},
      {"drag_button_below_int", R"({"kind":"drag","button":-4294967296,"clicks":1,"chain":[]})"},
      {"drag_clicks_missing", R"({"kind":"drag","button":0,"chain":[]})"},
      {"drag_clicks_bool", R"({"kind":"drag","button":0,"clicks":true,"chain":[]})"},
      {"drag_chain_missing", R"({"kind":"drag","button":0,"clicks":1})"},
      {"drag_chain_object", R"({"kind":"drag","button":0,"clicks":1,"chain":{}})"},
      {"drag_chain_string", R"({"kind":"drag","button":0,"clicks":1,"chain":"div"})"},
      {"drag_element_not_object", drag_with("\"div\"")},
      {"drag_element_null", drag_with("null")},
      {"drag_href_string", drag_with(element_with(R"("href":"true")"))},
      {"drag_href_number", drag_with(element_with(R"("href":1)"))},
      {"drag_href_null", drag_with(element_with(R"("href":null)"))},
      {"drag_editable_string", drag_with(element_with(R"("editable":"yes")"))},
      {"drag_tag_number", drag_with(R"({"tag":5,"mark":"deep"})")},
      {"drag_mark_number", drag_with(R"({"tag":"div","mark":1})")},
      {"drag_mark_bool", drag_with(R"({"tag":"div","mark":true})")},
      {"drag_tab_index_number", drag_with(element_with(R"("tabIndex":0)"))},
      {"drag_role_array", drag_with(element_with(R"("role":["button"])"))},
      {"drag_one_bad_element_among_good", drag_with(ELEMENT + "," + element_with(R"("href":"x")"))},
      {"open_url_missing", R"({"kind":"open"})"},
      {"open_url_number", R"({"kind":"open","url":1})"},
      {"open_url_array", R"({"kind":"open","url":["https://a"]})"},
      {"open_url_null", R"({"kind":"open","url":null})"},
      {"too_deep_args", R"({"kind":"invoke","id":1,"cmd":"x","args":)" + nested(100000) + "}"},
      {"too_deep_just_over", R"({"kind":"invoke","id":1,"cmd":"x","args":)" + nested(host::MAX_MESSAGE_DEPTH) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    EXPECT_FALSE(host::decode_page_message(c.text).has_value());
  }
}

TEST(PageMessage, InvokeCarriesItsIdNameAndArguments) {
  // The expected args are compared as JSON values, so member order and spacing in the text play no
  // part.
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t id;
    std::string cmd;
    nlohmann::json args;
  };
  // The largest id is 2^64 - 1, which would lose digits if it passed through a double.
  // MAX_MESSAGE_DEPTH - 1 arrays plus the message object come exactly to the limit and are
  // accepted. In the last case the command is 200 opening brackets and an escaped quote: a depth
  // count must skip string contents and must not take the escaped quote for the end of the string.
  const Case cases[] = {
      {"plain",
       R"({"kind":"invoke","id":3,"cmd":"validate_api_key","args":{"apiKey":"sk"}})",
       3,
       "validate_api_key",
       {{"apiKey", "sk"}}},
      {"args_missing_is_empty_object", R"({"kind":"invoke","id":1,"cmd":"get_system_info"})", 1, "get_system_info",
       nlohmann::json::object()},
      // Arguments of the wrong shape are the router's to reject, with its own message.
      {"args_array_passed_on", R"({"kind":"invoke","id":2,"cmd":"x","args":[1]})", 2, "x", nlohmann::json::array({1})},
      {"largest_id", R"({"kind":"invoke","id":18446744073709551615,"cmd":"x","args":{}})", UINT64_MAX, "x",
       nlohmann::json::object()},
      {"extra_members_ignored", R"({"kind":"invoke","id":1,"cmd":"x","args":{},"more":[1,2]})", 1, "x",
       nlohmann::json::object()},
      {"depth_at_the_limit", R"({"kind":"invoke","id":1,"cmd":"x","args":)" + nested(host::MAX_MESSAGE_DEPTH - 1) + "}",
       1, "x", nlohmann::json::parse(nested(host::MAX_MESSAGE_DEPTH - 1))},
      {"brackets_inside_strings_do_not_count",
       R"({"kind":"invoke","id":1,"cmd":")" + std::string(200, '[') + R"(\"","args":{}})", 1,
       std::string(200, '[') + "\"", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = host::decode_page_message(c.text);
    ASSERT_TRUE(message.has_value());
    // The pointer refers into message, which therefore has to stay a named variable while call is
    // used. It is null when the variant holds another kind.
    const auto* call = std::get_if<InvokeMessage>(&*message);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(PageMessage, DragAndOpenAreDecodedWhole) {
  // The three elements differ in what they leave out: the first gives all members, with a null
  // mark, the second only tag and mark, the third no mark, editable or tabIndex. The tabIndex is
  // the string "-1"; a number there is refused.
  auto drag = host::decode_page_message(
      R"({"kind":"drag","button":0,"clicks":2,"chain":[{"tag":"span","mark":null,"href":false,"editable":false,"tabIndex":"-1","role":null},)"
      R"({"tag":"header","mark":"deep"},{"tag":"a","href":true,"role":"link"}]})");
  ASSERT_TRUE(drag.has_value());
  const auto* d = std::get_if<DragMessage>(&*drag);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->button, 0);
  EXPECT_EQ(d->clicks, 2);
  ASSERT_EQ(d->chain.size(), 3u);
  EXPECT_EQ(d->chain[0].tag, "span");
  EXPECT_FALSE(d->chain[0].mark.has_value());
  EXPECT_EQ(d->chain[0].tab_index, "-1");
  EXPECT_EQ(d->chain[1].mark, "deep");
  EXPECT_FALSE(d->chain[1].has_href);  // absent flags are false
  EXPECT_TRUE(d->chain[2].has_href);
  EXPECT_EQ(d->chain[2].role, "link");

  // Negative numbers that fit an int are decoded as they are, and an empty chain is valid. Whether
  // such a button or click count means anything is not the decoder's decision.
  auto negative = host::decode_page_message(R"({"kind":"drag","button":-1,"clicks":-7,"chain":[]})");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(std::get<DragMessage>(*negative).button, -1);

  auto open = host::decode_page_message(R"({"kind":"open","url":"https://brisel.example/keys"})");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(std::get<OpenMessage>(*open).url, "https://brisel.example/keys");
}

}  // namespace
