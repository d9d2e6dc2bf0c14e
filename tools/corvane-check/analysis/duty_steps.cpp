#include "analysis/duty_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "checks.h"

namespace check {

WholePeriods whole_periods(const Capture& c, int64_t tolerance_ns) {
  WholePeriods w;
  for (const auto& p : c.periods) {
    if (p.start_ns <= c.start_ns) continue;
    const int64_t m = std::max<int64_t>(
        1, std::llround(static_cast<double>(p.period_ns) / static_cast<double>(kPwmPeriodNs)));
    if (std::llabs(p.period_ns - m * kPwmPeriodNs) > m * tolerance_ns && !w.off) w.off = p;
    const int64_t each = p.period_ns / m;
    w.periods.push_back({p.start_ns, each, p.high_ns});
    for (int64_t k = 1; k < m; ++k) w.periods.push_back({p.start_ns + k * each, each, 0});
  }
  return w;
}

DutySteps duty_steps(const std::vector<PwmPeriod>& periods, int64_t tolerance_ns) {
  DutySteps d;
  for (const auto& p : periods) {
    if (!d.groups.empty() && std::llabs(d.groups.back().high_ns - p.high_ns) <= tolerance_ns) {
      ++d.groups.back().periods;
      continue;
    }
    d.groups.push_back({p.start_ns, p.high_ns, 1});
    if (d.groups.size() > 1) d.steps_ns.push_back(p.start_ns);
  }
  return d;
}

}  // namespace check
