// A wire on A0 from another output of the board (--a0-from): the DAC's
// output, or D12 (PA6) through an RC low-pass, its high level the chip's
// VDD (3.3 V).
#pragma once

#include <optional>

#include "board/nucleo_l152re.h"
#include "board/rc_low_pass.h"
#include "options/options.h"

namespace sim {

class A0Wire {
 public:
  static constexpr uint64_t kChipVddUv = 3'300'000;

  // Wires `board`'s A0 as `options` say (nothing for A0From::kSource). The
  // board must not use the wire after the A0Wire is gone.
  A0Wire(const Options& options, board::NucleoL152re& board);
  A0Wire(const A0Wire&) = delete;
  A0Wire& operator=(const A0Wire&) = delete;

 private:
  std::optional<board::RcLowPass> rc_;
};

}  // namespace sim
