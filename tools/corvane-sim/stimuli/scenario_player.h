// Plays a scenario on the virtual board: A0 follows the scenario's levels
// (evaluated when the ADC samples), and every other step is applied by an
// event on the chip's event queue at its exact time.
#pragma once

#include <cstddef>
#include <vector>

#include "board/nucleo_l152re.h"
#include "board/waveform.h"
#include "stimuli/scenario.h"
#include "vsoc/event_queue.h"

namespace sim {

class ScenarioPlayer {
 public:
  // Takes over A0 if the scenario sets it, from the level it has now (the
  // command line's); `adc_stuck`: stuck from the start, whatever the
  // windows. The board must outlive the player's events.
  ScenarioPlayer(const Scenario& scenario, board::NucleoL152re& board, bool adc_stuck);
  ScenarioPlayer(const ScenarioPlayer&) = delete;
  ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

 private:
  enum class What { kDacUnplug, kDacPlug, kDacVdd, kStuckBegin, kStuckEnd, kHoldBegin, kHoldEnd };
  struct Action {
    vsoc::Ns at;
    What what;
    uint64_t microvolts;
  };

  void play();

  board::NucleoL152re& board_;
  board::Waveform a0_;
  std::vector<Action> actions_;  // in order of time
  size_t next_ = 0;
  int stuck_ = 0, held_ = 0;  // windows open (overlapping ones nest)
  vsoc::Event event_;
};

}  // namespace sim
