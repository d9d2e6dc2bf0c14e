#include "vsoc/system_control_space.h"

#include <string>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"
#include "vsoc/hex.h"

namespace vsoc {

namespace {
// Offsets into the System Control Space.
constexpr uint32_t kIctr = 0x004, kActlr = 0x008;
constexpr uint32_t kSysTickCtrl = 0x010, kSysTickLoad = 0x014, kSysTickVal = 0x018,
                   kSysTickCalib = 0x01C;
constexpr uint32_t kNvicFirst = 0x100, kNvicEnd = 0x500;
constexpr uint32_t kScbFirst = 0xD00, kScbEnd = 0xE00;

// Offsets into the system control block (0xE000ED00) and the debug registers after it.
constexpr uint32_t kCpuidOff = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10,
                   kCcr = 0x14, kShpr1 = 0x18, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28,
                   kAfsr = 0x3C, kDhcsr = 0xF0, kDcrsr = 0xF4, kDcrdr = 0xF8, kDemcr = 0xFC;

constexpr uint32_t kSysTickEnable = 1u << 0;
constexpr uint32_t kSysTickCtrlMask = 0x7;                            // ENABLE, TICKINT, CLKSOURCE
constexpr uint32_t kSysTickCalibValue = 0x4000'0000;                  // SKEW; TENMS not given
constexpr uint32_t kIctrValue = (stm32::irqn::kCount + 31) / 32 - 1;  // INTLINESNUM

constexpr uint32_t kIcsrPendingSets = (1u << 31) | (1u << 28) | (1u << 26);  // NMI, PendSV, SysTick
constexpr uint32_t kVtorMask = 0x3FFF'FF80;                                  // TBLOFF[29:7]
constexpr uint32_t kAircrKey = 0x05FA;
constexpr uint32_t kAircrResets =
    (1u << 2) | (1u << 1) | (1u << 0);  // SYSRESETREQ, VECTCLRACTIVE, VECTRESET
constexpr uint32_t kScrSleepOnExit = 1u << 1;
constexpr uint32_t kScrMask = 0x16;                    // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr uint32_t kCcrTraps = (1u << 4) | (1u << 3);  // DIV_0_TRP, UNALIGN_TRP
constexpr uint32_t kCcrMask = 0x31B;
constexpr uint32_t kShcsrMask = 0x0007'0000;  // the fault handler enables

[[noreturn]] void reserved(const char* what, uint32_t offset) {
  throw Fault(std::string("bus fault: ") + what + " of reserved system control space address " +
              hex(stm32::kScs + offset));
}

[[noreturn]] void unmodelled(const std::string& what) {
  throw Fault(what + ": not modelled by the virtual Cortex-M3");
}
}  // namespace

uint32_t SystemControlSpace::read(uint32_t offset) {
  if (offset >= kNvicFirst && offset < kNvicEnd) return nvic_.read(offset - kNvicFirst);
  if (offset >= kScbFirst && offset < kScbEnd) return read_scb(offset - kScbFirst);
  switch (offset) {
    case kIctr:
      return kIctrValue;
    case kActlr:
      return 0;
    case kSysTickCtrl:
      return systick_ctrl_;
    case kSysTickLoad:
      return systick_load_;
    case kSysTickVal:
      return 0;
    case kSysTickCalib:
      return kSysTickCalibValue;
    default:
      reserved("read", offset);
  }
}

void SystemControlSpace::write(uint32_t offset, uint32_t value) {
  if (offset >= kNvicFirst && offset < kNvicEnd) return nvic_.write(offset - kNvicFirst, value);
  if (offset >= kScbFirst && offset < kScbEnd) return write_scb(offset - kScbFirst, value);
  switch (offset) {
    case kActlr:
    case kSysTickVal:
      return;
    case kSysTickCtrl:
      if (value & kSysTickEnable) unmodelled("SysTick enabled (SYST_CSR.ENABLE)");
      systick_ctrl_ = value & kSysTickCtrlMask;
      return;
    case kSysTickLoad:
      systick_load_ = value & 0x00FF'FFFF;
      return;
    case kStir: {
      const uint32_t irq = value & 0x1FF;
      if (irq < static_cast<uint32_t>(Nvic::kIrqs))
        nvic_.write(stm32::kNvicIspr - stm32::kNvicIser + 4 * (irq / 32), 1u << (irq % 32));
      return;
    }
    default:
      reserved("write", offset);
  }
}

uint32_t SystemControlSpace::read_scb(uint32_t offset) const {
  switch (offset) {
    case kCpuidOff:
      return kCpuid;
    case kIcsr: {
      const int pending = nvic_.next_to_take(256);
      uint32_t v = active_ & 0x1FF;
      if (pending >= 0) v |= (static_cast<uint32_t>(16 + pending) << 12) | (1u << 22);
      return v;
    }
    case kVtor:
      return vtor_;
    case kAircr:
      return (0xFA05u << 16) | (prigroup_ << 8);
    case kScr:
      return scr_;
    case kCcr:
      return ccr_;
    case kShcsr:
      return shcsr_;
    case kDhcsr:
      return debug_enabled_ ? 1u : 0u;
    case kDcrsr:
    case kDcrdr:
      return 0;
    case kDemcr:
      return demcr_;
    default:
      if (offset >= kShpr1 && offset <= kShpr3) return shpr_[(offset - kShpr1) / 4];
      // Fault status and address registers: a fault ends the run, so none is ever recorded.
      if (offset >= kCfsr && offset <= kAfsr) return 0;
      reserved("read", kScbFirst + offset);
  }
}

void SystemControlSpace::write_scb(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCpuidOff:
      return;
    case kIcsr:
      if (value & kIcsrPendingSets) unmodelled("a system exception set pending through ICSR");
      return;
    case kVtor:
      vtor_ = value & kVtorMask;
      return;
    case kAircr:
      if ((value >> 16) != kAircrKey) return;  // without the key the write is ignored
      if (value & kAircrResets) unmodelled("a reset requested through AIRCR");
      if (((value >> 8) & 0x7) >= 8 - stm32::kNvicPriorityBits)
        unmodelled("interrupt subpriorities (AIRCR.PRIGROUP " + std::to_string((value >> 8) & 0x7) +
                   ")");
      prigroup_ = (value >> 8) & 0x7;
      return;
    case kScr:
      if (value & kScrSleepOnExit) unmodelled("sleep on exception return (SCR.SLEEPONEXIT)");
      scr_ = value & kScrMask;
      return;
    case kCcr:
      if (value & kCcrTraps) unmodelled("divide-by-zero and unaligned access traps (CCR)");
      ccr_ = value & kCcrMask;
      return;
    case kShcsr:
      shcsr_ = value & kShcsrMask;
      return;
    case kDhcsr:
    case kDcrsr:
    case kDcrdr:
      return;  // the debugger's side of the core
    case kDemcr:
      demcr_ = value & 0x010F'07F1;
      return;
    default:
      if (offset >= kShpr1 && offset <= kShpr3) {
        // Four priority bits of MemManage, BusFault, UsageFault; SVCall; PendSV, SysTick.
        static constexpr uint32_t kMasks[3] = {0x00F0'F0F0, 0xF000'0000, 0xF0F0'0000};
        const uint32_t n = (offset - kShpr1) / 4;
        shpr_[n] = value & kMasks[n];
        return;
      }
      if (offset >= kCfsr && offset <= kAfsr) return;  // write-one-to-clear, nothing recorded
      reserved("write", kScbFirst + offset);
  }
}

}  // namespace vsoc
