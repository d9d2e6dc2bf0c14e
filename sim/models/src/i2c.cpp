#include "vsoc/models/i2c.h"

#include <string>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/rcc.h"

namespace vsoc {

using namespace stm32::i2c;

namespace {
constexpr uint32_t kCr1Writable = 0xBFFB;  // bits 2 and 14 reserved
constexpr uint32_t kCr2Writable =
    cr2::FREQ | cr2::ITERREN | cr2::ITEVTEN | cr2::ITBUFEN | cr2::DMAEN | cr2::LAST;
constexpr uint32_t kOar1Writable = oar1::ADD | oar1::kKeepSet | oar1::ADDMODE;
constexpr uint32_t kCcrWritable = ccr::CCR | ccr::DUTY | ccr::FS;
// Flags whose clear sequence starts with an SR1 read.
constexpr uint32_t kArmable = sr1::SB | sr1::ADDR | sr1::BTF;
constexpr uint32_t kEventFlags = sr1::SB | sr1::ADDR | sr1::ADD10 | sr1::STOPF | sr1::BTF;
constexpr uint32_t kMinFreqMhz = 2, kMinFreqFastMhz = 4, kMaxFreqMhz = 32;

[[noreturn]] void i2c_fault(const std::string& what) {
  throw Fault("I2C fault: " + what);
}
}  // namespace

I2c::I2c(Clock& clock, Nvic& nvic, const Rcc& rcc, const Gpio& gpiob, Observer* observer)
    : clock_(clock),
      nvic_(nvic),
      rcc_(rcc),
      gpiob_(gpiob),
      observer_(observer != nullptr ? *observer : Observer::nobody()),
      step_(clock.events(), Event::member<&I2c::step_done>(this),
            Event::irq_bit(kEventIrq) | Event::irq_bit(kErrorIrq)) {}

// Looked at again only when the pin routing has changed (the rest out of line).
inline bool I2c::connected() const {
  if (routing_seen_ != gpiob_.routing_changes()) see_routing();
  return connected_;
}

void I2c::see_routing() const {
  routing_seen_ = gpiob_.routing_changes();
  connected_ = gpiob_.routes_open_drain<(1u << kSclPin) | (1u << kSdaPin), stm32::gpio::kAfI2c1>();
}

// What the observer is told of the lines, each when it is over: a byte as
// its ninth clock ends, a START as SCL falls one high time after SDA, a STOP
// as SDA rises. Put together apart from the bus's own work, which needs no
// room for it when nobody listens.
[[gnu::noinline]] void I2c::publish_byte(I2cByte::Kind kind, uint8_t value, bool ack) const {
  observer_.to(Observer::kI2cBus).i2c_byte({byte_start_, timing_, value, kind, ack});
}

[[gnu::noinline]] void I2c::publish_condition(I2cCondition c) const {
  const Ns t = c == I2cCondition::kStop ? clock_.now() : clock_.now() - high_ns_;
  observer_.to(Observer::kI2cBus).i2c_condition(t, c, timing_);
}

inline void I2c::tell_byte(I2cByte::Kind kind, uint8_t value, bool ack) {
  if (observer_.listens(Observer::kI2cBus)) publish_byte(kind, value, ack);
}

// The lines are let go now: the devices see a STOP.
inline void I2c::tell_stop() {
  session_ = false;
  if (target_ != nullptr) target_->on_stop(clock_.now());
  if (observer_.listens(Observer::kI2cBus)) publish_condition(I2cCondition::kStop);
}

uint32_t I2c::read(uint32_t offset) {
  if (offset == SR1) {  // the one polled
    armed_ |= sr1_ & kArmable;
    return sr1_;
  }
  if (offset == CR1) return cr1_;  // read-modify-written each transfer
  switch (offset) {
    case CR2:
      return cr2_;
    case OAR1:
      return oar1_;
    case OAR2:
      return oar2_;
    case DR:
      return read_dr();
    case SR2: {
      const uint32_t v = sr2_ | (busy() ? sr2::BUSY : 0);
      if (armed_ & sr1::ADDR) clear_addr();
      return v;
    }
    case CCR:
      return ccr_;
    case TRISE:
      return trise_;
    default:
      return 0;
  }
}

void I2c::write(uint32_t offset, uint32_t value) {
  if (offset == CR1) {
    write_cr1(value);
    return;
  }
  if (cr1_ & cr1::SWRST) return;  // held in reset
  if (offset == DR) {             // the one written each byte
    write_dr(value);
    update_irq();
    return;
  }
  write_setup(offset, value);
}

void I2c::write_setup(uint32_t offset, uint32_t value) {
  switch (offset) {
    case CR2:
      cr2_ = value & kCr2Writable;
      refresh_irq_watch();
      break;
    case OAR1:
      oar1_ = value & kOar1Writable;
      break;
    case OAR2:
      oar2_ = value & 0xFFu;
      break;
    case SR1:
      sr1_ &= ~(sr1::kErrors & ~value);  // rc_w0
      break;
    case CCR:
      if (cr1_ & cr1::PE)
        i2c_fault(
            "CCR written while PE = 1 (CCR must be configured only when the I2C is "
            "disabled, PE = 0)");
      ccr_ = value & kCcrWritable;
      break;
    case TRISE:
      if (cr1_ & cr1::PE)
        i2c_fault(
            "TRISE written while PE = 1 (TRISE must be configured only when the I2C is "
            "disabled, PE = 0)");
      trise_ = value & trise::TRISE;
      timing_ccr_ = UINT32_MAX;  // worked out again at the next START
      break;
    default:
      break;  // SR2 is read-only
  }
  update_irq();
}

void I2c::write_cr1(uint32_t value) {
  value &= kCr1Writable;
  if (value & cr1::SWRST) {
    abort();
    cr1_ = cr1::SWRST;
    cr2_ = oar1_ = oar2_ = ccr_ = 0;
    refresh_irq_watch();
    trise_ = trise::kReset;
    timing_ccr_ = UINT32_MAX;
    dr_ = 0;
    update_irq();
    return;
  }
  const bool was_enabled = (cr1_ & cr1::PE) != 0;
  if ((value & cr1::PE) && !was_enabled) check_freq(rcc_.pclk1_hz());
  cr1_ = value;
  if (!(cr1_ & cr1::PE)) {
    // START, STOP and ACK are cleared by hardware while the interface is off.
    cr1_ &= ~(cr1::START | cr1::STOP | cr1::ACK | cr1::PEC);
    if (was_enabled) abort();
  }
  kick();
  update_irq();
}

void I2c::abort() {
  step_.cancel();
  // The lines are let go in the middle of a transfer.
  if (session_) tell_stop();
  release();
  rx_held_ = false;
  sr1_ = 0;
  armed_ = 0;
}

void I2c::release() {
  sr2_ = 0;
  clear_flags(sr1::SB | sr1::ADDR | sr1::BTF | sr1::TXE);
  awaiting_addr_ = nacked_ = tx_ = rx_ = dr_full_ = rx_more_ = false;
}

uint32_t I2c::read_dr() {
  const uint8_t v = dr_;
  if (armed_ & sr1::BTF) clear_flags(sr1::BTF);
  if (sr1_ & sr1::RXNE) {
    clear_flags(sr1::RXNE);
    if (rx_held_) {  // the byte waiting in the shifter moves up
      dr_ = rx_shift_;
      rx_held_ = false;
      set_flags(sr1::RXNE);
    }
    kick();
  }
  update_irq();
  return v;
}

inline void I2c::write_dr(uint32_t value) {
  dr_ = static_cast<uint8_t>(value);
  if (awaiting_addr_) {
    // EV5: SB clears (and the address goes out) only after an SR1 read.
    if (armed_ & sr1::SB) {
      clear_flags(sr1::SB);
      awaiting_addr_ = false;
      shift_ = dr_;
      begin_byte(Step::kAddress);
    }
    return;
  }
  if (!(sr2_ & sr2::MSL) || rx_) return;  // only stored
  if (armed_ & sr1::BTF) clear_flags(sr1::BTF);
  dr_full_ = true;
  clear_flags(sr1::TXE);
  kick();
}

void I2c::clear_addr() {
  clear_flags(sr1::ADDR);
  // Receiver: the first byte is clocked in at once; a STOP or START already
  // requested follows it.
  if (rx_ && !step_.pending())
    begin_byte(Step::kRxByte);
  else
    kick();
  update_irq();
}

void I2c::set_bus_held(bool held) {
  if (held == held_) return;
  held_ = held;
  if (held) return;
  // The other master's STOP: a STOP requested while not master ends here.
  if (!(sr2_ & sr2::MSL)) cr1_ &= ~cr1::STOP;
  kick();
  update_irq();
}

// kick() with no step under way and the interface on.
// Only where may_start() holds: keep the two in step.
void I2c::start_next() {
  if (!(sr2_ & sr2::MSL)) {
    if ((cr1_ & cr1::START) && !held_) begin_start();
    return;
  }
  if (sr1_ & sr1::ADDR) return;  // SCL held low until ADDR is cleared
  if (cr1_ & cr1::STOP) {
    begin_stop();
  } else if (cr1_ & cr1::START) {
    begin_start();  // repeated START
  } else if (awaiting_addr_ || nacked_) {
    return;
  } else if (tx_ && dr_full_) {
    shift_ = dr_;
    dr_full_ = false;
    set_flags(sr1::TXE);
    begin_byte(Step::kTxByte);
  } else if (rx_ && rx_more_ && !rx_held_) {
    begin_byte(Step::kRxByte);
  }
}

bool I2c::busy() const {
  // From SDA's fall at a START (or another master's) to the STOP.
  return held_ || (sr2_ & sr2::BUSY) ||
         (step_.pending() && step_kind_ == Step::kStart && clock_.now() >= sda_falls_);
}

void I2c::check_freq(uint32_t pclk1_hz) const {
  const uint32_t freq = cr2_ & cr2::FREQ;
  const uint32_t min = (ccr_ & ccr::FS) ? kMinFreqFastMhz : kMinFreqMhz;
  if (freq < min || freq > kMaxFreqMhz)
    i2c_fault("CR2 FREQ = " + std::to_string(freq) + " MHz is not allowed (" + std::to_string(min) +
              " to 32 MHz)");
  if (freq != pclk1_hz / 1'000'000)
    i2c_fault("CR2 FREQ = " + std::to_string(freq) + " MHz does not match PCLK1 (" +
              std::to_string(pclk1_hz) + " Hz)");
}

void I2c::begin_start() {
  const uint32_t pclk1_hz = rcc_.pclk1_hz();
  // Checked again only when FREQ, F/S or PCLK1 has changed since it passed.
  const uint64_t freq = (uint64_t{pclk1_hz} << 32) | (cr2_ & cr2::FREQ) | (ccr_ & ccr::FS);
  if (freq != freq_passed_) {
    check_freq(pclk1_hz);
    freq_passed_ = freq;
  }
  if (ccr_ != timing_ccr_ || pclk1_hz != timing_.pclk1_hz) work_out_timing(pclk1_hz);
  step_kind_ = Step::kStart;
  step_.schedule(clock_.now() + period_ns_);
  sda_falls_ = clock_.now() + period_ns_ - high_ns_;
}

void I2c::work_out_timing(uint32_t pclk1_hz) {
  timing_ccr_ = ccr_;
  timing_.pclk1_hz = pclk1_hz;
  const bool fast = (ccr_ & ccr::FS) != 0;
  const bool duty = fast && (ccr_ & ccr::DUTY) != 0;
  uint32_t c = ccr_ & ccr::CCR;
  const uint32_t min = duty ? ccr::kMinFastDuty : ccr::kMinStandard;
  if (c < min) c = min;
  // SCL is seen high once it has risen, at a PCLK1 edge; TRISE - 1 cycles
  // is what the driver allowed for.
  const uint64_t rise = (uint64_t{rise_ns_} * pclk1_hz + kS - 1) / kS;
  const uint32_t allowed = trise_ > 0 ? trise_ - 1 : 0;
  if (rise > allowed)
    i2c_fault("the bus's SCL rise time (" + std::to_string(rise_ns_) + " ns, " +
              std::to_string(rise) + " PCLK1 cycles) is longer than TRISE = " +
              std::to_string(trise_) + " allows for (TRISE - 1 cycles)");
  if (!fast) {
    timing_.low_cycles = timing_.high_cycles = c;
  } else if (!duty) {
    timing_.low_cycles = 2 * c;
    timing_.high_cycles = c;
  } else {
    timing_.low_cycles = 16 * c;
    timing_.high_cycles = 9 * c;
  }
  timing_.high_cycles += static_cast<uint32_t>(rise);
  period_ns_ = timing_.period_ns();
  byte_ns_ = timing_.scl_fall(8);
  high_ns_ = timing_.high_ns();
  ack_ns_ = timing_.scl_rise(8);
}

void I2c::begin_stop() {
  step_kind_ = Step::kStop;
  step_.schedule(clock_.now() + period_ns_);
}

void I2c::begin_byte(Step kind) {
  byte_start_ = clock_.now();
  step_kind_ = kind;
  step_.schedule(byte_start_ + byte_ns_);
}

void I2c::step_done() {
  switch (step_kind_) {
    case Step::kStart:
      start_done();
      break;
    case Step::kAddress:
      address_done();
      break;
    case Step::kTxByte:
      tx_byte_done();
      break;
    case Step::kRxByte:
      rx_byte_done();
      break;
    case Step::kStop:
      stop_done();
      break;
  }
  update_irq();
}

void I2c::start_done() {
  // SDA fell one SCL high time ago; SCL falls now.
  const Ns sda_falls = clock_.now() - high_ns_;
  cr1_ &= ~cr1::START;
  clear_flags(sr1::BTF | sr1::TXE);
  set_flags(sr1::SB);
  sr2_ = (sr2_ | sr2::MSL | sr2::BUSY) & ~sr2::TRA;
  awaiting_addr_ = true;
  nacked_ = tx_ = rx_ = dr_full_ = rx_more_ = false;
  if (connected()) {
    if (target_ != nullptr) target_->on_start(sda_falls);
    if (observer_.listens(Observer::kI2cBus))
      publish_condition(session_ ? I2cCondition::kRepeatedStart : I2cCondition::kStart);
    session_ = true;
  }
  kick();  // a STOP requested meanwhile follows the START
}

void I2c::address_done() {
  const bool read = shift_ & 1u;
  const bool on = on_bus();
  const bool ack = on && target_ != nullptr && target_->on_address(ack_clock(), shift_ >> 1, read);
  if (on) tell_byte(I2cByte::Kind::kAddress, shift_, ack);
  if (!ack) {
    set_flags(sr1::AF);
    nacked_ = true;
    dr_full_ = false;
    kick();
    return;
  }
  set_flags(sr1::ADDR);
  ack_next_ = (cr1_ & cr1::ACK) != 0;
  if (read) {
    rx_ = rx_more_ = true;
    dr_full_ = false;
  } else {
    tx_ = true;
    sr2_ |= sr2::TRA;
    if (!dr_full_) set_flags(sr1::TXE);
  }
}

void I2c::tx_byte_done() {
  // Now is the end of the ninth clock.
  const bool on = on_bus();
  const bool ack = on && target_ != nullptr && target_->on_write(clock_.now(), shift_);
  if (on) tell_byte(I2cByte::Kind::kWrite, shift_, ack);
  if (!ack) {
    // The byte waiting in DR is not sent; TXE stays clear until STOP/START.
    set_flags(sr1::AF);
    clear_flags(sr1::TXE);
    nacked_ = true;
    dr_full_ = false;
  } else if (!dr_full_) {
    set_flags(sr1::BTF);  // shifter done, DR empty: SCL stretched
  }
  kick();
}

void I2c::rx_byte_done() {
  // POS = 0: ACK as it is at this byte's ACK bit; POS = 1: as it was at the
  // previous one (ACK then decided for the byte after it).
  const bool ack = (cr1_ & cr1::POS) ? ack_next_ : (cr1_ & cr1::ACK) != 0;
  ack_next_ = (cr1_ & cr1::ACK) != 0;
  const bool on = on_bus();
  const uint8_t byte =
      on && target_ != nullptr ? target_->on_read(byte_start_) : 0xFF;  // pulled-up SDA
  if (on) tell_byte(I2cByte::Kind::kRead, byte, ack);
  if (!(sr1_ & sr1::RXNE)) {
    dr_ = byte;
    set_flags(sr1::RXNE);
  } else {
    rx_shift_ = byte;  // DR still full: SCL stretched until it is read
    rx_held_ = true;
    set_flags(sr1::BTF);
  }
  rx_more_ = ack;
  kick();
}

void I2c::stop_done() {
  cr1_ &= ~cr1::STOP;
  if (session_) tell_stop();
  release();  // received data stays readable
  kick();     // START requested too: it follows once the bus is free
}

void I2c::drive_irq_lines() {
  const bool ev =
      (cr2_ & cr2::ITEVTEN) &&
      ((sr1_ & kEventFlags) || ((cr2_ & cr2::ITBUFEN) && (sr1_ & (sr1::TXE | sr1::RXNE))));
  const bool er = (cr2_ & cr2::ITERREN) && (sr1_ & sr1::kErrors);
  if (ev != irq_ev_) {
    irq_ev_ = ev;
    nvic_.set_line(kEventIrq, ev);
  }
  if (er != irq_er_) {
    irq_er_ = er;
    nvic_.set_line(kErrorIrq, er);
  }
  refresh_irq_watch();
}

}  // namespace vsoc
