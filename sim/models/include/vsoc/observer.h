// What can be seen of the virtual board as it runs, told to one Observer
// (an ObserverList passes everything on to several, in the order added) by
// the chip's models and the board's devices, which get it when they are
// built. Instruments (event log, waveform trace, measurements, plot) learn
// from here alone what happens; of the board they read at most what it is
// set up to be (a level at power-on, A0's source, the DAC's settling curve).
//
// Contract:
// - Each callback comes from the simulation step that completes what it
//   tells, synchronously, while the clock stands at that step's time
//   ("now"). `t` is when it happened on the wire or pin, in ns since
//   power-on, never after now.
// - What is known only once it is over is told then, with the time it
//   began: a transaction or a byte on the I2C bus (its ACK), a USART frame,
//   a console line. Of the wire level: the I2C controller does one condition
//   or byte at a time, each beginning no earlier than the one before it was
//   told, and a USART frame is told as it starts too; so an observer that
//   puts edges in time order can pass on everything before both the latest
//   I2C callback's now and the start of the frame on the line.
// - Observers watch: they must not change what they observe (no register
//   access, no re-wiring, no events on the clock's queue, nothing written to
//   a model or device), so a run gives the same results with or without
//   them. What an observer is given lives only for the call.
//
// The board-level observations reach every observer. The wire-level ones
// reach only observers that listen to their topic, and a model asks whether
// anyone listens before it puts one together: on the hot paths (an I2C byte
// every 90 us) what nobody listens to costs a test and a branch. Models and
// devices tell the observer they are routed to: the one they were given or,
// for a list with a single observer to tell, that one.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vsoc/models/scl_timing.h"
#include "vsoc/models/usart_frame.h"
#include "vsoc/time.h"

namespace vsoc {

// A transaction on the board's I2C bus, from its START to its STOP or the
// repeated START that ends it.
struct I2cTransaction {
  Ns start_ns = 0;  // START condition
  Ns end_ns = 0;    // STOP condition (or the repeated START that ends it)
  uint8_t addr7 = 0;
  bool read = false;
  std::vector<uint8_t> data;  // bytes after the address byte
  bool ack = false;           // address and every written byte acknowledged
};

enum class I2cCondition : uint8_t { kStart, kRepeatedStart, kStop };

// A byte on the I2C bus as it went over the wires.
struct I2cByte {
  enum class Kind : uint8_t { kAddress, kWrite, kRead };
  Ns start = 0;       // the SCL fall before its first bit; edges from scl
  SclTiming scl;      // of its transfer
  uint8_t value = 0;  // MSB first; an address byte with R/W in bit 0
  Kind kind = Kind::kAddress;
  // SDA low on the ninth clock: the device's answer to an address or a
  // written byte, the controller's to a byte it reads.
  bool ack = false;
};

// A GPIO pin: port 0 is A.
struct Pin {
  uint8_t port = 0;
  uint8_t number = 0;
  bool operator==(const Pin&) const = default;
};

class Observer {
 public:
  // Topics of the wire-level observations, a mask.
  enum Topic : unsigned {
    kI2cBus = 1u << 0,   // i2c_condition, i2c_byte
    kUsartTx = 1u << 1,  // usart_tx_start, usart_tx_end
    kPins = 1u << 2,     // pin_level
    kAnalog = 1u << 3,   // adc_sample
    kEveryTopic = kI2cBus | kUsartTx | kPins | kAnalog,
  };

  // `topics`: the wire-level observations it is told about.
  explicit Observer(unsigned topics = 0) : topics_(topics), to_all_(this) { route_.fill(this); }
  virtual ~Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  unsigned topics() const { return topics_; }
  bool listens(unsigned topic) const { return (topics_ & topic) != 0; }
  // Whom to tell about one topic, and whom to tell the board level.
  Observer& to(Topic topic) const { return *route_[index(topic)]; }
  Observer& to_all() const { return *to_all_; }

  // Listens to nothing: what a model built without an observer tells.
  static Observer& nobody() {
    static Observer none;
    return none;
  }

  // --- The board's devices: every observer ---

