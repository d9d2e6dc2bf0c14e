#include "mbed/i2c.h"

namespace mbed {

I2C::I2C(PinName sda, PinName scl) : usable_(sda == PB_9 && scl == PB_8) {
  if (usable_) master_.init(kDefaultHz);
}

void I2C::frequency(int hz) {
  if (usable_ && hz > 0) master_.init(static_cast<uint32_t>(hz));
}

int I2C::write(int address, const char* data, int length, bool repeated) {
  return usable_ ? master_.write(address, data, length, repeated) : 1;
}

int I2C::read(int address, char* data, int length, bool repeated) {
  return usable_ ? master_.read(address, data, length, repeated) : 1;
}

}  // namespace mbed
