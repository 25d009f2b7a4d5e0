/*
 * Checks two questions asked about a link: whether the page hands it over to be opened outside,
 * and whether it then passes the stricter check before opening. Each row holds a URL and both
 * expected answers, and one parameterised test puts the two questions to it separately.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/core/link_opening.hpp"

namespace {

struct LinkCase {
  const char* url;
  bool external;  // handed over by the page
  bool opens;     // passes the check before opening
};

// GoogleTest calls this to name a row in its output. Written as a JSON string, a line break shows
// as an escape, and the broken UTF-8 of one row is replaced where the default handler would throw.
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << nlohmann::json(c.url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class LinkOpening : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkOpening, ChecksThePattern) {
  EXPECT_EQ(host::is_external_link(GetParam().url), GetParam().external);
  EXPECT_EQ(host::link_may_open(GetParam().url), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LinkOpening,
    ::testing::Values(LinkCase{"https://brisel.example", true, true},
                      LinkCase{"http://brisel.example/keys?x=1", true, true},
                      LinkCase{"mailto:support@brisel.example", true, true}, LinkCase{"tel:4001234567", true, true},
                      LinkCase{"https://a", true, false},  // a word character, then nothing
                      LinkCase{"https://ab", true, true}, LinkCase{"https://", true, false},
                      LinkCase{"https://-evil.example", true, false},  // not a word character after the scheme
                      LinkCase{"https:///etc/passwd", true, false},
                      LinkCase{"https://a\nb", true, false},  // `.` stops at a line break
                      LinkCase{"https://例子.example", true, true},
                      LinkCase{"https://\xE4\xBE\x8B", true, false},       // one character, then nothing
                      LinkCase{"https://\xE4\xBEx.example", true, false},  // a broken character is none
                      LinkCase{"mailto:", true, false}, LinkCase{"tel:+86123", true, false},
                      LinkCase{"HTTPS://brisel.example", false, false}, LinkCase{"file:///etc/passwd", false, false},
                      LinkCase{"javascript:alert(1)", false, false},
                      LinkCase{"installer://localhost/index.html", false, false},
                      LinkCase{"ftp://brisel.example", false, false}, LinkCase{"", false, false}));

}  // namespace
