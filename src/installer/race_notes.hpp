#pragma once
// What the download race tells about itself, as plain values: which source it tries, why one failed,
// when it switches or shares, when the file is complete. The race's adapter turns them into the
// user's lines (race_lines.hpp); the tests read them as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace installer {

// Why a source, or the whole download, failed.
struct RaceFailure {
  enum class Why {
    request,       // the request's own error; `text` is the transport's or the file system's description
    status,        // the source answered `status` (400 to 599) for `url`
    cut_short,     // the answer ended after `length` of the `limit` bytes it declared
    too_large,     // more than the `limit` bytes the package may have came
    wrong_length,  // a whole answer of `length` bytes where the release publishes `limit`
    digest,        // the file's SHA-256 is `actual`, not `expected`
    no_file,       // the file could not be created; `text` is the file system's description
  };
  Why why = Why::request;
  std::string text = {};
  long status = 0;
  std::string url = {};
  std::uint64_t length = 0;
  std::uint64_t limit = 0;
  std::string expected = {};
  std::string actual = {};
  bool operator==(const RaceFailure&) const = default;
};

namespace race_note {

// A source is asked for the package (or its part of it); `source` counts from 0 of `count`.
struct Trying {
  std::size_t source = 0;
  std::size_t count = 0;
};
// A source is given up for good.
struct Failed {
  std::size_t source = 0;
  RaceFailure why = {};
};
// The rest of the file goes to a clearly faster source.
struct Switched {
  std::size_t from = 0;
  double from_rate = 0;  // bytes per second
  std::size_t to = 0;
  double to_rate = 0;
};
// Several sources fetch parts of the file at once, at the paces they were measured at.
struct Sharing {
  struct Member {
    std::size_t source = 0;
    double rate = 0;
  };
  std::vector<Member> members;
};
// Every byte of the file is there; its digest is checked next.
struct Complete {
  std::uint64_t bytes = 0;
};
// The file failed its digest; `writers` are the sources whose bytes are in it.
struct DigestMismatch {
  std::string expected = {};
  std::string actual = {};
  std::vector<std::size_t> writers;
};
// A source sent more than the package may have.
struct TooLarge {
  std::size_t source = 0;
  std::uint64_t limit = 0;
};
// A source's whole answer is not of the published length; its body is not read.
struct WrongLength {
  std::size_t source = 0;
  std::uint64_t length = 0;
  std::uint64_t published = 0;
};

}  // namespace race_note

using RaceNote =
    std::variant<race_note::Trying, race_note::Failed, race_note::Switched, race_note::Sharing, race_note::Complete,
                 race_note::DigestMismatch, race_note::TooLarge, race_note::WrongLength>;

}  // namespace installer

namespace installer {

// What is known of the package's length before it is fetched: its `exactly` published size, or only
// the most it may have.
struct PackageSize {
  enum class Known { at_most, exactly };
  PackageSize(std::uint64_t b, Known k = Known::exactly) : bytes(b), known(k) {}  // NOLINT(google-explicit-constructor)
  std::uint64_t bytes = 0;
  Known known = Known::exactly;
};

}  // namespace installer
