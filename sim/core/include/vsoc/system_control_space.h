// The Cortex-M3 core's System Control Space (0xE000E000..0xE000EFFF): the
// interrupt controller type register, SysTick, the NVIC, the system control
// block (CPUID, ICSR, VTOR, AIRCR, SCR, CCR, system handler priorities and
// fault status) and the debug registers. Reserved words are bus faults.
//
// The system exceptions (NMI, SVCall, PendSV, SysTick) are not modelled: a
// write that would pend or enable one, ask for a reset or turn on a trap the
// CPU models do not raise is refused as a firmware fault instead of being
// silently ignored.
#pragma once

#include <cstdint>

#include "vsoc/nvic.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class SystemControlSpace : public Peripheral {
 public:
  static constexpr uint32_t kSize = 0x1000;
  static constexpr uint32_t kCpuid = 0x412F'C231;  // Cortex-M3 r2p1
  static constexpr uint32_t kCcrStkalign = 1u << 9;
  static constexpr uint32_t kCcrUserSetMPend = 1u << 1;
  static constexpr uint32_t kScrSevOnPend = 1u << 4;
  static constexpr uint32_t kStir = 0xF00;  // offset of the software trigger register

  explicit SystemControlSpace(Nvic& nvic) : nvic_(nvic) {}

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  uint32_t vtor() const { return vtor_; }
  // Exception entry pushes an 8-byte aligned frame (CCR.STKALIGN).
  bool stack_align_8() const { return (ccr_ & kCcrStkalign) != 0; }
  // The exception the CPU runs (ICSR.VECTACTIVE), 0 in thread mode.
  void set_active_exception(uint32_t number) { active_ = number; }
  uint32_t active_exception() const { return active_; }
  // Any interrupt becoming pending is a WFE wake-up event (SCR.SEVONPEND).
  bool sev_on_pend() const { return (scr_ & kScrSevOnPend) != 0; }
  // Unprivileged code may write STIR (CCR.USERSETMPEND).
  bool user_set_pend() const { return (ccr_ & kCcrUserSetMPend) != 0; }
  // A debugger holds the core (DHCSR.C_DEBUGEN).
  void set_debugger_attached(bool attached) { debug_enabled_ = attached; }

 private:
  uint32_t read_scb(uint32_t offset) const;
  void write_scb(uint32_t offset, uint32_t value);

  Nvic& nvic_;
  uint32_t active_ = 0;
  bool debug_enabled_ = false;
  uint32_t systick_ctrl_ = 0, systick_load_ = 0;
  uint32_t vtor_ = 0;
  uint32_t prigroup_ = 0;
  uint32_t scr_ = 0;
  uint32_t ccr_ = kCcrStkalign;
  uint32_t shpr_[3] = {};
  uint32_t shcsr_ = 0;
  uint32_t demcr_ = 0;
};

}  // namespace vsoc
