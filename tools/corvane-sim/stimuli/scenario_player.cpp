#include "stimuli/scenario_player.h"

#include <algorithm>

namespace sim {

ScenarioPlayer::ScenarioPlayer(const Scenario& scenario, board::NucleoL152re& board, bool adc_stuck)
    : board_(board),
      a0_initial_uv_(board.a0(0)),
      a0_segments_(scenario.a0),
      a0_(a0_initial_uv_),
      stuck_(adc_stuck ? 1 : 0),
      event_(board.chip.clock.events(), [this] { play(); }) {
  if (!scenario.a0.empty()) follow_a0();
  for (const auto& s : scenario.steps) add_actions(s);
  std::stable_sort(actions_.begin(), actions_.end(),
                   [](const Action& a, const Action& b) { return a.at < b.at; });
  if (!actions_.empty()) event_.schedule(actions_.front().at);
}

void ScenarioPlayer::follow_a0() {
  a0_ = board::Waveform(a0_initial_uv_);
  for (const auto& segment : a0_segments_) a0_.add(segment);
  if (!board_.a0.following()) board_.a0.follow([this](vsoc::Ns t) { return a0_(t); });
}

void ScenarioPlayer::add(const std::vector<board::Segment>& a0,
                         const std::vector<ScenarioStep>& steps) {
  for (const auto& segment : a0) {
    // After the segments that start at or before it: the newest step wins.
    const auto at =
        std::upper_bound(a0_segments_.begin(), a0_segments_.end(), segment.start,
                         [](vsoc::Ns t, const board::Segment& s) { return t < s.start; });
    a0_segments_.insert(at, segment);
  }
  if (!a0.empty()) follow_a0();
  if (steps.empty()) return;
  for (const auto& s : steps) add_actions(s);
  // Only actions still to come move: the new ones are at or after now.
  std::stable_sort(actions_.begin() + static_cast<std::ptrdiff_t>(next_), actions_.end(),
                   [](const Action& a, const Action& b) { return a.at < b.at; });
  event_.schedule(actions_[next_].at);
}

void ScenarioPlayer::add_actions(const ScenarioStep& s) {
  using Kind = ScenarioStep::Kind;
  switch (s.kind) {
    case Kind::kDacUnplug:
      actions_.push_back({s.at, What::kDacUnplug, 0});
      break;
    case Kind::kDacPlug:
      actions_.push_back({s.at, What::kDacPlug, 0});
      break;
    case Kind::kDacVdd:
      actions_.push_back({s.at, What::kDacVdd, s.microvolts});
      break;
    case Kind::kAdcStuck:
      actions_.push_back({s.at, What::kStuckBegin, 0});
      actions_.push_back({s.at + s.duration, What::kStuckEnd, 0});
      break;
    case Kind::kIrqHold:
      actions_.push_back({s.at, What::kHoldBegin, 0});
      actions_.push_back({s.at + s.duration, What::kHoldEnd, 0});
      break;
  }
}

// Everything due now, then the event re-armed for the next time.
void ScenarioPlayer::play() {
  const vsoc::Ns now = board_.chip.clock.now();
  for (; next_ < actions_.size() && actions_[next_].at <= now; ++next_) {
    const Action& a = actions_[next_];
    switch (a.what) {
      case What::kDacUnplug:
        board_.dac.set_present(false);
        break;
      case What::kDacPlug:
        board_.dac.set_present(true);
        break;
      case What::kDacVdd:
        board_.dac.set_vdd_uv(a.microvolts);
        break;
      case What::kStuckBegin:
        if (stuck_++ == 0) board_.chip.adc1.set_stuck(true);
        break;
      case What::kStuckEnd:
        if (--stuck_ == 0) board_.chip.adc1.set_stuck(false);
        break;
      case What::kHoldBegin:
        if (held_++ == 0) board_.chip.interrupts.hold_interrupts(true);
        break;
      case What::kHoldEnd:
        if (--held_ == 0) board_.chip.interrupts.hold_interrupts(false);
        break;
    }
  }
  if (next_ < actions_.size()) event_.schedule(actions_[next_].at);
}

}  // namespace sim
