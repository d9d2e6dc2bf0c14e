// Steps applied while the run goes, typed on --control or given to gdb's
// `monitor`: each a scenario's step without its "at <time>", played from the
// board's time when it comes. Every step applied is kept with its time, for
// the event log and for --record-steps, which writes them (with the
// scenario's own steps) as a scenario that replays the run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stimuli/scenario.h"
#include "stimuli/scenario_player.h"
#include "vsoc/clock.h"

namespace sim {

class LiveSteps {
 public:
  // Plays the steps on `player`, at `clock`'s time; `a0_wired`: A0 is
  // wired by --a0-from, so steps cannot set it. Both must outlive this.
  LiveSteps(ScenarioPlayer& player, const vsoc::Clock& clock, bool a0_wired);

  // Called with each step applied: its time, its text, where it came from.
  using Listener = std::function<void(vsoc::Ns t, std::string_view text, std::string_view from)>;
  void on_applied(Listener listener) { listener_ = std::move(listener); }

  // Applies `text` (from "control" or "monitor") now: "" or why it was not.
  // A blank line is no step and is not applied.
  std::string apply(std::string_view text, std::string_view from);

  // The steps applied so far, in order of time.
  const std::vector<Scenario::Line>& applied() const { return applied_; }

  // The scenario that replays the run: `scenario`'s steps and the ones
  // applied live, in order of time (a live step after a scenario's at the
  // same time), each "at <time> <step>" with its exact time.
  std::string record(const Scenario& scenario) const;

  // The steps that can be typed, one a line, for `monitor help`.
  static std::string help();

 private:
  ScenarioPlayer& player_;
  const vsoc::Clock& clock_;
  const bool a0_wired_;
  std::vector<Scenario::Line> applied_;
  Listener listener_;
};

}  // namespace sim
