#include "run_summary.h"

#include <algorithm>

namespace sim {

void RunSummary::i2c(const board::I2cTransaction&) {
  ++frames_;
}

void RunSummary::dac(vsoc::Ns t, uint16_t, uint64_t) {
  if (dac_updates_ > 0 && t - last_update_ < kHoldNs) {
    ++streaming_updates_;
    streaming_ns_ += t - last_update_;
  }
  last_update_ = t;
  ++dac_updates_;
}

double RunSummary::streaming_rate() const {
  return streaming_ns_ > 0
             ? static_cast<double>(streaming_updates_) * 1e9 / static_cast<double>(streaming_ns_)
             : 0;
}

void RunSummary::console(vsoc::Ns t, vsoc::Ns, std::string_view) {
  if (reports_ == 0) {
    first_report_ = t;
  } else {
    const vsoc::Ns gap = t - last_report_;
    min_interval_ = reports_ == 1 ? gap : std::min(min_interval_, gap);
    max_interval_ = std::max(max_interval_, gap);
  }
  last_report_ = t;
  ++reports_;
}

void RunSummary::print(std::FILE* out, vsoc::Ns simulated, double wall_seconds) const {
  const double sim_s = static_cast<double>(simulated) / 1e9;
  const double frame_rate = sim_s > 0 ? static_cast<double>(frames_) / sim_s : 0;
  const double streaming = streaming_rate();
  std::fprintf(out, "corvane-sim: simulated %.6f s\n", sim_s);
  std::fprintf(out, "  DAC frames   %llu (%.1f/s), %llu updates, %.1f/s while streaming\n",
               static_cast<unsigned long long>(frames_), frame_rate,
               static_cast<unsigned long long>(dac_updates_), streaming);
  std::fprintf(out, "  sine         %.2f Hz (%u points)\n", streaming / kSinePoints, kSinePoints);
  if (reports_ >= 2) {
    const double mean =
        static_cast<double>(last_report_ - first_report_) / 1e9 / static_cast<double>(reports_ - 1);
    std::fprintf(out, "  reports      %llu, every %.6f s (min %.6f, max %.6f)\n",
                 static_cast<unsigned long long>(reports_), mean,
                 static_cast<double>(min_interval_) / 1e9,
                 static_cast<double>(max_interval_) / 1e9);
  } else {
    std::fprintf(out, "  reports      %llu\n", static_cast<unsigned long long>(reports_));
  }
  const double speedup = wall_seconds > 0 ? sim_s / wall_seconds : 0;
  std::fprintf(out, "  wall time    %.3f s, %.0fx real time\n", wall_seconds, speedup);
}

}  // namespace sim
