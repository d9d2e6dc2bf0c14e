// The clock limits of RM0038 as the RCC, PWR and flash models enforce them:
// the register sequences of faulty bring-ups, each refused as a firmware
// fault naming the rule, beside the sequence the manual gives.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "host_costs/cpu_costs.h"
#include "regs/stm32l152re.h"
#include "vsoc/fault.h"
#include "vsoc/host_cpu_port.h"
#include "vsoc/stm32l152re.h"

namespace {

using namespace stm32;
using vsoc::Fault;
using vsoc::kMs;
using vsoc::kUs;
using vsoc::Ns;

constexpr uint32_t kCr = kRcc + rcc::CR;
constexpr uint32_t kCfgr = kRcc + rcc::CFGR;
constexpr uint32_t kApb1enr = kRcc + rcc::APB1ENR;
constexpr uint32_t kPwrCr = kPwr + pwr::CR;
constexpr uint32_t kAcr = kFlashIf + flash::ACR;

constexpr uint32_t kRange1 = pwr::cr::kVosRange1 << pwr::cr::VOS_SHIFT;
constexpr uint32_t kRange2 = pwr::cr::kVosRange2 << pwr::cr::VOS_SHIFT;
constexpr uint32_t kRange3 = 3u << pwr::cr::VOS_SHIFT;
constexpr uint32_t kHsePll24 = rcc::cfgr::PLLSRC |
                               (rcc::cfgr::kPllMulX12 << rcc::cfgr::PLLMUL_SHIFT) |
                               (rcc::cfgr::kPllDiv4 << rcc::cfgr::PLLDIV_SHIFT);
constexpr uint32_t kHsePll48 = rcc::cfgr::PLLSRC |
                               (rcc::cfgr::kPllMulX12 << rcc::cfgr::PLLMUL_SHIFT) |
                               (1u << rcc::cfgr::PLLDIV_SHIFT);  // x12 /2

// One register write, read-modify-write as a driver does it, then a pause.
struct Step {
  uint32_t addr;
  uint32_t clear;
  uint32_t set;
  Ns then = 0;
};

struct Chip {
  vsoc::Stm32l152re chip;
  vsoc::HostCpuPort cpu{chip.clock, chip.bus, chip.interrupts, host_costs::kCpu};
  void run(Ns d) { cpu.spend(d * chip.clock.cpu_hz() / vsoc::kS + 1); }
  void apply(const Step& s) {
    cpu.write(s.addr, (cpu.read(s.addr) & ~s.clear) | s.set);
    if (s.then != 0) run(s.then);
  }
  void apply(const std::vector<Step>& steps) {
    for (const Step& s : steps) apply(s);
  }
  // What the limits read: RCC_CR, RCC_CFGR, PWR_CR, PWR_CSR, FLASH_ACR and the CPU clock.
  std::vector<uint32_t> state() {
    return {chip.rcc.read(rcc::CR),  chip.rcc.read(rcc::CFGR),    chip.pwr.read(pwr::CR),
            chip.pwr.read(pwr::CSR), chip.flash.read(flash::ACR), chip.clock.cpu_hz()};
  }
  uint32_t sws() const {
    return (const_cast<vsoc::Stm32l152re&>(chip).rcc.read(rcc::CFGR) & rcc::cfgr::SWS) >>
           rcc::cfgr::SWS_SHIFT;
  }
};

// The manual's order: range 1 (VOSF waited for), ACC64, then LATENCY, HSE in
// bypass, the PLL, the switch.
const std::vector<Step> kGoodBringUp = {
    {kApb1enr, 0, rcc::apb1enr::PWREN},
    {kPwrCr, pwr::cr::VOS, kRange1, 20 * kUs},
    {kAcr, 0, flash::acr::ACC64},
    {kAcr, 0, flash::acr::LATENCY | flash::acr::PRFTEN},
    {kCr, 0, rcc::cr::HSEBYP},
    {kCr, 0, rcc::cr::HSEON, 100 * kUs},
    {kCfgr, rcc::cfgr::PLLSRC | rcc::cfgr::PLLMUL | rcc::cfgr::PLLDIV, kHsePll24},
    {kCr, 0, rcc::cr::PLLON, 200 * kUs},
    {kCfgr, rcc::cfgr::SW, rcc::cfgr::kSrcPll, 1 * kUs},
};

TEST(ClockLimits, TheManualsBringUpRunsAt24MHz) {
  Chip c;
  c.apply(kGoodBringUp);
  EXPECT_EQ(c.sws(), rcc::cfgr::kSrcPll);
  EXPECT_EQ(c.chip.rcc.sysclk_hz(), 24'000'000u);
  EXPECT_EQ(c.chip.clock.cpu_hz(), 24'000'000u);
}

struct FaultyBringUp {
  const char* what;
  std::vector<Step> steps;
  const char* message;        // a piece of the fault's message
  uint32_t waits_for_cr = 0;  // then waits for these RCC_CR bits with no bound
};

void PrintTo(const FaultyBringUp& f, std::ostream* os) {
  *os << f.what;
}

class FaultyBringUps : public ::testing::TestWithParam<FaultyBringUp> {};

TEST_P(FaultyBringUps, AreRefusedAsFirmwareFaults) {
  Chip c;
  const FaultyBringUp& f = GetParam();
  std::vector<uint32_t> before;  // while a write is being made
  try {
    for (const Step& s : f.steps) {
      before = c.state();
      c.cpu.write(s.addr, (c.cpu.read(s.addr) & ~s.clear) | s.set);
      before.clear();
      if (s.then != 0) c.run(s.then);
    }
    if (f.waits_for_cr != 0) c.cpu.wait(kCr, f.waits_for_cr, f.waits_for_cr, 0xFFFF'FFFFu);
    FAIL() << f.what << ": no fault";
  } catch (const Fault& e) {
    EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
    // A refused write changes nothing (a debugger's write that a model
    // refuses leaves the run as it was).
    if (!before.empty()) {
      EXPECT_EQ(c.state(), before) << f.what;
    }
  }
}

// "a 48 MHz PLL" -> "A48MHzPLL".
std::string test_name(const char* what) {
  std::string name;
  bool up = true;
  for (const char* p = what; *p != '\0'; ++p) {
    if (!std::isalnum(static_cast<unsigned char>(*p))) {
      up = true;
      continue;
    }
    name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    up = false;
  }
  return name;
}

// The good bring-up up to and including step `n`, then `more`.
std::vector<Step> good_then(size_t n, std::vector<Step> more) {
  std::vector<Step> s(kGoodBringUp.begin(), kGoodBringUp.begin() + n);
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

const Step kPllOn{kCr, 0, rcc::cr::PLLON, 200 * kUs};
const Step kToPll{kCfgr, rcc::cfgr::SW, rcc::cfgr::kSrcPll, 1 * kUs};

INSTANTIATE_TEST_SUITE_P(
    Rcc, FaultyBringUps,
    ::testing::Values(
        // HSEBYP missing: HSE never starts on the debugger's clock, nor the
        // PLL on it; a driver waiting for PLLRDY waits for ever.
        FaultyBringUp{"HSEBYP missing",
                      good_then(4, {{kCr, 0, rcc::cr::HSEON}, {kCfgr, 0, kHsePll24}, kPllOn}),
                      "endless wait on 0x40023800", rcc::cr::PLLRDY},
        // No VOS change: the PLL's 96 MHz VCO is too fast for range 2.
        FaultyBringUp{"no VOS change",
                      {{kAcr, 0, flash::acr::ACC64},
                       {kAcr, 0, flash::acr::LATENCY},
                       {kCr, 0, rcc::cr::HSEBYP},
                       {kCr, 0, rcc::cr::HSEON, 100 * kUs},
                       {kCfgr, 0, kHsePll24},
                       kPllOn},
                      "PLL VCO 96 MHz above the 48 MHz of voltage range 2"},
        // A PLL at 32 MHz from HSI with no VOS change, switched to: refused
        // when the PLL starts (VCO 96 MHz).
        FaultyBringUp{"HSI PLL in range 2",
                      {{kCr, 0, rcc::cr::HSION, 10 * kUs},
                       {kCfgr, 0,
                        (rcc::cfgr::kPllMulX6 << rcc::cfgr::PLLMUL_SHIFT) |
                            (rcc::cfgr::kPllDiv3 << rcc::cfgr::PLLDIV_SHIFT)},
                       kPllOn,
                       kToPll},
                      "voltage range 2"},
        FaultyBringUp{"a 48 MHz PLL", good_then(6, {{kCfgr, 0, kHsePll48}, kPllOn}),
                      "PLL output 48 MHz above 32 MHz"},
        FaultyBringUp{"LATENCY cleared at 24 MHz", good_then(9, {{kAcr, flash::acr::LATENCY, 0}}),
                      "HCLK 24 MHz with 0 flash wait states in voltage range 1"},
        FaultyBringUp{"no wait state before the switch",
                      good_then(2, {{kCr, 0, rcc::cr::HSEBYP},
                                    {kCr, 0, rcc::cr::HSEON, 100 * kUs},
                                    {kCfgr, 0, kHsePll24},
                                    kPllOn,
                                    kToPll}),
                      "HCLK 24 MHz with 0 flash wait states"},
        FaultyBringUp{"VOS lowered at 24 MHz", good_then(9, {{kPwrCr, pwr::cr::VOS, kRange2}}),
                      "voltage range 2"},
        FaultyBringUp{"VOS written before VOSF cleared",
                      {{kApb1enr, 0, rcc::apb1enr::PWREN},
                       {kPwrCr, pwr::cr::VOS, kRange1},
                       {kPwrCr, pwr::cr::VOS, kRange3}},
                      "VOS changed while VOSF = 1"},
        FaultyBringUp{"HSI in range 3",
                      {{kApb1enr, 0, rcc::apb1enr::PWREN},
                       {kPwrCr, pwr::cr::VOS, kRange3, 20 * kUs},
                       {kCr, 0, rcc::cr::HSION, 10 * kUs},
                       {kCfgr, rcc::cfgr::SW, rcc::cfgr::kSrcHsi, 1 * kUs}},
                      "SYSCLK 16 MHz above the 4.200 MHz of voltage range 3"},
        FaultyBringUp{"LATENCY before ACC64",
                      {{kAcr, 0, flash::acr::LATENCY}},
                      "LATENCY or PRFTEN changed while ACC64 = 0"},
        FaultyBringUp{"ACC64 and LATENCY at once",
                      {{kAcr, 0, flash::acr::ACC64 | flash::acr::LATENCY}},
                      "ACC64 written at the same time"},
        FaultyBringUp{"a reserved PLL divider",
                      good_then(6, {{kCfgr, 0, rcc::cfgr::PLLSRC}, kPllOn}),
                      "reserved PLLMUL or PLLDIV"}),
    [](const auto& info) { return test_name(info.param.what); });

TEST(ClockLimits, HseStartsOnlyInBypassWithTheDebuggersClock) {
  for (const bool bypass : {false, true}) {
    Chip c;
    if (bypass) c.apply({kCr, 0, rcc::cr::HSEBYP});
    c.apply({kCr, 0, rcc::cr::HSEON, 1 * kMs});
    EXPECT_EQ((c.chip.rcc.read(rcc::CR) & rcc::cr::HSERDY) != 0, bypass) << bypass;
  }
  // A crystal (not on this board) needs the oscillator: no bypass.
  for (const bool bypass : {false, true}) {
    Chip c;
    c.chip.rcc.set_hse_input(vsoc::Rcc::HseInput::kCrystal);
    if (bypass) c.apply({kCr, 0, rcc::cr::HSEBYP});
    c.apply({kCr, 0, rcc::cr::HSEON, 1 * kMs});
    EXPECT_EQ((c.chip.rcc.read(rcc::CR) & rcc::cr::HSERDY) != 0, !bypass) << bypass;
  }
}

TEST(ClockLimits, ASwitchAskedForEarlyCompletesWhenTheSourceIsReady) {
  Chip c;
  // HSI asked for before it has started: SYSCLK stays on MSI until HSIRDY.
  c.apply({kAcr, 0, flash::acr::ACC64});
  c.apply({kAcr, 0, flash::acr::LATENCY});  // 16 MHz in range 2
  c.apply({kCr, 0, rcc::cr::HSION});
  c.apply({kCfgr, rcc::cfgr::SW, rcc::cfgr::kSrcHsi});
  EXPECT_EQ(c.sws(), rcc::cfgr::kSrcMsi);
  c.run(vsoc::Rcc::kHsiStartup + 2 * kUs);
  EXPECT_EQ(c.sws(), rcc::cfgr::kSrcHsi);
  EXPECT_EQ(c.chip.clock.cpu_hz(), vsoc::Rcc::kHsiHz);

  // HSE without the bypass never becomes ready: the switch never happens.
  Chip d;
  d.apply({kCr, 0, rcc::cr::HSEON});
  d.apply({kCfgr, rcc::cfgr::SW, rcc::cfgr::kSrcHse, 5 * kMs});
  EXPECT_EQ(d.sws(), rcc::cfgr::kSrcMsi);
}

TEST(ClockLimits, ReservedBitsOfTheClockRegistersReadZero) {
  Chip c;
  c.chip.rcc.write(rcc::APB1ENR, 0xFFFF'FFFFu);
  EXPECT_EQ(c.chip.rcc.read(rcc::APB1ENR), 0xB0FE'CA3Fu);
  c.chip.rcc.write(rcc::APB2ENR, 0xFFFF'FFFFu);
  EXPECT_EQ(c.chip.rcc.read(rcc::APB2ENR), 0x0000'5A1Du);
  c.chip.rcc.write(rcc::AHBENR, 0xFFFF'FFFFu);
  EXPECT_EQ(c.chip.rcc.read(rcc::AHBENR), 0x4B00'90FFu);
  c.chip.flash.write(flash::ACR, flash::acr::ACC64 | 0xFFFF'FF00u);
  EXPECT_EQ(c.chip.flash.read(flash::ACR), flash::acr::ACC64);
  c.chip.pwr.write(pwr::CR, ~pwr::cr::VOS);  // VOS 00 is ignored
  EXPECT_EQ(c.chip.pwr.read(pwr::CR), (0x5FF3u & ~pwr::cr::VOS) | kRange2);
}

TEST(ClockLimits, PwrCsrResetsWithTheReferenceReady) {
  Chip c;
  EXPECT_EQ(c.chip.pwr.read(pwr::CSR), 0x0000'0008u);  // VREFINTRDYF
}

}  // namespace
