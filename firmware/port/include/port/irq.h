// Interrupt masking (PRIMASK) for short critical sections.
#pragma once

#include <port_backend/irq.h>

namespace port {

// bool irq_save();              masks interrupts, returns whether they were enabled
// void irq_restore(bool was);   unmasks them again if they were enabled

class CriticalSection {
 public:
  CriticalSection() : was_enabled_(irq_save()) {}
  // May throw: on the host build unmasking lets time pass, and the end of the
  // run can fall there (vsoc::Stopped unwinds the firmware).
  ~CriticalSection() noexcept(false) { irq_restore(was_enabled_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace port
