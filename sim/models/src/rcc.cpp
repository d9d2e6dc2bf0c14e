#include "vsoc/models/rcc.h"

#include <cstdio>
#include <string>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/pwr.h"

namespace vsoc {

using namespace stm32::rcc;

namespace {
constexpr uint32_t kAhbDiv[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
constexpr uint32_t kApbDiv[8] = {1, 1, 1, 1, 2, 4, 8, 16};
constexpr uint32_t kPllDiv[4] = {0, 2, 3, 4};  // code 0 is not allowed

// Limits per voltage range (index 1..3), RM0038.
constexpr uint32_t kMaxVcoHz[4] = {0, 96'000'000, 48'000'000, 24'000'000};
constexpr uint32_t kMaxSysclkHz[4] = {0, 32'000'000, 16'000'000, 4'200'000};
constexpr uint32_t kMaxHclkHz[4][2] = {
    {0, 0}, {16'000'000, 32'000'000}, {8'000'000, 16'000'000}, {2'100'000, 4'200'000}};
constexpr uint32_t kMaxPllOutHz = 32'000'000;
constexpr uint32_t kMinPllInHz = 2'000'000, kMaxPllInHz = 24'000'000;

// Bits that exist in the enable and reset registers of this chip.
constexpr uint32_t kAhbBits = 0x4B00'90FFu;     // GPIOA..G, H, CRC, FLITF, DMA1/2, AES, FSMC
constexpr uint32_t kApb2Bits = 0x0000'5A1Du;    // SYSCFG, TIM9..11, ADC1, SDIO, SPI1, USART1
constexpr uint32_t kApb1Bits = 0xB0FE'CA3Fu;    // TIM2..7, LCD, WWDG, SPI2/3, USART2..UART5,
                                                // I2C1/2, USB, PWR, DAC, COMP
constexpr uint32_t kCrWritable = 0x7101'0101u;  // HSION, MSION, HSEON, PLLON, CSSON, RTCPRE
constexpr uint32_t kCsrWritable =
    0x01C3'0D01u;  // LSION, LSEON, LSEBYP, LSECSSON, RTCSEL, RTCEN, RTCRST, RMVF

std::string mhz(uint32_t hz) {
  char buf[24];
  if (hz % 1'000'000 == 0)
    std::snprintf(buf, sizeof buf, "%u MHz", hz / 1'000'000);
  else
    std::snprintf(buf, sizeof buf, "%.3f MHz", hz / 1e6);
  return buf;
}

[[noreturn]] void clock_fault(const std::string& what) {
  throw Fault("clock fault: " + what);
}
}  // namespace

Rcc::Rcc(Clock& clock, FlashInterface& flash, Pwr& pwr)
    : clock_(clock),
      flash_(flash),
      pwr_(pwr),
      hsi_ready_(
          clock.events(),
          [this] {
            cr_ |= cr::HSIRDY;
            source_became_ready();
          },
          0),
      hse_ready_(
          clock.events(),
          [this] {
            cr_ |= cr::HSERDY;
            source_became_ready();
          },
          0),
      pll_ready_(
          clock.events(),
          [this] {
            cr_ |= cr::PLLRDY;
            source_became_ready();
          },
          0),
      switch_done_(clock.events(), Event::member<&Rcc::complete_switch>(this), 0) {
  update_clocks();
  pwr.on_change([this] { check_limits(); });
  flash.on_change([this] { check_limits(); });
}

uint32_t Rcc::read(uint32_t offset) {
  switch (offset) {
    case CR:
      return cr_;
    case ICSCR:
      return icscr_;
    case CFGR:
      return cfgr_;
    case CIR:
      return cir_;
    case AHBRSTR:
      return ahbrstr_;
    case APB2RSTR:
      return apb2rstr_;
    case APB1RSTR:
      return apb1rstr_;
    case AHBENR:
      return ahbenr_;
    case APB2ENR:
      return apb2enr_;
    case APB1ENR:
      return apb1enr_;
    case CSR:
      return csr_;
    default:
      return 0;
  }
}

void Rcc::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case CR:
      write_cr(value);
      break;
    case ICSCR:
      icscr_ = (icscr_ & 0xFFu) | (value & ~0xFFu);
      break;  // HSICAL is read-only
    case CFGR:
      write_cfgr(value);
      break;
    case CIR:
      cir_ = value & 0x00003F00u;
      break;
    case AHBRSTR:
      ahbrstr_ = value & kAhbBits & ~0x8000u;  // no FLITF reset
      break;
    case APB2RSTR:
      apb2rstr_ = value & kApb2Bits;
      break;
    case APB1RSTR:
      apb1rstr_ = value & kApb1Bits;
      break;
    case AHBENR:
      ahbenr_ = value & kAhbBits;
      for (auto& fn : listeners_) fn();
      break;
    case APB2ENR:
      apb2enr_ = value & kApb2Bits;
      for (auto& fn : listeners_) fn();
      break;
    case APB1ENR:
      apb1enr_ = value & kApb1Bits;
      for (auto& fn : listeners_) fn();
      break;
    case CSR:
      csr_ = (csr_ & ~kCsrWritable) | (value & kCsrWritable);
      break;
    default:
      break;
  }
}

