// A frame on a USART's TX line: a start bit (low), 8 or 9 data bits LSB
// first (parity in the last one) and 0.5 to 2 stop bits (high), each bit
// `bit_cycles` of PCLK1. Edges are counted in half bits from an epoch (the
// start of a back-to-back run of frames at one clock) in half PCLK1 cycles,
// so a long stream does not drift by rounding: the transmitter's own frame
// times and what it publishes of the frame's edges both come from edge().
#pragma once

#include <cstdint>

#include "vsoc/time.h"

namespace vsoc {

struct UsartFrame {
  Ns start = 0;             // start bit begins
  Ns end = 0;               // last stop bit ends
  uint16_t data = 0;        // data bits as sent, LSB first, parity included
  uint8_t data_bits = 8;    // 8 or 9
  uint8_t stop_halves = 2;  // stop bits in half bits: 1, 2, 3 or 4
  uint32_t bit_cycles = 0;  // PCLK1 cycles per bit
  uint32_t pclk_hz = 0;
  Ns epoch = 0;
  uint64_t start_cycles2 = 0;  // half PCLK1 cycles from epoch to start

  // The frame's length in half bits.
  unsigned halves() const { return 2u * (1u + data_bits) + stop_halves; }
  // The edge `h` half bits after the start bit's: edge(0) is `start` (to the
  // ns it was rounded to), edge(2 + 2k) where data bit k begins,
  // edge(2 + 2 x data_bits) where the stop bits do, edge(halves()) `end`.
  Ns edge(unsigned h) const {
    return epoch + cycles_to_ns(start_cycles2 + uint64_t{h} * bit_cycles, uint64_t{2} * pclk_hz);
  }
};

}  // namespace vsoc
