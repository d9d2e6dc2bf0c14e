#include "vsoc/models/rcc.h"

#include "regs/stm32l152re.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/pwr.h"

namespace vsoc {

using namespace stm32::rcc;

namespace {
constexpr uint32_t kAhbDiv[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
constexpr uint32_t kApbDiv[8] = {1, 1, 1, 1, 2, 4, 8, 16};
constexpr uint32_t kPllDiv[4] = {0, 2, 3, 4};  // code 0 is not allowed
constexpr uint32_t kMaxSysclkRange2Hz = 16'000'000;
}  // namespace

Rcc::Rcc(Soc& soc, const FlashInterface& flash, const Pwr& pwr)
    : soc_(soc),
      flash_(flash),
      pwr_(pwr),
      hsi_ready_(
          soc.events(), [this] { cr_ |= cr::HSIRDY; }, 0),
      hse_ready_(
          soc.events(), [this] { cr_ |= cr::HSERDY; }, 0),
      pll_ready_(
          soc.events(), [this] { cr_ |= cr::PLLRDY; }, 0),
      switch_done_(
          soc.events(), [this] { complete_switch(); }, 0) {
  update_clocks();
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
      ahbrstr_ = value;
      break;
    case APB2RSTR:
      apb2rstr_ = value;
      break;
    case APB1RSTR:
      apb1rstr_ = value;
      break;
    case AHBENR:
      ahbenr_ = value;
      break;
    case APB2ENR:
      apb2enr_ = value;
      break;
    case APB1ENR:
      apb1enr_ = value;
      break;
    case CSR:
      csr_ = value;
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
  const uint32_t writable =
      cr::HSION | cr::MSION | cr::HSEON | cr::PLLON | ((old & cr::HSEON) ? 0 : cr::HSEBYP);
  uint32_t next = (old & ~writable) | (value & writable);

  if ((next & cr::HSION) && !(old & cr::HSION)) hsi_ready_.schedule(soc_.now() + kHsiStartup);
  if (!(next & cr::HSION)) {
    hsi_ready_.cancel();
    next &= ~cr::HSIRDY;
  }
  if ((next & cr::HSEON) && !(old & cr::HSEON) && hse_present_)
    hse_ready_.schedule(soc_.now() + kHseStartup);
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
    Ns start = soc_.now();
    if (src == cr::HSIRDY && hsi_ready_.pending()) start = hsi_ready_.when();
    if (src == cr::HSERDY && hse_ready_.pending()) start = hse_ready_.when();
    if ((cr_ & src) || (src == cr::HSIRDY ? hsi_ready_.pending() : hse_ready_.pending()))
      pll_ready_.schedule(start + kPllLock);
  }
  if (!(next & cr::PLLON)) {
    pll_ready_.cancel();
    cr_ &= ~cr::PLLRDY;
  }
}

void Rcc::write_cfgr(uint32_t value) {
  const uint32_t pll_bits = cfgr::PLLSRC | cfgr::PLLMUL | cfgr::PLLDIV;
  const uint32_t writable = cfgr::SW | cfgr::HPRE | cfgr::PPRE1 | cfgr::PPRE2 | 0x7F00'0000u |
                            ((cr_ & cr::PLLON) ? 0 : pll_bits);
  const uint32_t old = cfgr_;
  cfgr_ = (old & ~writable) | (value & writable);
  update_clocks();
  if ((cfgr_ ^ old) & (cfgr::HPRE | cfgr::PPRE1 | cfgr::PPRE2)) clocks_changed();
  const uint32_t sw = cfgr_ & cfgr::SW;
  if (sw != ((cfgr_ & cfgr::SWS) >> cfgr::SWS_SHIFT) && source_ready(sw)) {
    pending_sw_ = sw;
    switch_done_.schedule(soc_.now() + cycles_to_ns(kSwitchCycles, sysclk_hz()));
  }
}

void Rcc::complete_switch() {
  if (!source_ready(pending_sw_)) return;
  const uint32_t hz = source_hz(pending_sw_);
  if (hz > kMaxSysclkRange2Hz && !pwr_.range1())
    throw Fault("clock fault: SYSCLK above 16 MHz needs voltage range 1");
  if (hz > kMaxSysclkRange2Hz && !flash_.one_wait_state())
    throw Fault("clock fault: SYSCLK above 16 MHz needs one flash wait state");
  cfgr_ = (cfgr_ & ~cfgr::SWS) | (pending_sw_ << cfgr::SWS_SHIFT);
  update_clocks();
  clocks_changed();
}

void Rcc::clocks_changed() {
  soc_.set_cpu_hz(hclk_hz());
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
