// Reset and clock control: oscillators (MSI, HSI, HSE), the PLL, the system
// clock switch, bus prescalers and peripheral clock enables.
//
// The limits of RM0038 are checked on every change that can break them (an
// oscillator or the PLL started, CFGR, SYSCLK switched, VOS or LATENCY
// changed), each a firmware fault naming the rule: the PLL input 2..24 MHz,
// its VCO at most 96 / 48 / 24 MHz and its output at most 32 MHz; SYSCLK at
// most 32 / 16 / 4.2 MHz in voltage range 1 / 2 / 3; HCLK within the flash
// wait states (0 WS up to 16 / 8 / 2.1 MHz, 1 WS up to 32 / 16 / 4.2 MHz).
//
// On the NUCLEO the HSE input is the debugger's 8 MHz clock, with no
// crystal: HSE starts only in bypass (HSEBYP). A clock switch asked for
// before its source is ready completes when the source becomes ready.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vsoc/bus.h"
#include "vsoc/clock.h"
#include "vsoc/event_queue.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class FlashInterface;
class Pwr;

class Rcc : public Peripheral {
 public:
  static constexpr uint32_t kMsiHz = 2'097'152;  // MSI range 5, the reset clock
  static constexpr uint32_t kHsiHz = 16'000'000;
  static constexpr uint32_t kHseHz = 8'000'000;  // from the on-board debugger
  static constexpr Ns kHsiStartup = 4 * kUs;
  static constexpr Ns kHseStartup = 64 * kUs;
  static constexpr Ns kPllLock = 100 * kUs;
  static constexpr uint32_t kSwitchCycles = 2;

  Rcc(Clock& clock, FlashInterface& flash, Pwr& pwr);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // What drives the HSE pins: the debugger's clock (bypass only), a crystal
  // (the oscillator, HSEBYP clear) or nothing (HSERDY never rises).
  enum class HseInput : uint8_t { kClock, kCrystal, kNone };
  void set_hse_input(HseInput input) { hse_input_ = input; }
  // Fault: no clock on the HSE input, HSERDY never rises.
  void set_hse_present(bool present) { hse_input_ = present ? HseInput::kClock : HseInput::kNone; }

  uint32_t sysclk_hz() const { return clocks_.sysclk; }
  uint32_t hclk_hz() const { return clocks_.hclk; }
  uint32_t pclk1_hz() const { return clocks_.pclk1; }
  uint32_t pclk2_hz() const { return clocks_.pclk2; }
  // Clock of the timers on APB1: PCLK1, doubled when the APB1 prescaler is not 1.
  uint32_t apb1_timer_hz() const { return clocks_.apb1_timer; }
  bool hsi_ready() const { return (cr_ & stm32::rcc::cr::HSIRDY) != 0; }

  // Clock gates for Bus::map.
  ClockGate ahb_gate(uint32_t bit) const { return {&ahbenr_, bit}; }
  ClockGate apb1_gate(uint32_t bit) const { return {&apb1enr_, bit}; }
  ClockGate apb2_gate(uint32_t bit) const { return {&apb2enr_, bit}; }

  // Called after SYSCLK or a bus prescaler changes, and after a peripheral
  // clock enable register is written.
  void on_clock_change(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }

 private:
  // The bus clocks as CFGR selects them, worked out whenever CFGR changes.
  struct Clocks {
    uint32_t sysclk = 0, hclk = 0, pclk1 = 0, pclk2 = 0, apb1_timer = 0;
  };

  uint32_t source_hz(uint32_t src) const;
  void update_clocks();
  uint32_t pll_hz() const;
  bool source_ready(uint32_t src) const;
  bool hse_starts() const;
  void write_cr(uint32_t value);
  void write_cfgr(uint32_t value);
  void source_became_ready();
  void complete_switch();
  void clocks_changed();
  void check_limits() const;
  void check_pll(uint32_t cfgr) const;  // the PLL's limits with the configuration in `cfgr`

  Clock& clock_;
  const FlashInterface& flash_;
  const Pwr& pwr_;
  HseInput hse_input_ = HseInput::kClock;
  uint32_t cr_ = stm32::rcc::cr::kReset;
  uint32_t icscr_ = 0x0000'B000;
  uint32_t cfgr_ = 0;
  uint32_t cir_ = 0;
  uint32_t ahbrstr_ = 0, apb2rstr_ = 0, apb1rstr_ = 0;
  uint32_t ahbenr_ = 0x0000'8000;  // FLITFEN
  uint32_t apb2enr_ = 0, apb1enr_ = 0;
  uint32_t csr_ = 0x0C00'0000;
  Clocks clocks_;
  Event hsi_ready_, hse_ready_, pll_ready_, switch_done_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace vsoc
