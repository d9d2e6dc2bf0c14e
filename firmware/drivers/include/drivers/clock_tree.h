// System clock set-up and the frequencies actually running, read back from
// the RCC registers so every derived timing follows the clock in use.
#pragma once

#include <cstdint>

namespace drivers {

enum class ClockSource : uint8_t { kMsi, kHsi, kHse, kPll };

struct ClockPlan {
  bool hse_bypass_pll;  // true: HSE 8 MHz x12 /4 = 24 MHz; false: HSI 16 MHz x6 /3 = 32 MHz
};

class ClockTree {
 public:
  // HSE (bypass) start-up bound, in polls of RCC_CR.
  static constexpr uint32_t kHseStartupPolls = 0x5000;
  static constexpr uint32_t kReadyPolls = 0x5000;

  // 24 MHz from the 8 MHz HSE bypass through the PLL; 32 MHz from HSI 16 MHz
  // through the PLL if the HSE does not start. Voltage range 1 and one flash
  // wait state come first, each read back; if either does not take, the core
  // stays on MSI (2.097 MHz) and every driver runs from that. Returns the
  // SYSCLK in Hz.
  static uint32_t init_system_clock();

  static ClockSource sysclk_source();
  static uint32_t sysclk_hz();
  static uint32_t hclk_hz();
  static uint32_t pclk1_hz();
  static uint32_t pclk2_hz();
  // Kernel clock of the APB1 timers (TIM3, TIM5): PCLK1, doubled when the
  // APB1 prescaler is not 1.
  static uint32_t apb1_timer_hz();

  // Turns HSI 16 MHz on (the ADC's clock) and waits for it. False on time-out.
  static bool enable_hsi();

  static void enable_ahb(uint32_t bits);
  static void enable_apb1(uint32_t bits);
  static void enable_apb2(uint32_t bits);
};

}  // namespace drivers
