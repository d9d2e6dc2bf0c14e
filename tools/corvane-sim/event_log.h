// The JSON Lines event log: one object per observable event, written as the
// run goes.
#pragma once

#include <cstdio>

#include "board/observer.h"
#include "options.h"

namespace sim {

class EventLog : public board::Observer {
 public:
  // Writes to `out` (owned by the caller) the kinds in `kinds` (EventKind mask).
  EventLog(std::FILE* out, uint8_t kinds) : out_(out), kinds_(kinds) {}

  void i2c(const board::I2cTransaction& tr) override;
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) override;
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override;

 private:
  std::FILE* out_;
  uint8_t kinds_;
};

}  // namespace sim
