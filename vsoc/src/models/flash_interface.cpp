#include "vsoc/models/flash_interface.h"

#include "regs/stm32l152re.h"

namespace vsoc {

using namespace stm32::flash;

uint32_t FlashInterface::read(uint32_t offset) {
  return offset == ACR ? acr_ : 0;
}

void FlashInterface::write(uint32_t offset, uint32_t value) {
  if (offset != ACR) return;
  // LATENCY and PRFTEN change only while ACC64 is already set; ACC64 cannot be
  // cleared while they are set.
  const bool acc64 = acr_ & acr::ACC64;
  uint32_t next = acr_;
  if (acc64) next = (next & ~(acr::LATENCY | acr::PRFTEN)) | (value & (acr::LATENCY | acr::PRFTEN));
  if (value & acr::ACC64)
    next |= acr::ACC64;
  else if (!(next & (acr::LATENCY | acr::PRFTEN)))
    next &= ~acr::ACC64;
  acr_ = next;
}

bool FlashInterface::one_wait_state() const {
  return acr_ & acr::LATENCY;
}

bool FlashInterface::prefetch() const {
  return acr_ & acr::PRFTEN;
}

}  // namespace vsoc
