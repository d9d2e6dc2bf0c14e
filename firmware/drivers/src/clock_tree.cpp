#include "drivers/clock_tree.h"

#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
constexpr uint32_t kCr = kRcc + rcc::CR;
constexpr uint32_t kCfgr = kRcc + rcc::CFGR;
constexpr uint32_t kMsiHz = 2'097'152;
constexpr uint32_t kHsiHz = 16'000'000;
constexpr uint32_t kHseHz = 8'000'000;
constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
constexpr uint8_t kPllDiv[4] = {1, 2, 3, 4};

constexpr uint32_t kPwrCr = kPwr + pwr::CR;
constexpr uint32_t kPwrCsr = kPwr + pwr::CSR;
constexpr uint32_t kAcr = kFlashIf + flash::ACR;

// Dynamic voltage scaling (RM0038): VOSF clear before VOS is written and
// again after, then the range read back.
bool set_range1() {
  ClockTree::enable_apb1(rcc::apb1enr::PWREN);
  constexpr uint32_t kRange1 = pwr::cr::kVosRange1 << pwr::cr::VOS_SHIFT;
  if (!port::wait(kPwrCsr, pwr::csr::VOSF, 0, ClockTree::kReadyPolls)) return false;
  port::modify(kPwrCr, pwr::cr::VOS, kRange1);
  if (!port::wait(kPwrCsr, pwr::csr::VOSF, 0, ClockTree::kReadyPolls)) return false;
  return (port::read(kPwrCr) & pwr::cr::VOS) == kRange1 &&
         (port::read(kPwrCsr) & pwr::csr::VOSF) == 0;
}

// The manual's steps for a higher frequency: 64-bit access, checked; then one
// wait state (and prefetch), checked.
bool set_one_wait_state() {
  port::set_bits(kAcr, flash::acr::ACC64);
  if (!(port::read(kAcr) & flash::acr::ACC64)) return false;
  port::set_bits(kAcr, flash::acr::PRFTEN | flash::acr::LATENCY);
  constexpr uint32_t kWanted = flash::acr::ACC64 | flash::acr::LATENCY;
  return (port::read(kAcr) & kWanted) == kWanted;
}

void switch_sysclk(uint32_t src) {
  port::modify(kCfgr, rcc::cfgr::SW, src << rcc::cfgr::SW_SHIFT);
  port::wait(kCfgr, rcc::cfgr::SWS, src << rcc::cfgr::SWS_SHIFT, ClockTree::kReadyPolls);
}
}  // namespace

uint32_t ClockTree::init_system_clock() {
  // Above 16 MHz: voltage range 1 and one flash wait state first, each read
  // back. If either does not take, the core stays on MSI.
  if (!set_range1() || !set_one_wait_state()) return sysclk_hz();

  // Try the debugger's 8 MHz clock on HSE in bypass mode.
  port::set_bits(kCr, rcc::cr::HSEBYP);
  port::set_bits(kCr, rcc::cr::HSEON);
  const bool hse = port::wait(kCr, rcc::cr::HSERDY, rcc::cr::HSERDY, kHseStartupPolls);

  uint32_t pll;
  if (hse) {
    pll = rcc::cfgr::PLLSRC | (rcc::cfgr::kPllMulX12 << rcc::cfgr::PLLMUL_SHIFT) |
          (rcc::cfgr::kPllDiv4 << rcc::cfgr::PLLDIV_SHIFT);
  } else {
    port::clear_bits(kCr, rcc::cr::HSEON);
    port::clear_bits(kCr, rcc::cr::HSEBYP);
    enable_hsi();
    pll = (rcc::cfgr::kPllMulX6 << rcc::cfgr::PLLMUL_SHIFT) |
          (rcc::cfgr::kPllDiv3 << rcc::cfgr::PLLDIV_SHIFT);
  }
  // AHB, APB1 and APB2 undivided; PLL off while it is configured.
  port::modify(kCfgr,
               rcc::cfgr::HPRE | rcc::cfgr::PPRE1 | rcc::cfgr::PPRE2 | rcc::cfgr::PLLSRC |
                   rcc::cfgr::PLLMUL | rcc::cfgr::PLLDIV,
               pll);
  port::set_bits(kCr, rcc::cr::PLLON);
  if (port::wait(kCr, rcc::cr::PLLRDY, rcc::cr::PLLRDY, kReadyPolls))
    switch_sysclk(rcc::cfgr::kSrcPll);
  return sysclk_hz();
}

ClockSource ClockTree::sysclk_source() {
  return static_cast<ClockSource>((port::read(kCfgr) & rcc::cfgr::SWS) >> rcc::cfgr::SWS_SHIFT);
}

uint32_t ClockTree::sysclk_hz() {
  const uint32_t cfgr = port::read(kCfgr);
  switch ((cfgr & rcc::cfgr::SWS) >> rcc::cfgr::SWS_SHIFT) {
    case rcc::cfgr::kSrcMsi:
      return kMsiHz;
    case rcc::cfgr::kSrcHsi:
      return kHsiHz;
    case rcc::cfgr::kSrcHse:
      return kHseHz;
    default: {
      const uint32_t in = (cfgr & rcc::cfgr::PLLSRC) ? kHseHz : kHsiHz;
      const uint32_t mul_code = (cfgr & rcc::cfgr::PLLMUL) >> rcc::cfgr::PLLMUL_SHIFT;
      const uint32_t mul = mul_code < 9 ? rcc::cfgr::kPllMulFactor[mul_code] : 1;
      return in * mul / kPllDiv[(cfgr & rcc::cfgr::PLLDIV) >> rcc::cfgr::PLLDIV_SHIFT];
    }
  }
}

uint32_t ClockTree::hclk_hz() {
  return sysclk_hz() >> kAhbShift[(port::read(kCfgr) & rcc::cfgr::HPRE) >> rcc::cfgr::HPRE_SHIFT];
}

uint32_t ClockTree::pclk1_hz() {
  return hclk_hz() >> kApbShift[(port::read(kCfgr) & rcc::cfgr::PPRE1) >> rcc::cfgr::PPRE1_SHIFT];
}

uint32_t ClockTree::pclk2_hz() {
  return hclk_hz() >> kApbShift[(port::read(kCfgr) & rcc::cfgr::PPRE2) >> rcc::cfgr::PPRE2_SHIFT];
}

uint32_t ClockTree::apb1_timer_hz() {
  const bool divided =
      kApbShift[(port::read(kCfgr) & rcc::cfgr::PPRE1) >> rcc::cfgr::PPRE1_SHIFT] != 0;
  return divided ? 2 * pclk1_hz() : pclk1_hz();
}

bool ClockTree::enable_hsi() {
  port::set_bits(kCr, rcc::cr::HSION);
  return port::wait(kCr, rcc::cr::HSIRDY, rcc::cr::HSIRDY, kReadyPolls);
}

void ClockTree::enable_ahb(uint32_t bits) {
  port::set_bits(kRcc + rcc::AHBENR, bits);
}
void ClockTree::enable_apb1(uint32_t bits) {
  port::set_bits(kRcc + rcc::APB1ENR, bits);
}
void ClockTree::enable_apb2(uint32_t bits) {
  port::set_bits(kRcc + rcc::APB2ENR, bits);
}

}  // namespace drivers
