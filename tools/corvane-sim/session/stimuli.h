// What the run does to the board from outside: the scenario (--scenario),
// read and checked whole before anything is written, and played on the
// board with A0's wiring (--a0-from).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/nucleo_l152re.h"
#include "options/options.h"
#include "stimuli/a0_wire.h"
#include "stimuli/scenario.h"
#include "stimuli/scenario_player.h"

namespace sim {

class Stimuli {
 public:
  // Reads and checks --scenario, if given: "" or the refusal.
  std::string load(const Options& o);
  // One line on standard error when steps fall at or after the end of the
  // run: they are never played.
  void report_late_steps(const Options& o) const;
  // The files the scenario reads: itself and its CSV files.
  const std::vector<std::string>& files() const { return scenario_.files; }

  // Wires A0 and plays the scenario on `board`, which must outlive them.
  void attach(const Options& o, board::NucleoL152re& board);

 private:
  Scenario scenario_;
  std::optional<A0Wire> a0_wire_;
  std::optional<ScenarioPlayer> player_;
};

}  // namespace sim
