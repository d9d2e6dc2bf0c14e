// The values of corvane-sim's options and scenario steps, and how the
// user's input is shown in messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "options/options.h"
#include "vsoc/time.h"

namespace sim {

// "250ms", "1.5s", "75min", "300us": exact to the nanosecond.
std::optional<vsoc::Ns> parse_duration(std::string_view text);
// "1.65" volts to microvolts, exactly (digits beyond the sixth decimal are dropped).
std::optional<uint64_t> parse_microvolts(std::string_view text);
// "10k", "4.7u", "100n", "1M", "220": a positive number with an optional SI
// prefix (p n u m k M G) and, if given, the unit's symbol (e.g. "F").
std::optional<double> parse_si(std::string_view text, std::string_view unit);
// "dac" or "pwm-rc:R,C" into `o`.a0_from, rc_ohms, rc_farads.
bool parse_a0_from(std::string_view text, Options& o);
// "console,pwm" to a mask of EventKind.
std::optional<uint8_t> parse_event_kinds(std::string_view text);
// "4095": a whole decimal number up to `max` (no sign, no base prefix).
std::optional<uint32_t> parse_whole(std::string_view text, uint32_t max);

// A token of the user's input for a message: in single quotes, control bytes
// escaped (\x1B), cut to its first 40 bytes (then "...").
std::string shown(std::string_view token);
// A whole message line with its control bytes escaped and cut to `max` bytes.
std::string printable(std::string_view line, size_t max = 300);

}  // namespace sim
