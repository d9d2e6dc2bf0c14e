// What can be seen from outside the board: bus transactions, the DAC's
// output, the PWM pin and the console. Devices report here as things happen.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vsoc/time.h"

namespace board {

using vsoc::Ns;

struct I2cTransaction {
  Ns start_ns = 0;  // START condition
  Ns end_ns = 0;    // STOP condition (or the repeated START that ends it)
  uint8_t addr7 = 0;
  bool read = false;
  std::vector<uint8_t> data;  // bytes after the address byte
  bool ack = false;           // address and every written byte acknowledged
};

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void i2c(const I2cTransaction&) {}
  // The DAC output took `code`; Vout in microvolts.
  virtual void dac(Ns /*t*/, uint16_t /*code*/, uint64_t /*microvolts*/) {}
  // A PWM period starts at t with this high time.
  virtual void pwm(Ns /*t*/, Ns /*high_ns*/, Ns /*period_ns*/) {}
  // One console line (bytes up to and including LF): first start bit at t,
  // last stop bit ends at end_ns.
  virtual void console(Ns /*t*/, Ns /*end_ns*/, std::string_view /*line*/) {}
};

// Passes every observation on to several observers, in the order added.
class ObserverList : public Observer {
 public:
  void add(Observer* o) { list_.push_back(o); }
  void i2c(const I2cTransaction& tr) override {
    for (auto* o : list_) o->i2c(tr);
  }
  void dac(Ns t, uint16_t code, uint64_t microvolts) override {
    for (auto* o : list_) o->dac(t, code, microvolts);
  }
  void pwm(Ns t, Ns high_ns, Ns period_ns) override {
    for (auto* o : list_) o->pwm(t, high_ns, period_ns);
  }
  void console(Ns t, Ns end_ns, std::string_view line) override {
    for (auto* o : list_) o->console(t, end_ns, line);
  }

 private:
  std::vector<Observer*> list_;
};

}  // namespace board
