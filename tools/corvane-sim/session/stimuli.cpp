#include "session/stimuli.h"

#include <algorithm>
#include <cstdio>

#include "options/values.h"

namespace sim {

namespace {

double seconds(vsoc::Ns t) {
  return static_cast<double>(t) / 1e9;
}

}  // namespace

std::string Stimuli::load(const Options& o) {
  if (!o.scenario_path.empty()) {
    ScenarioResult loaded = load_scenario(o.scenario_path);
    if (!loaded.scenario) return loaded.error;
    scenario_ = std::move(*loaded.scenario);
    if (scenario_.first_a0_line != 0 && o.a0_from != Options::A0From::kSource)
      return o.scenario_path + ":" + std::to_string(scenario_.first_a0_line) +
             ": A0 is wired by --a0-from, a scenario cannot set its level";
    for (const Expectation& e : scenario_.expectations) {
      if (e.end() <= o.duration_ns) continue;
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    ": the window ends at %.9g s, after the end of the run at %.9g s: it could "
                    "never be judged",
                    seconds(e.end()), seconds(o.duration_ns));
      return e.where() + buf;
    }
  }
  if (o.control_path.empty()) return {};
  return control_.open(o.control_path);
}

void Stimuli::report_late_steps(const Options& o) const {
  const auto& lines = scenario_.step_lines;
  const auto late = std::find_if(lines.begin(), lines.end(),
                                 [&](const Scenario::Line& l) { return l.at >= o.duration_ns; });
  if (late == lines.end()) return;
  const auto more = lines.end() - late - 1;
  const std::string rest =
      more == 0 ? std::string() : " (nor the " + std::to_string(more) + " after it)";
  std::fprintf(
      stderr, "corvane-sim: %s:%d: the step at %.9g s is not played: the run ends at %.9g s%s\n",
      o.scenario_path.c_str(), late->line, seconds(late->at), seconds(o.duration_ns), rest.c_str());
}

void Stimuli::attach(const Options& o, board::NucleoL152re& board,
                     std::function<void(const std::string&)> say) {
  a0_wire_.emplace(o, board);
  const bool live = !o.control_path.empty() || o.gdb_port.has_value();
  if (!o.scenario_path.empty() || live) player_.emplace(scenario_, board, o.adc_stuck);
  if (!live) return;
  say_ = std::move(say);
  live_.emplace(*player_, board.chip.clock, o.a0_from != Options::A0From::kSource);
  monitor_.apply = [this](std::string_view command) { return live_->apply(command, "monitor"); };
  monitor_.help = LiveSteps::help();
}

void Stimuli::on_applied(LiveSteps::Listener listener) {
  if (live_) live_->on_applied(std::move(listener));
}

void Stimuli::wait(ControlReader::Deadline until) {
  control_.wait_until(
      until, [this](std::string_view line, bool too_long) { take_control_line(line, too_long); });
}

void Stimuli::take_control_line(std::string_view line, bool too_long) {
  ++control_lines_;
  const std::string where = "--control: line " + std::to_string(control_lines_) + ": ";
  if (too_long) {
    say_(where + "longer than " + std::to_string(ControlReader::kMaxLine) + " bytes: ignored");
    return;
  }
  const size_t before = live_->applied().size();
  const std::string error = live_->apply(line, "control");
  if (!error.empty()) {
    say_(where + printable(error) + ": ignored");
  } else if (live_->applied().size() > before) {
    const Scenario::Line& step = live_->applied().back();
    char buf[48];
    std::snprintf(buf, sizeof buf, "at %.9f s: ", seconds(step.at));
    say_(buf + step.text);
  }
}

std::string Stimuli::record() const {
  return live_ ? live_->record(scenario_) : std::string();
}

}  // namespace sim
