// What the checks of one capture share: the capture and the settings, the
// results so far, and what one family of checks measures for the others
// (the DAC frame's length, the report lines, D12's steps).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/console_lines.h"
#include "analysis/duty_steps.h"
#include "capture.h"
#include "checks.h"
#include "figures.h"

namespace check {

using common::format;

// A time in the capture as the checks give it: seconds, to the microsecond.
inline std::string seconds(int64_t ns) {
  return common::seconds(ns, 6);
}
inline double ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// What a family of checks needs of the capture.
struct Needs {
  bool channels = false;         // its channels are in the capture
  const char* no_channels = "";  // the reason when they are not
  double min_rate_hz = 0;        // the slowest sampling its decoding needs
  const char* min_rate_is = "";  // that rate as the protocol's ("4x SCL"), or ""
};

struct Context {
  Context(const Capture& capture, const Settings& settings, std::vector<CheckResult>& results)
      : c(capture), s(settings), out(results) {}
  const Capture& c;
  const Settings& s;
  std::vector<CheckResult>& out;
  int64_t res = 0;                                       // the capture's sample period
  int64_t frame_ns = kNominalFrameNs;                    // a DAC frame while streaming
  bool i2c_ok = false, uart_ok = false, pwm_ok = false;  // the families that could run
  std::vector<Line> lines;                               // on TX
  DutySteps d12;

  // A new result, skipped until it passes or fails.
  CheckResult& add(const std::string& name);
  void skip_all(const std::vector<std::string>& names, const std::string& why);
  // Whether a family's checks can run; else each of `names` is skipped
  // with the reason.
  bool readable(const std::vector<std::string>& names, const Needs& needs);
};

void pass(CheckResult& r, std::string figure);
void fail(CheckResult& r, std::string figure, std::string detail);

}  // namespace check
