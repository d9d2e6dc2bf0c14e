// I2C1 as a master on the bus (RM0038 I2C): the control, status, data and
// timing registers, the clear sequences of the status flags, the transmit and
// receive double buffering (DR + shift register) and the event/error
// interrupt lines. Bus timing comes from CCR and PCLK1 at each START.
//
// Timing: one SCL period P = low + high (standard mode: CCR cycles of PCLK1
// each). A START takes one period from the request (setup, SDA falls, hold,
// SCL falls and SB rises); each byte takes 9 periods (8 data bits and the
// ACK bit) from the moment it enters the shift register, its edges as
// SclTiming places them; a STOP takes one period (SCL released, then SDA
// rises). The bus is modelled per condition and per byte: one event each,
// which tells the devices (I2cTarget) and the observer (kI2cBus) what went
// over the wires.
//
// SB, ADDR and BTF clear only when an SR1 read that saw them set comes
// before the DR access / SR2 read of their sequence. Data moves between DR
// and the shifter regardless of the flags. With POS set, a received byte
// gets the ACK bit as it was at the end of the byte before it.
//
// Clock generation (RM0038, I2C_CCR): the SCL high time is the bus's rise
// time plus CCR (or 9 x CCR, fast duty) PCLK1 cycles, the master counting it
// from when it sees SCL high (the rise rounded up to whole PCLK1 cycles). The
// rise time is the board's (set_rise_ns); TRISE must allow for it (TRISE - 1
// PCLK1 cycles at least), or the bus runs outside what the driver declared:
// a firmware fault at the START. BUSY rises with SDA's fall at a START.
//
// Refused as firmware faults, as the manual's rules say: CCR or TRISE
// written while PE = 1 (configurable only with PE = 0); FREQ outside 2..32
// MHz (4 in fast mode) or not PCLK1 in whole MHz, when PE is set and at
// every START.
//
// Not modelled: slave mode (OAR1/OAR2 are only stored), SMBus and PEC, DMA,
// 10-bit addressing, clock stretching by devices.
// BERR and ARLO are never raised: this master is alone on the bus. A
// second START/STOP from writing CR1 while one is pending is not modelled.
#pragma once

#include <cstdint>

#include "regs/stm32l152re.h"
#include "vsoc/clock.h"
#include "vsoc/event_queue.h"
#include "vsoc/models/i2c_target.h"
#include "vsoc/models/scl_timing.h"
#include "vsoc/nvic.h"
#include "vsoc/observer.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class Gpio;
class Rcc;

class I2c : public Peripheral {
 public:
  static constexpr int kEventIrq = stm32::irqn::kI2c1Ev;
  static constexpr int kErrorIrq = stm32::irqn::kI2c1Er;
  static constexpr int kSclPin = 8;  // PB8
  static constexpr int kSdaPin = 9;  // PB9

  // `observer` (may be null) is told the bus's conditions and bytes.
  I2c(Clock& clock, Nvic& nvic, const Rcc& rcc, const Gpio& gpiob, Observer* observer = nullptr);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // The bus wires (nullptr: nothing connected).
  void attach(I2cTarget* target) { target_ = target; }

  // Another master holds the bus (BUSY reads 1); a START waits until it lets
  // go, which the controller sees as a STOP. Takes effect between transfers.
  void set_bus_held(bool held);

  // The SCL rise time of the bus (pull-ups and capacitance), to VIH.
  void set_rise_ns(Ns rise) {
    rise_ns_ = rise;
    timing_ccr_ = UINT32_MAX;
  }

  // SCL of the transfer in progress, latched at its START, and the start of
  // the byte on the bus (the SCL fall before its first bit).
  const SclTiming& scl_timing() const { return timing_; }
  Ns byte_start() const { return byte_start_; }

 private:
  enum class Step : uint8_t { kStart, kAddress, kTxByte, kRxByte, kStop };

