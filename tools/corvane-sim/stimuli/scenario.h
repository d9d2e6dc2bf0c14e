// Scenarios (--scenario FILE): stimuli and faults at exact simulated times,
// one step a line, read and checked completely before the board powers on.
//
//   at <time> a0 <volts>
//   at <time> a0 ramp <volts> to <volts> over <duration>
//   at <time> a0 sine <volts> amplitude <volts> frequency <hz>Hz
//   at <time> a0 csv <file>
//   at <time> dac unplug | dac plug
//   at <time> dac-vdd <volts>
//   at <time> adc stuck for <duration>
//   at <time> irq hold for <duration>
//
// Times and durations as for --time; steps in order of time; '#' starts a
// comment. See README.md for the details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/waveform.h"
#include "vsoc/time.h"

namespace sim {

struct ScenarioStep {
  enum class Kind { kDacUnplug, kDacPlug, kDacVdd, kAdcStuck, kIrqHold };
  vsoc::Ns at = 0;
  Kind kind = Kind::kDacUnplug;
  uint64_t microvolts = 0;  // kDacVdd
  vsoc::Ns duration = 0;    // kAdcStuck, kIrqHold: length of the window
  bool operator==(const ScenarioStep&) const = default;
};

struct Scenario {
  std::vector<board::Segment> a0;   // A0's changes, in order of time
  int first_a0_line = 0;            // line of the first A0 step, 0 if none
  std::vector<ScenarioStep> steps;  // everything else, in order of time
  std::vector<std::string> files;   // the scenario and the CSV files it names
  struct Line {
    vsoc::Ns at;
    int line;
  };
  std::vector<Line> step_lines;  // every step's time and line, in order
};

struct ScenarioResult {
  std::optional<Scenario> scenario;
  std::string error;  // "FILE:LINE: what is wrong", when there is no scenario
};

// Reads the scenario at `path` and the CSV files it names.
ScenarioResult load_scenario(const std::string& path);

// The scenario in `text`, read from `path`: named in messages, and CSV paths
// are relative to its directory.
ScenarioResult parse_scenario(std::string_view text, const std::string& path);

// Rows of "time,volts" from `text` read from `path`: a time from the step
// (a bare number in seconds, or with a unit as for --time), volts 0 to 3.3,
// times increasing. Blank lines, '#' comments and a first line without
// digits (a header) are skipped. On error, `error` is "PATH:LINE: what".
std::optional<board::Samples> parse_csv_samples(std::string_view text, const std::string& path,
                                                std::string& error);

}  // namespace sim
