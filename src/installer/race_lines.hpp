#pragma once
// The download race's notes as the user reads them: the one place that words them.
#include <optional>
#include <string>
#include <vector>

#include "installer/race_notes.hpp"

namespace installer {

// A download speed for the records: "12.5 MB/s" from 1 MiB/s up, "80.0 KB/s" below.
std::string speed_text(double bytes_per_second);
// The log line of a note, or none for a note the user is not shown; `hosts` names the sources.
std::optional<std::string> race_line(const RaceNote& note, const std::vector<std::string>& hosts);
// The failure as the error's message.
std::string race_failure_text(const RaceFailure& failure);

}  // namespace installer
