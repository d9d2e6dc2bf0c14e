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

// A sample rate as the messages give it: "250 kHz", "23.8095 MHz".
std::string rate_text(double hz);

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
  // Why a family could not run: its channels are missing, or the rate.
  std::string i2c_skip, uart_skip, pwm_skip;
  // The capture starts at the board's power-on: its first line is the
  // first ever, which waits for the transmitter's idle frame too.
  bool first_line_ever = false;
  std::vector<Line> lines;  // on TX
  DutySteps d12;

  // A new result, skipped until it passes or fails.
  CheckResult& add(const std::string& name);
  void skip_all(const std::vector<std::string>& names, const std::string& why);
  // Whether a family's checks can run; else each of `names` is skipped
  // with the reason, kept in `why` for the checks across families.
  bool readable(const std::vector<std::string>& names, const Needs& needs, std::string& why);
  // Why a check across the families with these reasons cannot run (the
  // first there is, its wires named), or "".
  std::string cannot_cross(const std::vector<std::pair<const char*, const std::string*>>& families,
                           const char* channels_needed) const;
};

void pass(CheckResult& r, std::string figure);
void fail(CheckResult& r, std::string figure, std::string detail);

}  // namespace check
