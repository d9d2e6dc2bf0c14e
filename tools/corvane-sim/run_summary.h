// Figures of a run for the end-of-run summary: DAC frames and rate, sine
// frequency, console reports and their spacing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "board/observer.h"

namespace sim {

class RunSummary : public board::Observer {
 public:
  static constexpr unsigned kSinePoints = 32;

  void i2c(const board::I2cTransaction& tr) override;
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override;

  uint64_t frames() const { return frames_; }
  uint64_t dac_updates() const { return dac_updates_; }
  uint64_t reports() const { return reports_; }
  vsoc::Ns min_interval() const { return min_interval_; }
  vsoc::Ns max_interval() const { return max_interval_; }

  // DAC updates a second while streaming, the report holds left out.
  double streaming_rate() const;

  void print(std::FILE* out, vsoc::Ns simulated, double wall_seconds) const;

 private:
  // Gaps between DAC updates longer than this are holds, not streaming.
  static constexpr vsoc::Ns kHoldNs = 2'000'000;

  uint64_t frames_ = 0;
  uint64_t dac_updates_ = 0;
  vsoc::Ns last_update_ = 0;
  uint64_t streaming_updates_ = 0;  // updates that followed the previous one closely
  vsoc::Ns streaming_ns_ = 0;
  uint64_t reports_ = 0;
  vsoc::Ns first_report_ = 0, last_report_ = 0;
  vsoc::Ns min_interval_ = 0, max_interval_ = 0;
};

}  // namespace sim
