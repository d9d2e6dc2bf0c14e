// D12's PWM as the capture shows it: its periods in full, and the steps of
// its duty (runs of periods with one high time).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture.h"

namespace check {

struct WholePeriods {
  // A high time of 0 shows as one long period, the pin low through the
  // periods after the last pulse: split into the PWM's periods.
  std::vector<PwmPeriod> periods;
  // The first that is not a whole number of PWM periods within the tolerance.
  std::optional<PwmPeriod> off;
};

// The capture's periods after its first sample (the edge of sigrok's fill
// at a VCD's start is none), each within `tolerance_ns` of a whole number
// of 20 ms periods or else `off`.
WholePeriods whole_periods(const Capture& c, int64_t tolerance_ns);

struct DutyGroup {
  int64_t start_ns = 0;
  int64_t high_ns = 0;
  int periods = 0;
};

struct DutySteps {
  std::vector<DutyGroup> groups;  // groups[0] may be cut by the capture's start
  std::vector<int64_t> steps_ns;  // where each group after the first starts
};

// Periods in a row whose high times are within `tolerance_ns` of each other
// make one group.
DutySteps duty_steps(const std::vector<PwmPeriod>& periods, int64_t tolerance_ns);

}  // namespace check
