// I2C1 as a polled bus master on PB8 (SCL) and PB9 (SDA), following the
// reference manual's master transmitter and receiver sequences. Every wait
// is bounded by kPollBound polls of a status register; a failed transfer
// releases the bus so the next one starts clean. Addresses are the 8-bit
// form (7-bit address << 1); bit 0 is set by the call.
#pragma once

#include <cstdint>

namespace drivers {

class I2cMaster {
 public:
  static constexpr uint32_t kPollBound = 4096;

  // Clocks, pins (AF4 open drain, no internal pull: the pull-ups are on the
  // add-on board) and a reset interface set up as master for `bus_hz`
  // (standard mode up to 100 kHz, fast mode above) from the running PCLK1.
  void init(uint32_t bus_hz);

  // 0 when the address and every byte were acknowledged, 1 otherwise.
  // `repeated`: no STOP at the end, the next transfer starts with a repeated START.
  int write(int address8, const char* data, int length, bool repeated);
  int read(int address8, char* data, int length, bool repeated);
};

}  // namespace drivers
