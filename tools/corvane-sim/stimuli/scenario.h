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
//   at <time> expect line "<text>" within <duration>
//   at <time> expect line matching "<regex>" within <duration>
//   at <time> expect no line for <duration>
//   at <time> expect dac rate <rate> to <rate> over <duration>
//   at <time> expect dac code <code> within <duration>
//   at <time> expect d12 high <duration> within <duration>
//
// Times and durations as for --time; steps in order of time; '#' starts a
// comment outside double quotes. See docs/reference/scenarios.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/waveform.h"
#include "instruments/expectation.h"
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
  std::vector<board::Segment> a0;         // A0's changes, in order of time
  int first_a0_line = 0;                  // line of the first A0 step, 0 if none
  std::vector<ScenarioStep> steps;        // the other steps on the board, in order of time
  std::vector<Expectation> expectations;  // the expect steps, in order of time
  std::vector<std::string> files;         // the scenario and the CSV files it names
  struct Line {
    vsoc::Ns at;
    int line;
    std::string text;     // the step after its time, as a scenario replays it
    bool expect = false;  // an expect step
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

// One step typed while the run goes (--control, gdb's monitor): a step of a
// scenario without its "at <time>", applied at `now`; `line` numbers it.
// Added to `into` (its a0, steps, step_lines and files); "" or what is
// wrong with it. Blank text adds nothing. Expect steps are refused.
std::string parse_live_step(std::string_view text, vsoc::Ns now, int line, Scenario& into);

// Rows of "time,volts" from `text` read from `path`: a time from the step
// (a bare number in seconds, or with a unit as for --time), volts 0 to 3.3,
// times increasing. Blank lines, '#' comments and a first line without
// digits (a header) are skipped. On error, `error` is "PATH:LINE: what".
std::optional<board::Samples> parse_csv_samples(std::string_view text, const std::string& path,
                                                std::string& error);

}  // namespace sim
