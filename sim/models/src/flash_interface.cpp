#include "vsoc/models/flash_interface.h"

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"

namespace vsoc {

using namespace stm32::flash;

namespace {
constexpr uint32_t kAcrWritable = 0x1Fu;  // LATENCY, PRFTEN, ACC64, SLEEP_PD, RUN_PD
constexpr uint32_t kNeedAcc64 = acr::LATENCY | acr::PRFTEN;
}  // namespace

uint32_t FlashInterface::read(uint32_t offset) {
  return offset == ACR ? acr_ : 0;
}

void FlashInterface::write(uint32_t offset, uint32_t value) {
  if (offset != ACR) return;
  const uint32_t next = value & kAcrWritable;
  const uint32_t changed = next ^ acr_;
  if (changed & kNeedAcc64) {
    if (changed & acr::ACC64)
      throw Fault("flash fault: FLASH_ACR ACC64 written at the same time as LATENCY or PRFTEN");
    if (!(acr_ & acr::ACC64))
      throw Fault(
          "flash fault: FLASH_ACR LATENCY or PRFTEN changed while ACC64 = 0 (they can "
          "be written only when ACC64 is set)");
  }
  if ((changed & acr::ACC64) && !(next & acr::ACC64) && (acr_ & kNeedAcc64))
    throw Fault("flash fault: FLASH_ACR ACC64 cleared while LATENCY or PRFTEN is set");
  const uint32_t old = acr_;
  acr_ = next;
  try {
    if ((changed & acr::LATENCY) && changed_) changed_();  // the clocks' limits
  } catch (...) {
    acr_ = old;  // refused: nothing changes
    throw;
  }
}

bool FlashInterface::one_wait_state() const {
  return acr_ & acr::LATENCY;
}

bool FlashInterface::prefetch() const {
  return acr_ & acr::PRFTEN;
}

}  // namespace vsoc
