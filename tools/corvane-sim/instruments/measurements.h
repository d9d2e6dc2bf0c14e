// Figures measured from what is observable on the board: the DAC's update
// rate and sine, the hold of the DAC at each console line, the PWM sweep and
// its high times, and the 100 ms ticks whose duty change came late.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vsoc/observer.h"

namespace sim {

class Measurements : public vsoc::Observer {
 public:
  static constexpr unsigned kSinePoints = 32;
  static constexpr vsoc::Ns kTickNs = 100 * vsoc::kMs;
  // Gaps between DAC updates longer than this are holds, not streaming.
  static constexpr vsoc::Ns kHoldNs = 2 * vsoc::kMs;
  // The first I2C START follows the arming of the ticker by less than this.
  static constexpr vsoc::Ns kArmSlackNs = vsoc::kMs;
  // Mid-scale of the 12-bit DAC: a rise through it starts a sine period.
  static constexpr uint16_t kMidCode = 2048;
  // Bounds on what is kept for long runs.
  static constexpr size_t kMaxPwmChanges = 4096;  // for the sweep period
  static constexpr size_t kMaxHighTimes = 256;

  void i2c(const vsoc::I2cTransaction& tr) override;
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) override;
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override;

  // The run ended at `t`: settles the ticks due by then.
  void finish(vsoc::Ns t);

  struct Range {
    uint64_t count = 0;
    vsoc::Ns min = 0, max = 0;
    void add(vsoc::Ns v);
  };

  uint64_t frames() const { return frames_; }
  uint64_t dac_updates() const { return dac_updates_; }
  // Updates a second over the whole run, and while streaming (holds left out).
  double update_rate(vsoc::Ns simulated) const;
  double streaming_rate() const;
  // Sine periods completed (mid-scale rise to mid-scale rise) and their mean
  // frequency, holds included.
  uint64_t sine_periods() const { return rises_ >= 2 ? rises_ - 1 : 0; }
  double sine_mean_hz() const;

  uint64_t reports() const { return reports_; }
  const Range& report_intervals() const { return intervals_; }
  std::optional<vsoc::Ns> mean_report_interval() const;
  const Range& holds() const { return holds_; }

  const std::set<vsoc::Ns>& high_times() const { return high_times_; }
  uint64_t pwm_changes() const { return pwm_changes_; }
  vsoc::Ns pwm_period() const { return pwm_period_; }
  // Time for the high times to go through one full cycle of their sequence
  // and start it again; empty unless a full cycle and the start of the next
  // were seen with nothing out of step.
  struct Sweep {
    vsoc::Ns period_ns = 0;
    size_t steps = 0;  // changes of high time in one sweep
  };
  std::optional<Sweep> sweep() const;

  std::optional<vsoc::Ns> tick_origin() const { return tick_origin_; }
  uint64_t ticks_checked() const { return ticks_checked_; }
  uint64_t late_ticks() const { return late_ticks_; }

  // Everything above, as JSON (deterministic: no wall time).
  nlohmann::ordered_json to_json(vsoc::Ns simulated) const;

 private:
  void settle_ticks_before(vsoc::Ns t);
  static constexpr size_t kRecent = 64;  // DAC update times kept for the holds

  uint64_t frames_ = 0;
  uint64_t dac_updates_ = 0;
  std::array<vsoc::Ns, kRecent> recent_{};  // ring of the latest update times
  uint64_t streaming_updates_ = 0;
  vsoc::Ns streaming_ns_ = 0;
  uint16_t last_code_ = 0;
  vsoc::Ns first_rise_ = 0, last_rise_ = 0;
  uint64_t rises_ = 0;

  uint64_t reports_ = 0;
  vsoc::Ns first_report_ = 0, last_report_ = 0;
  Range intervals_;
  Range holds_;
  std::optional<vsoc::Ns> pending_hold_from_;  // a line started after the latest update

  uint64_t pwm_changes_ = 0;
  vsoc::Ns pwm_period_ = 0;
  std::set<vsoc::Ns> high_times_;
  std::vector<std::pair<vsoc::Ns, vsoc::Ns>> changes_;  // (t, high), the first kMaxPwmChanges

  std::optional<vsoc::Ns> tick_origin_;
  uint64_t next_tick_ = 1;
  uint64_t ticks_checked_ = 0, late_ticks_ = 0;
};

}  // namespace sim
