// One expect step of a scenario: what the board must show on its wires in
// the window [at, at + span] (both ends included), and where it was written.
#pragma once

#include <cstdint>
#include <string>

#include "vsoc/time.h"

namespace sim {

struct Expectation {
  enum class Kind {
    kLine,          // a console line that is exactly `text` starts in the window
    kLineMatching,  // a console line that `text` (ECMAScript) matches starts in it
    kNoLine,        // no console line starts in it
    kDacRate,       // DAC updates in it / its length, from rate_min to rate_max a second
    kDacCode,       // the DAC's code is `code` at some time in it
    kD12High,       // a period of D12 that starts in it is high for `high_ns`
  };
  Kind kind = Kind::kLine;
  vsoc::Ns at = 0;
  vsoc::Ns span = 0;
  std::string text;  // kLine, kLineMatching: the console line's text without CR LF, the regex
  double rate_min = 0, rate_max = 0;  // kDacRate
  uint16_t code = 0;                  // kDacCode
  vsoc::Ns high_ns = 0;               // kD12High

  std::string file;  // the scenario, as named on the command line
  int line = 0;
  std::string step;  // the step as written: "at 2.2s expect no line for 50ms"

  vsoc::Ns end() const { return at + span; }
  // "FILE:LINE".
  std::string where() const { return file + ":" + std::to_string(line); }
};

}  // namespace sim
