#include "instruments/run_summary.h"

namespace sim {

namespace {

double seconds(vsoc::Ns t) {
  return static_cast<double>(t) / 1e9;
}

unsigned long long ull(uint64_t v) {
  return static_cast<unsigned long long>(v);
}

}  // namespace

void RunSummary::print(std::FILE* out, vsoc::Ns simulated, double wall_seconds,
                       const std::string& firmware, const std::string& cpu,
                       const std::string& expectations) const {
  const double sim_s = seconds(simulated);
  const double frame_rate = sim_s > 0 ? static_cast<double>(m_.frames()) / sim_s : 0;
  const double streaming = m_.streaming_rate();
  std::fprintf(out, "corvane-sim: simulated %.6f s\n", sim_s);
  std::fprintf(out, "  firmware     %s\n", firmware.c_str());
  std::fprintf(out, "  DAC frames   %llu (%.1f/s), %llu updates, %.1f/s while streaming\n",
               ull(m_.frames()), frame_rate, ull(m_.dac_updates()), streaming);
  if (streaming > 0)
    std::fprintf(out, "  sine         %.2f Hz (%u points), %llu periods, %.2f Hz with the holds\n",
                 streaming / kSinePoints, kSinePoints, ull(m_.sine_periods()), m_.sine_mean_hz());
  else
    std::fprintf(out, "  sine         none: nothing was streamed\n");
  const auto& iv = m_.report_intervals();
  if (const auto mean = m_.mean_report_interval()) {
    std::fprintf(out, "  reports      %llu, every %.6f s (min %.6f, max %.6f)\n", ull(m_.reports()),
                 seconds(*mean), seconds(iv.min), seconds(iv.max));
  } else {
    std::fprintf(out, "  reports      %llu\n", ull(m_.reports()));
  }
  const auto& holds = m_.holds();
  if (holds.count > 0)
    std::fprintf(out, "  DAC holds    %llu at the reports, %.3f to %.3f ms\n", ull(holds.count),
                 static_cast<double>(holds.min) / 1e6, static_cast<double>(holds.max) / 1e6);
  if (m_.pwm_changes() > 0) {
    std::fprintf(out, "  PWM          %llu duty changes, period %.3f ms, %zu high times",
                 ull(m_.pwm_changes()), static_cast<double>(m_.pwm_period()) / 1e6,
                 m_.high_times().size());
    if (const auto sw = m_.sweep())
      std::fprintf(out, ", sweep %.6f s (%zu steps)\n", seconds(sw->period_ns), sw->steps);
    else
      std::fprintf(out, ", no full sweep\n");
  }
  if (m_.ticks_checked() > 0)
    std::fprintf(out, "  ticks        %llu checked, %llu late\n", ull(m_.ticks_checked()),
                 ull(m_.late_ticks()));
  if (!cpu.empty()) std::fprintf(out, "  CPU          %s\n", cpu.c_str());
  if (!expectations.empty()) std::fprintf(out, "  expectations %s\n", expectations.c_str());
  const double speedup = wall_seconds > 0 ? sim_s / wall_seconds : 0;
  std::fprintf(out, "  wall time    %.3f s, %.0fx real time\n", wall_seconds, speedup);
}

}  // namespace sim
