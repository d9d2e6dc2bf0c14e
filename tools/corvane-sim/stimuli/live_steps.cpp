#include "stimuli/live_steps.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

namespace {

// "1.13125s", "2s": exact to the nanosecond, as a scenario reads it.
std::string exact_time(vsoc::Ns t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%09" PRIu64, t / vsoc::kS, t % vsoc::kS);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "s";
}

}  // namespace

LiveSteps::LiveSteps(ScenarioPlayer& player, const vsoc::Clock& clock, bool a0_wired)
    : player_(player), clock_(clock), a0_wired_(a0_wired) {}

std::string LiveSteps::apply(std::string_view text, std::string_view from) {
  const vsoc::Ns now = clock_.now();
  Scenario step;
  const std::string error = parse_live_step(text, now, static_cast<int>(applied_.size()) + 1, step);
  if (!error.empty()) return error;
  if (step.step_lines.empty()) return {};
  if (!step.a0.empty() && a0_wired_) return "A0 is wired by --a0-from, a step cannot set its level";
  player_.add(step.a0, step.steps);
  applied_.push_back(step.step_lines.front());
  if (listener_) listener_(now, applied_.back().text, from);
  return {};
}

std::string LiveSteps::record(const Scenario& scenario) const {
  std::string s =
      "# The steps of a corvane-sim run, the live ones at the times they were applied:\n"
      "# replayed with --scenario, the run goes as it went.\n";
  auto live = applied_.begin();
  const auto put_live_up_to = [&](vsoc::Ns t, bool inclusive) {
    for (; live != applied_.end() && (live->at < t || (inclusive && live->at == t)); ++live)
      s += "at " + exact_time(live->at) + " " + live->text + "  # live\n";
  };
  for (const auto& line : scenario.step_lines) {
    put_live_up_to(line.at, false);
    s += "at " + exact_time(line.at) + " " + line.text + "\n";
  }
  put_live_up_to(vsoc::kNever, true);
  return s;
}

std::string LiveSteps::help() {
  return "a0 V                              A0 at V volts (0 to 3.3)\n"
         "a0 ramp V1 to V2 over D           A0 from V1 to V2 in D\n"
         "a0 sine V amplitude A frequency F A0 = V + A sin(2 pi F t), F as 2Hz\n"
         "a0 csv FILE                       A0 follows FILE's rows time,volts\n"
         "dac unplug | dac plug             the DAC stops / starts acknowledging\n"
         "dac-vdd V                         the DAC's supply at V volts\n"
         "adc stuck for D                   the ADC's conversions do not end for D\n"
         "irq hold for D                    interrupts held off for D\n";
}

}  // namespace sim
