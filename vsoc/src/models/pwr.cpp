#include "vsoc/models/pwr.h"

#include "regs/stm32l152re.h"

namespace vsoc {

using namespace stm32::pwr;

Pwr::Pwr(Soc& soc)
    : soc_(soc),
      settled_(
          soc.events(), [this] { csr_ &= ~csr::VOSF; }, 0) {}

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
  if (offset != CR) return;
  const uint32_t old = cr_;
  uint32_t vos = value & cr::VOS;
  if (vos == 0) vos = old & cr::VOS;  // 00 is forbidden and ignored
  cr_ = (value & ~cr::VOS) | vos;
  if ((old ^ cr_) & cr::VOS) {
    csr_ |= csr::VOSF;
    settled_.schedule(soc_.now() + kVosSettle);
  }
}

bool Pwr::range1() const {
  return ((cr_ & cr::VOS) >> cr::VOS_SHIFT) == cr::kVosRange1 && !(csr_ & csr::VOSF);
}

}  // namespace vsoc
