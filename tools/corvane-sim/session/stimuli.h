// What the run does to the board from outside: the scenario (--scenario),
// read and checked whole before anything is written, and played on the
// board with A0's wiring (--a0-from); the steps applied while the run goes
// (--control, read while the pacer waits, and gdb's `monitor`).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/nucleo_l152re.h"
#include "debug/gdb_server.h"
#include "options/options.h"
#include "stimuli/a0_wire.h"
#include "stimuli/control_reader.h"
#include "stimuli/live_steps.h"
#include "stimuli/scenario.h"
#include "stimuli/scenario_player.h"

namespace sim {

class Stimuli {
 public:
  // Reads and checks --scenario, if given, and opens --control: "" or the
  // refusal. An expect step whose window ends after --time is refused.
  std::string load(const Options& o);
  // One line on standard error when steps fall at or after the end of the
  // run: they are never played.
  void report_late_steps(const Options& o) const;
  // The files the scenario reads: itself and its CSV files.
  const std::vector<std::string>& files() const { return scenario_.files; }
  const std::vector<Expectation>& expectations() const { return scenario_.expectations; }

  // Wires A0 and plays the scenario on `board`, which must outlive them;
  // with --control or --gdb, takes steps as the run goes. `say` writes a
  // line on standard error (a live step applied, or refused).
  void attach(const Options& o, board::NucleoL152re& board,
              std::function<void(const std::string&)> say);
  // Each step applied live goes to `listener` too (the event log).
  void on_applied(LiveSteps::Listener listener);

  // --control: the pacer's wait for the wall clock, reading the steps that
  // come meanwhile and applying each at once.
  void wait(ControlReader::Deadline until);
  // The steps gdb's `monitor` applies, or null without them.
  const MonitorSteps* monitor_steps() const { return live_ ? &monitor_ : nullptr; }
  // --record-steps: the scenario's steps and the live ones as a scenario.
  std::string record() const;

 private:
  void take_control_line(std::string_view line, bool too_long);

  Scenario scenario_;
  ControlReader control_;
  int control_lines_ = 0;
  std::function<void(const std::string&)> say_;
  std::optional<A0Wire> a0_wire_;
  std::optional<ScenarioPlayer> player_;
  std::optional<LiveSteps> live_;
  MonitorSteps monitor_;
};

}  // namespace sim
