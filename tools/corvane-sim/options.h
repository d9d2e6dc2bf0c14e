// Command-line options of corvane-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vsoc/time.h"

namespace sim {

enum EventKind : uint8_t {
  kEventI2c = 1 << 0,
  kEventDac = 1 << 1,
  kEventPwm = 1 << 2,
  kEventConsole = 1 << 3,
  kEventAll = kEventI2c | kEventDac | kEventPwm | kEventConsole,
};

struct Options {
  vsoc::Ns duration_ns = 5 * vsoc::kS;
  uint64_t a0_microvolts = 1'650'000;
  std::optional<uint16_t> a0_code;
  uint64_t dac_vdd_microvolts = 3'300'000;
  bool no_dac = false;
  bool adc_stuck = false;
  bool no_hse = false;
  std::string events_path;  // empty: no event log
  uint8_t event_kinds = kEventAll;
  // Waveform trace (VCD) of the window [vcd_from_ns, vcd_to_ns].
  std::string vcd_path;  // empty: no trace
  vsoc::Ns vcd_from_ns = 0;
  vsoc::Ns vcd_to_ns = vsoc::kNever;
};

struct ParseResult {
  enum class Status { kRun, kHelp, kError } status = Status::kRun;
  Options options;
  std::string text;  // help text, or the one-line error
};

ParseResult parse_options(int argc, const char* const* argv);

// "250ms", "1.5s", "75min", "300us": exact to the nanosecond.
std::optional<vsoc::Ns> parse_duration(std::string_view text);
// "1.65" volts to microvolts, exactly (digits beyond the sixth decimal are dropped).
std::optional<uint64_t> parse_microvolts(std::string_view text);
// "console,pwm" to a mask of EventKind.
std::optional<uint8_t> parse_event_kinds(std::string_view text);

}  // namespace sim
