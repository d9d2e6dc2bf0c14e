// mbed-style I2C master. I2C1 on PB_9 (SDA) / PB_8 (SCL) is the only bus on
// these pins; any other pins give an object whose transfers all fail.
// Addresses are 8-bit (7-bit address << 1).
#pragma once

#include "drivers/i2c_master.h"
#include "mbed/pin_names.h"

namespace mbed {

class I2C {
 public:
  // Leaves the bus enabled as a 100 kHz standard-mode master.
  I2C(PinName sda, PinName scl);

  void frequency(int hz);
  // 0 on success (every byte acknowledged), non-zero otherwise.
  int write(int address, const char* data, int length, bool repeated = false);
  int read(int address, char* data, int length, bool repeated = false);

 private:
  static constexpr int kDefaultHz = 100'000;
  drivers::I2cMaster master_;
  bool usable_;
};

}  // namespace mbed
