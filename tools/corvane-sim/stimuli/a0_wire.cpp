#include "stimuli/a0_wire.h"

namespace sim {

A0Wire::A0Wire(const Options& options, board::NucleoL152re& board) {
  switch (options.a0_from) {
    case Options::A0From::kSource:
      break;
    case Options::A0From::kDac: {
      const board::Mcp4725& dac = board.dac;
      // As it settles after each change; clamped by the source.
      board.a0.follow([&dac](vsoc::Ns t) { return dac.output_uv_at(t); });
      break;
    }
    case Options::A0From::kPwmRc:
      rc_.emplace(options.rc_ohms * options.rc_farads, kChipVddUv);
      board.d12_probe.set_level_listener(
          [this](vsoc::Ns t, bool high) { rc_->set_level(t, high); });
      board.a0.follow([this](vsoc::Ns t) { return (*rc_)(t); });
      break;
  }
}

}  // namespace sim
