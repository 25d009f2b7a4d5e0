/*
 * Turns the race's typed notes and failures into the text the user reads. race_line picks the
 * wording by the note's type and race_failure_text by the failure's reason, and both share the
 * wording for a wrong length. Sources arrive as indexes and are named through `hosts`, so that
 * list must be in the order the race numbers its sources.
 */
#include "installer/race_lines.hpp"

#include <charconv>

#include "installer/download_bytes.hpp"
#include "installer/http_rules.hpp"

namespace installer {
namespace {

// Gathers the lambdas' call operators into one visitor, so std::visit picks by note type; a note
// type that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string wrong_length_text(std::uint64_t length, std::uint64_t published) {
  return "下载内容大小不符：源给出 " + std::to_string(length) + " 字节，发布的大小为 " + std::to_string(published) +
         " 字节";
}

}  // namespace

// The unit is chosen before rounding: 1572864 gives "1.5 MB/s", while 1048575, just under the
// threshold, gives "1024.0 KB/s".
std::string speed_text(double bytes_per_second) {
  const bool mega = bytes_per_second >= 1024.0 * 1024.0;
  char buf[64];
  // to_chars ignores the locale: always a decimal point.
  const auto done = std::to_chars(buf, buf + sizeof buf, bytes_per_second / (mega ? 1024.0 * 1024.0 : 1024.0),
                                  std::chars_format::fixed, 1);
  // to_chars writes no terminating zero, so the text ends at done.ptr.
  return std::string(buf, done.ptr) + (mega ? " MB/s" : " KB/s");
}

std::optional<std::string> race_line(const RaceNote& note, const std::vector<std::string>& hosts) {
  // An index beyond the list yields an empty name rather than an out-of-range read.
  const auto host = [&](std::size_t source) { return source < hosts.size() ? hosts[source] : std::string(); };
  return std::visit(Overloaded{
                        [&](const race_note::Trying& n) -> std::optional<std::string> {
                          // Sources count from 0 but are shown from 1: source 0 of 3 reads "1/3".
                          return "尝试下载源 " + std::to_string(n.source + 1) + "/" + std::to_string(n.count) + "：" +
                                 host(n.source);
                        },
                        [&](const race_note::Failed& n) -> std::optional<std::string> {
                          return "源 " + host(n.source) + " 失败，换下一个…";
                        },
                        [&](const race_note::Switched& n) -> std::optional<std::string> {
                          return "下载源 " + host(n.from) + " 较慢（" + speed_text(n.from_rate) + "），改用更快的 " +
                                 host(n.to) + "（" + speed_text(n.to_rate) + "）继续下载";
                        },
                        [&](const race_note::Sharing& n) -> std::optional<std::string> {
                          std::string names;
                          // `names` is empty only before the first member, which therefore gets no
                          // separator.
                          for (const auto& m : n.members)
                            names += (names.empty() ? "" : "、") + host(m.source) + "（" + speed_text(m.rate) + "）";
                          return std::to_string(n.members.size()) + " 个下载源同时下载：" + names;
                        },
                        [&](const race_note::Complete& n) -> std::optional<std::string> {
                          return "下载完成：" + megabytes(n.bytes) + " MB";
                        },
                        [&](const race_note::DigestMismatch&) -> std::optional<std::string> { return std::nullopt; },
                        [&](const race_note::TooLarge&) -> std::optional<std::string> { return std::nullopt; },
                        [&](const race_note::WrongLength& n) -> std::optional<std::string> {
                          return wrong_length_text(n.length, n.published);
                        },
                    },
                    note);
}

// What `limit` holds depends on `why`: the bytes the request was to deliver for cut_short, the
// published size for too_large and wrong_length.
std::string race_failure_text(const RaceFailure& f) {
  switch (f.why) {
    case RaceFailure::Why::request:
    case RaceFailure::Why::no_file:
      return f.text;
    case RaceFailure::Why::status:
      return status_error_text(f.status, f.url);
    case RaceFailure::Why::cut_short:
      return body_cut_short_text(f.length, f.limit);
    case RaceFailure::Why::too_large:
      return "下载内容超过预期大小（" + std::to_string(f.limit) + " 字节）";
    case RaceFailure::Why::wrong_length:
      return wrong_length_text(f.length, f.limit);
    case RaceFailure::Why::digest:
      return "SHA-256 校验失败：期望 " + f.expected + "，实际 " + f.actual;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return f.text;
}

}  // namespace installer