void Rcc::write_cr(uint32_t value) {
  const uint32_t sws = (cfgr_ & cfgr::SWS) >> cfgr::SWS_SHIFT;
  // The oscillator feeding SYSCLK (directly or through the PLL) cannot be stopped.
  const bool pll_src_hse = (cfgr_ & cfgr::PLLSRC) != 0;
  if (sws == cfgr::kSrcMsi) value |= cr::MSION;
  if (sws == cfgr::kSrcHsi || (sws == cfgr::kSrcPll && !pll_src_hse)) value |= cr::HSION;
  if (sws == cfgr::kSrcHse || (sws == cfgr::kSrcPll && pll_src_hse)) value |= cr::HSEON;
  if (sws == cfgr::kSrcPll) value |= cr::PLLON;

  const uint32_t old = cr_;
  // HSEBYP can be written only while HSE is off.
  const uint32_t writable = kCrWritable | ((old & cr::HSEON) ? 0 : cr::HSEBYP);
  uint32_t next = (old & ~writable) | (value & writable);
  // A PLL turned on with a configuration it cannot run is refused before
  // anything changes (a debugger's refused write leaves the chip as it was).
  if ((next & cr::PLLON) && !(old & cr::PLLON)) check_pll(cfgr_);

  if ((next & cr::HSION) && !(old & cr::HSION)) hsi_ready_.schedule(clock_.now() + kHsiStartup);
  if (!(next & cr::HSION)) {
    hsi_ready_.cancel();
    next &= ~cr::HSIRDY;
  }
  cr_ = next;
  if ((next & cr::HSEON) && !(old & cr::HSEON) && hse_starts())
    hse_ready_.schedule(clock_.now() + kHseStartup);
  if (!(next & cr::HSEON)) {
    hse_ready_.cancel();
    next &= ~cr::HSERDY;
  }
  if (!(next & cr::MSION)) next &= ~cr::MSIRDY;
  if ((next & cr::MSION) && !(old & cr::MSION)) next |= cr::MSIRDY;
  cr_ = next;

  if ((next & cr::PLLON) && !(old & cr::PLLON)) {
    const uint32_t src = (cfgr_ & cfgr::PLLSRC) ? cr::HSERDY : cr::HSIRDY;
    // The PLL locks only on a running input; lock time counts from the later of the two.
    Ns start = clock_.now();
    if (src == cr::HSIRDY && hsi_ready_.pending()) start = hsi_ready_.when();
    if (src == cr::HSERDY && hse_ready_.pending()) start = hse_ready_.when();
    if ((cr_ & src) || (src == cr::HSIRDY ? hsi_ready_.pending() : hse_ready_.pending()))
      pll_ready_.schedule(start + kPllLock);
  }
  if (!(next & cr::PLLON)) {
    pll_ready_.cancel();
    cr_ &= ~cr::PLLRDY;
  }
  if ((next ^ old) & (cr::PLLON | cr::HSEON | cr::HSION)) check_limits();
}

bool Rcc::hse_starts() const {
  switch (hse_input_) {
    case HseInput::kClock:
      return (cr_ & cr::HSEBYP) != 0;  // an external clock needs the bypass
    case HseInput::kCrystal:
      return (cr_ & cr::HSEBYP) == 0;  // a crystal needs the oscillator
    default:
      return false;
  }
}

void Rcc::write_cfgr(uint32_t value) {
  const uint32_t pll_bits = cfgr::PLLSRC | cfgr::PLLMUL | cfgr::PLLDIV;
  const uint32_t writable = cfgr::SW | cfgr::HPRE | cfgr::PPRE1 | cfgr::PPRE2 | 0x7F00'0000u |
                            ((cr_ & cr::PLLON) ? 0 : pll_bits);
  const uint32_t old = cfgr_;
  cfgr_ = (old & ~writable) | (value & writable);
  update_clocks();
  try {
    check_limits();
  } catch (...) {
    cfgr_ = old;  // refused: nothing changes
    update_clocks();
    throw;
  }
  if ((cfgr_ ^ old) & (cfgr::HPRE | cfgr::PPRE1 | cfgr::PPRE2)) clocks_changed();
  switch_done_.cancel();
  source_became_ready();
}

// A switch asked for waits for its source; it completes two cycles after
// the source is ready (at once if it already is).
void Rcc::source_became_ready() {
  const uint32_t sw = cfgr_ & cfgr::SW;
  if (sw == ((cfgr_ & cfgr::SWS) >> cfgr::SWS_SHIFT) || !source_ready(sw)) return;
  if (!switch_done_.pending())
    switch_done_.schedule(clock_.now() + cycles_to_ns(kSwitchCycles, sysclk_hz()));
}