  // The board's I2C bus: a transaction is over, told at its STOP or at the
  // repeated START that ends it.
  virtual void i2c(const I2cTransaction&) {}
  // The MCP4725: its output took `code` at t (now: the end of the ACK clock
  // of the command's last byte), settling to `microvolts`.
  virtual void dac(Ns /*t*/, uint16_t /*code*/, uint64_t /*microvolts*/) {}
  // The probe on D12: a PWM period starts at t (now), the first one seen or
  // one with a high time other than the last one told.
  virtual void pwm(Ns /*t*/, Ns /*high_ns*/, Ns /*period_ns*/) {}
  // The terminal: one console line (bytes up to and including LF), its first
  // start bit at t, its last stop bit over at end_ns (now; a last line
  // without LF is told at the end of the run).
  virtual void console(Ns /*t*/, Ns /*end_ns*/, std::string_view /*line*/) {}

  // --- Wire level: observers that listen to the topic ---

  // kI2cBus, the I2C controller, on PB8/PB9 (routed to it, open drain): a
  // START or repeated START, SDA falling at t while SCL is high (told one
  // SCL high time later, as SCL falls); the STOP that ends a transfer begun
  // there, SDA rising at t (now) while SCL is high, also when the controller
  // lets go of the lines in the middle of a transfer (a reset, PE cleared).
  // `scl` is the transfer's timing.
  virtual void i2c_condition(Ns /*t*/, I2cCondition /*c*/, const SclTiming& /*scl*/) {}
  // kI2cBus: a byte is over, at the end of its ninth clock
  // (b.start + b.scl.scl_fall(8) is now).
  virtual void i2c_byte(const I2cByte& /*b*/) {}
  // kUsartTx, the USART, for frames that go out on TX (PA2 routed to it; not
  // the idle frame that setting TE sends): the start bit begins (f.start is
  // now), and the last stop bit is out (f.end is now).
  virtual void usart_tx_start(const UsartFrame& /*f*/) {}
  virtual void usart_tx_end(const UsartFrame& /*f*/) {}
  // kPins: a pin's level changed at t (now). The probe on D12 tells PA6's,
  // while PA6 is routed to TIM3_CH1, as it sees it.
  virtual void pin_level(Ns /*t*/, Pin /*pin*/, bool /*high*/) {}
  // kAnalog, the ADC: the level on `channel` at the end of its sampling
  // phase, t (now), in microvolts.
  virtual void adc_sample(Ns /*t*/, unsigned /*channel*/, uint64_t /*microvolts*/) {}

 protected:
  static constexpr Topic kTopics[] = {kI2cBus, kUsartTx, kPins, kAnalog};
  void listen(unsigned topics) { topics_ |= topics; }
  void route(Topic topic, Observer& o) { route_[index(topic)] = &o; }
  void route_all(Observer& o) { to_all_ = &o; }

 private:
  static constexpr int index(Topic topic) { return std::countr_zero(unsigned{topic}); }

  unsigned topics_;
  std::array<Observer*, std::size(kTopics)> route_;
  Observer* to_all_;
};

// Passes every observation on to several observers, in the order added; it
// listens to the topics of every observer added, and a topic only one of
// them listens to is routed straight to it (the board level too, in a list
// of one). A list added to another one takes no more observers.
class ObserverList final : public Observer {
 public:
  void add(Observer* o) {
    list_.push_back(o);
    listen(o->topics());
    for (const Topic topic : kTopics) {
      Observer* sole = nullptr;
      int listeners = 0;
      for (Observer* x : list_) {
        if (!x->listens(topic)) continue;
        sole = x;
        ++listeners;
      }
      route(topic, listeners == 1 ? sole->to(topic) : *this);
    }
    route_all(list_.size() == 1 ? list_[0]->to_all() : *this);
  }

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

  void i2c_condition(Ns t, I2cCondition c, const SclTiming& scl) override {
    for (auto* o : list_)
      if (o->listens(kI2cBus)) o->i2c_condition(t, c, scl);
  }
  void i2c_byte(const I2cByte& b) override {
    for (auto* o : list_)
      if (o->listens(kI2cBus)) o->i2c_byte(b);
  }
  void usart_tx_start(const UsartFrame& f) override {
    for (auto* o : list_)
      if (o->listens(kUsartTx)) o->usart_tx_start(f);
  }
  void usart_tx_end(const UsartFrame& f) override {
    for (auto* o : list_)
      if (o->listens(kUsartTx)) o->usart_tx_end(f);
  }
  void pin_level(Ns t, Pin pin, bool high) override {
    for (auto* o : list_)
      if (o->listens(kPins)) o->pin_level(t, pin, high);
  }
  void adc_sample(Ns t, unsigned channel, uint64_t microvolts) override {
    for (auto* o : list_)
      if (o->listens(kAnalog)) o->adc_sample(t, channel, microvolts);
  }

 private:
  std::vector<Observer*> list_;
};

}  // namespace vsoc
