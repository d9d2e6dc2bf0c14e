// The JSON Lines event log: one object per observable event, written as the
// run goes, each line put together in a buffer and written in one go.
#pragma once

#include <cstdio>
#include <string_view>

#include "options/options.h"
#include "vsoc/observer.h"

namespace sim {

class EventLog : public vsoc::Observer {
 public:
  // Writes to `out` (owned by the caller) the kinds in `kinds` (EventKind mask).
  EventLog(std::FILE* out, uint8_t kinds) : out_(out), kinds_(kinds) {}

  void i2c(const vsoc::I2cTransaction& tr) override;
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) override;
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override;
  // A step applied while the run goes, from "control" or "monitor".
  void step(vsoc::Ns t, std::string_view text, std::string_view from);

  // The errno of the first write that failed, or 0.
  int error() const { return error_; }

 private:
  void write_out();                               // the buffer to the file
  void begin(vsoc::Ns t, std::string_view kind);  // {"t_ns":..,"kind":".."
  void end();                                     // } and the line out
  char* room(size_t n);                           // n free bytes at buf_ + len_
  void put(std::string_view s);
  void put(uint64_t v);
  void put_micro(uint64_t micro);  // as a decimal with six places
  void put_json_string(std::string_view s);

  std::FILE* out_;
  uint8_t kinds_;
  char buf_[256];  // the line being put together
  size_t len_ = 0;
  int error_ = 0;
};

}  // namespace sim
