#include "vsoc/interrupt_entry.h"

namespace vsoc {

int InterruptEntry::enter(int running_priority) {
  if (primask_ || held_) return -1;
  const int irq = nvic_.next_to_take(running_priority);
  if (irq < 0) return -1;
  nvic_.activate(irq);
  scs_.set_active_exception(kFirstIrqException + static_cast<uint32_t>(irq));
  ++taken_;
  return irq;
}

int InterruptEntry::late_arrival(int irq) {
  if (primask_ || held_) return -1;
  const int late = nvic_.next_to_take(nvic_.priority(irq));
  if (late < 0) return -1;
  nvic_.deactivate(irq);
  nvic_.set_pending(irq);
  nvic_.activate(late);
  scs_.set_active_exception(kFirstIrqException + static_cast<uint32_t>(late));
  return late;
}

}  // namespace vsoc
