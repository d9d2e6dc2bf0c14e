// What the I2C bus wires connect to: the devices' side of the bus. The
// controller calls it once per condition and per byte, from the event that
// completes that condition or byte, with `t` the moment it is on the bus;
// nothing else happens on the bus between `t` and the call.
#pragma once

#include <cstdint>

#include "vsoc/time.h"

namespace vsoc {

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // START or repeated START: SDA falls while SCL is high.
  virtual void on_start(Ns t) = 0;
  // Address byte; `t` is the ninth (ACK) clock. True = ACK.
  virtual bool on_address(Ns t, uint8_t addr7, bool read) = 0;
  // Byte written by the controller; `t` is the end of its ACK clock (the
  // ninth SCL pulse falls). True = ACK.
  virtual bool on_write(Ns t, uint8_t byte) = 0;
  // Byte read by the controller; `t` is its first clock, when the device
  // starts driving it.
  virtual uint8_t on_read(Ns t) = 0;
  // STOP: SDA rises while SCL is high (also when the controller lets go of
  // the lines by a reset in the middle of a transfer).
  virtual void on_stop(Ns t) = 0;
};

}  // namespace vsoc
