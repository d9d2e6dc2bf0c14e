#include "session/stimuli.h"

#include <algorithm>
#include <cstdio>

namespace sim {

std::string Stimuli::load(const Options& o) {
  if (o.scenario_path.empty()) return {};
  ScenarioResult loaded = load_scenario(o.scenario_path);
  if (!loaded.scenario) return loaded.error;
  scenario_ = std::move(*loaded.scenario);
  if (scenario_.first_a0_line != 0 && o.a0_from != Options::A0From::kSource)
    return o.scenario_path + ":" + std::to_string(scenario_.first_a0_line) +
           ": A0 is wired by --a0-from, a scenario cannot set its level";
  return {};
}

void Stimuli::report_late_steps(const Options& o) const {
  const auto& lines = scenario_.step_lines;
  const auto late = std::find_if(lines.begin(), lines.end(),
                                 [&](const Scenario::Line& l) { return l.at >= o.duration_ns; });
  if (late == lines.end()) return;
  const auto more = lines.end() - late - 1;
  const std::string rest =
      more == 0 ? std::string() : " (nor the " + std::to_string(more) + " after it)";
  std::fprintf(stderr,
               "corvane-sim: %s:%d: the step at %.9g s is not played: the run ends at %.9g s%s\n",
               o.scenario_path.c_str(), late->line, static_cast<double>(late->at) / 1e9,
               static_cast<double>(o.duration_ns) / 1e9, rest.c_str());
}

void Stimuli::attach(const Options& o, board::NucleoL152re& board) {
  a0_wire_.emplace(o, board);
  if (!o.scenario_path.empty()) player_.emplace(scenario_, board, o.adc_stuck);
}

}  // namespace sim
