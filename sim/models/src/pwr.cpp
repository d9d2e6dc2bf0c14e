#include "vsoc/models/pwr.h"

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"

namespace vsoc {

using namespace stm32::pwr;

namespace {
// LPSDSR, PDDS, PVDE, PLS, DBP, ULP, FWU, VOS, LPRUN. CWUF and CSBF (bits 2
// and 3) act when written 1 and always read 0.
constexpr uint32_t kCrStored = 0x5FF3u;
// EWUP1..3; the flags are read-only.
constexpr uint32_t kCsrWritable = 0x0700u;
}  // namespace

Pwr::Pwr(Clock& clock)
    : clock_(clock),
      settled_(
          clock.events(),
          [this] {
            csr_ &= ~csr::VOSF;
            settling_ = false;
            if (changed_) changed_();
          },
          0) {}

uint32_t Pwr::vos() const {
  return (cr_ & cr::VOS) >> cr::VOS_SHIFT;
}

uint32_t Pwr::read(uint32_t offset) {
  switch (offset) {
    case CR:
      return cr_;
    case CSR:
      return csr_;
    default:
      return 0;
  }
}

void Pwr::write(uint32_t offset, uint32_t value) {
  if (offset == CSR) {
    csr_ = (csr_ & ~kCsrWritable) | (value & kCsrWritable);
    return;
  }
  if (offset != CR) return;
  const uint32_t old_range = vos();
  uint32_t next = value & kCrStored;
  if ((next & cr::VOS) == 0) next |= cr_ & cr::VOS;  // 00 is forbidden and ignored
  const uint32_t next_range = (next & cr::VOS) >> cr::VOS_SHIFT;
  if (next_range != old_range && (csr_ & csr::VOSF))
    throw Fault(
        "power fault: PWR_CR VOS changed while VOSF = 1 (wait until VOSF is 0 "
        "before writing VOS)");
  const uint32_t old_cr = cr_, old_from = from_, old_csr = csr_;
  const bool old_settling = settling_;
  cr_ = next;
  if (next_range == old_range) return;
  from_ = old_range;
  settling_ = true;
  csr_ |= csr::VOSF;
  try {
    if (changed_) changed_();  // the clocks' limits in the new range
  } catch (...) {
    cr_ = old_cr;  // refused: nothing changes
    from_ = old_from;
    csr_ = old_csr;
    settling_ = old_settling;
    throw;
  }
  if (!never_settles_) settled_.schedule(clock_.now() + kVosSettle);
}

}  // namespace vsoc