void Rcc::complete_switch() {
  const uint32_t sw = cfgr_ & cfgr::SW;
  if (!source_ready(sw)) return;
  cfgr_ = (cfgr_ & ~cfgr::SWS) | (sw << cfgr::SWS_SHIFT);
  update_clocks();
  check_limits();
  clocks_changed();
}

void Rcc::check_pll(uint32_t cfgr) const {
  const uint32_t range = pwr_.range();
  const uint32_t in = (cfgr & cfgr::PLLSRC) ? kHseHz : kHsiHz;
  const uint32_t mul_code = (cfgr & cfgr::PLLMUL) >> cfgr::PLLMUL_SHIFT;
  const uint32_t div = kPllDiv[(cfgr & cfgr::PLLDIV) >> cfgr::PLLDIV_SHIFT];
  if (mul_code > 8 || div == 0) clock_fault("PLL on with a reserved PLLMUL or PLLDIV code");
  if (in < kMinPllInHz || in > kMaxPllInHz)
    clock_fault("PLL input " + mhz(in) + " outside 2..24 MHz");
  const uint32_t vco = in * cfgr::kPllMulFactor[mul_code];
  if (vco > kMaxVcoHz[range])
    clock_fault("PLL VCO " + mhz(vco) + " above the " + mhz(kMaxVcoHz[range]) +
                " of voltage range " + std::to_string(range) +
                " (the PLL VCO must not exceed 96 MHz in range 1, 48 MHz in range 2, 24 MHz in "
                "range 3)");
  if (vco / div > kMaxPllOutHz) clock_fault("PLL output " + mhz(vco / div) + " above 32 MHz");
}

void Rcc::check_limits() const {
  const uint32_t range = pwr_.range();
  if (cr_ & cr::PLLON) check_pll(cfgr_);
  if (clocks_.sysclk > kMaxSysclkHz[range])
    clock_fault("SYSCLK " + mhz(clocks_.sysclk) + " above the " + mhz(kMaxSysclkHz[range]) +
                " of voltage range " + std::to_string(range));
  const int ws = flash_.one_wait_state() ? 1 : 0;
  if (clocks_.hclk > kMaxHclkHz[range][ws])
    clock_fault("HCLK " + mhz(clocks_.hclk) + " with " + std::to_string(ws) + " flash wait state" +
                (ws == 1 ? "" : "s") + " in voltage range " + std::to_string(range) +
                " (allowed up to " + mhz(kMaxHclkHz[range][ws]) + "; FLASH_ACR LATENCY = 1 up to " +
                mhz(kMaxHclkHz[range][1]) + ")");
}

void Rcc::clocks_changed() {
  clock_.set_cpu_hz(hclk_hz());
  for (auto& fn : listeners_) fn();
}

bool Rcc::source_ready(uint32_t src) const {
  switch (src) {
    case cfgr::kSrcMsi:
      return cr_ & cr::MSIRDY;
    case cfgr::kSrcHsi:
      return cr_ & cr::HSIRDY;
    case cfgr::kSrcHse:
      return cr_ & cr::HSERDY;
    default:
      return cr_ & cr::PLLRDY;
  }
}

uint32_t Rcc::pll_hz() const {
  const uint32_t in = (cfgr_ & cfgr::PLLSRC) ? kHseHz : kHsiHz;
  const uint32_t mul_code = (cfgr_ & cfgr::PLLMUL) >> cfgr::PLLMUL_SHIFT;
  const uint32_t div = kPllDiv[(cfgr_ & cfgr::PLLDIV) >> cfgr::PLLDIV_SHIFT];
  if (mul_code > 8 || div == 0) return in;  // reserved codes
  return static_cast<uint32_t>(uint64_t{in} * cfgr::kPllMulFactor[mul_code] / div);
}

uint32_t Rcc::source_hz(uint32_t src) const {
  switch (src) {
    case cfgr::kSrcMsi:
      return kMsiHz;
    case cfgr::kSrcHsi:
      return kHsiHz;
    case cfgr::kSrcHse:
      return kHseHz;
    default:
      return pll_hz();
  }
}

void Rcc::update_clocks() {
  Clocks& c = clocks_;
  c.sysclk = source_hz((cfgr_ & cfgr::SWS) >> cfgr::SWS_SHIFT);
  c.hclk = c.sysclk / kAhbDiv[(cfgr_ & cfgr::HPRE) >> cfgr::HPRE_SHIFT];
  const uint32_t apb1_div = kApbDiv[(cfgr_ & cfgr::PPRE1) >> cfgr::PPRE1_SHIFT];
  c.pclk1 = c.hclk / apb1_div;
  c.pclk2 = c.hclk / kApbDiv[(cfgr_ & cfgr::PPRE2) >> cfgr::PPRE2_SHIFT];
  c.apb1_timer = apb1_div == 1 ? c.pclk1 : 2 * c.pclk1;
}

}  // namespace vsoc
