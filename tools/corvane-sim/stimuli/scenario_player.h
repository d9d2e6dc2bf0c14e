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

  // Steps typed while the run goes, at the board's time or after it: A0's
  // new segments (A0 follows the scenario from then on, if it did not yet)
  // and the other steps, played as the scenario's are.
  void add(const std::vector<board::Segment>& a0, const std::vector<ScenarioStep>& steps);

 private:
  enum class What { kDacUnplug, kDacPlug, kDacVdd, kStuckBegin, kStuckEnd, kHoldBegin, kHoldEnd };
  struct Action {
    vsoc::Ns at;
    What what;
    uint64_t microvolts;
  };

  void play();
  void add_actions(const ScenarioStep& s);
  void follow_a0();

  board::NucleoL152re& board_;
  const uint64_t a0_initial_uv_;
  std::vector<board::Segment> a0_segments_;  // in order of time
  board::Waveform a0_;
  std::vector<Action> actions_;  // in order of time
  size_t next_ = 0;
  int stuck_ = 0, held_ = 0;  // windows open (overlapping ones nest)
  vsoc::Event event_;
};

}  // namespace sim