  bool connected() const;
  [[gnu::cold]] void see_routing() const;
  bool on_bus() const { return session_ && connected(); }
  void tell_byte(I2cByte::Kind kind, uint8_t value, bool ack);
  void publish_byte(I2cByte::Kind kind, uint8_t value, bool ack) const;
  void publish_condition(I2cCondition c) const;
  void tell_stop();
  void write_cr1(uint32_t value);
  // The registers other than CR1 and DR, written while setting up (with the
  // faults they may raise): out of line, so a DR write keeps no room for them.
  [[gnu::noinline]] void write_setup(uint32_t offset, uint32_t value);
  uint32_t read_dr();
  // Written each byte: inlined into write().
  [[gnu::always_inline]] void write_dr(uint32_t value);
  void clear_addr();
  void abort();
  void release();
  // Starts whatever the requests and the data allow while SCL is low
  // between conditions and bytes.
  void kick() {
    if (!step_.pending() && (cr1_ & stm32::i2c::cr1::PE) && may_start()) start_next();
  }
  // False when start_next has nothing to start: no START or STOP requested,
  // no byte in DR for the shifter, no byte to clock in. A START after the
  // address, a byte's ACK and a STOP mostly start nothing.
  bool may_start() const {
    return (cr1_ & (stm32::i2c::cr1::START | stm32::i2c::cr1::STOP)) || (tx_ && dr_full_) ||
           (rx_ && rx_more_ && !rx_held_);
  }
  void start_next();
  void begin_start();
  void work_out_timing(uint32_t pclk1_hz);
  void check_freq(uint32_t pclk1_hz) const;
  bool busy() const;
  void begin_stop();
  void begin_byte(Step kind);
  Ns ack_clock() const { return byte_start_ + ack_ns_; }
  void step_done();
  void start_done();
  void address_done();
  void tx_byte_done();
  void rx_byte_done();
  void stop_done();
  void set_flags(uint32_t bits) { sr1_ |= bits; }
  void clear_flags(uint32_t bits) {
    sr1_ &= ~bits;
    armed_ &= ~bits;
  }
  void update_irq() {
    if (irq_watch_) drive_irq_lines();
  }
  void drive_irq_lines();

  Clock& clock_;
  Nvic& nvic_;
  const Rcc& rcc_;
  const Gpio& gpiob_;
  Observer& observer_;
  I2cTarget* target_ = nullptr;
  // PB8/PB9 routed to I2C1 as open drain, as of routing change routing_seen_.
  mutable bool connected_ = false;
  mutable uint32_t routing_seen_ = UINT32_MAX;
  Event step_;
  Step step_kind_ = Step::kStart;

  // Registers.
  uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0;
  uint32_t trise_ = stm32::i2c::trise::kReset;
  uint32_t sr1_ = 0, sr2_ = 0;
  uint8_t dr_ = 0;
  // Flags seen set by an SR1 read: the first half of their clear sequence.
  uint32_t armed_ = 0;

  // Transfer state.
  bool held_ = false;             // another master has the bus
  bool awaiting_addr_ = false;    // SB phase: SCL low until the address is in DR
  bool nacked_ = false;           // AF: SCL low until STOP or START
  bool tx_ = false, rx_ = false;  // master transmitter / receiver after the address
  bool dr_full_ = false;          // transmit: DR holds a byte for the shifter
  bool rx_held_ = false;          // receive: a byte waits in the shifter (DR full)
  bool rx_more_ = false;          // receive: the last byte was ACKed, keep clocking
  bool ack_next_ = false;         // ACK sampled at the previous byte (POS = 1)
  bool session_ = false;          // the lines saw a START and wait for the STOP
  uint8_t shift_ = 0;             // byte in the shift register
  uint8_t rx_shift_ = 0;          // received byte held in the shifter
  bool irq_ev_ = false, irq_er_ = false;
  // An interrupt is enabled in CR2 or a line is high: with neither, no flag
  // change can move a line, and update_irq has nothing to do.
  bool irq_watch_ = false;
  void refresh_irq_watch() {
    irq_watch_ =
        (cr2_ & (stm32::i2c::cr2::ITEVTEN | stm32::i2c::cr2::ITERREN)) || irq_ev_ || irq_er_;
  }

  SclTiming timing_;
  Ns rise_ns_ = 0;
  Ns sda_falls_ = 0;                   // of the START under way
  uint32_t timing_ccr_ = UINT32_MAX;   // the CCR value timing_ was worked out from
  uint64_t freq_passed_ = UINT64_MAX;  // PCLK1, FREQ and F/S as they last passed check_freq
  Ns period_ns_ = 0, byte_ns_ = 0;
  Ns high_ns_ = 0;  // SCL high
  Ns ack_ns_ = 0;   // from a byte's start to its ACK clock
  Ns byte_start_ = 0;
};

}  // namespace vsoc
