#include "drivers/millis.h"

#include "drivers/us_ticker.h"

namespace drivers {

uint32_t millis() {
  return UsTicker::read_ms();
}

}  // namespace drivers
