// What the Cortex-M3 enforces or does that Unicorn's model does not, added
// around it: WFE and YIELD, the word alignment of LDRD, STRD, LDM and STM,
// the System Control Space's privilege, and the bit-band aliases.
#include <unicorn/unicorn.h>

#include <string>
#include <utility>

#include "address_map.h"
#include "bus_access.h"
#include "core_registers.h"
#include "vsoc/cpu/cortex_m3.h"
#include "vsoc/hex.h"

namespace vsoc::cpu {

using namespace address_map;

namespace {
constexpr uint16_t kWfe = 0xBF20, kYield = 0xBF10;                      // 16-bit hints
constexpr uint16_t kHint32 = 0xF3AF, kWfeW = 0x8002, kYieldW = 0x8001;  // and 32-bit ones
}  // namespace

// --- hints ---

// Unicorn stops at WFE and YIELD as at an undefined instruction, with the
// PC past them. YIELD is a NOP on the M3; WFE sleeps until an event. True
// when the instruction before the PC was one of them (now run).
bool CortexM3::run_hint(bool split) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  uint8_t* p;
  if (pc < 4 || !memory_at(pc - 4, 4, &p)) return false;
  const uint16_t first = static_cast<uint16_t>(p[0] | (p[1] << 8));
  const uint16_t last = static_cast<uint16_t>(p[2] | (p[3] << 8));
  bool wfe;
  if (first == kHint32 && (last == kWfeW || last == kYieldW))
    wfe = last == kWfeW;
  else if (last == kWfe || last == kYield)
    wfe = last == kWfe;
  else
    return false;
  if (split && stopped_inside(pc))
    finish_part(pc, split_for_event_);
  else
    finish_block(pc);
  if (wfe) wait_for_event();
  return true;
}

// WFE: an event set since the last one (SEV) is taken at once; otherwise
// the core sleeps until an interrupt would preempt what runs (or, with
// SCR.SEVONPEND, any is pending). Time goes from event to event.
void CortexM3::wait_for_event() {
  if (std::exchange(event_register_, false)) return;
  auto woken = [&] {
    return port_.interrupt_due(running_priority()) ||
           (port_.scs().sev_on_pend() && port_.nvic().any_pending_enabled());
  };
  for (uint32_t n = 0; !woken(); ++n) {
    if (agent_ != nullptr && n % 64 == 63 && agent_->halt_requested()) {
      pending_halt_ = Halt{Halt::Reason::kRequest};
      return;
    }
    const Ns next = port_.events().next_time();
    if (next == kNever)
      fault("the firmware waits for an event (WFE) that nothing can send", reg(UC_ARM_REG_PC));
    spend(port_.cycles_before(next) + 1);
  }
}

// --- word alignment ---

// At the start of a part of `b` from instruction `first`: the word accesses
// whose base no instruction before them in the part writes are checked now,
// with the registers as they are; the first other one is where the part
// must stop for it to be checked in turn (its index, or SIZE_MAX).
size_t CortexM3::check_word_accesses(const ThumbBlock& b, size_t first) {
  for (const WordAccess& w : b.word_accesses) {
    if (w.index < first) continue;
    if (w.base_known_from > first) return w.index;
    const uint32_t address = reg(kCoreRegs[w.base]) + static_cast<uint32_t>(w.offset);
    if ((address & 3) != 0)
      fault(std::string("usage fault: unaligned ") + w.name + " of " + hex(address) +
                " (the Cortex-M3 faults LDRD, STRD, LDM and STM that are not word aligned)",
            b.start + b.starts[w.index]);
  }
  return SIZE_MAX;
}

// --- privilege ---

void CortexM3::check_privilege(uint32_t address, bool write) {
  if (!active_.empty() || (reg(UC_ARM_REG_CONTROL) & 1) == 0) return;  // privileged
  const uint32_t offset = address - stm32::kScs;
  if (write && offset == SystemControlSpace::kStir && port_.scs().user_set_pend()) return;
  const bool nvic = address >= stm32::kNvicIser && address < stm32::kNvicIser + 0x400;
  std::string what = nvic ? "NVIC register " : "System Control Space register ";
  if (address - stm32::kNvicIser < 0x40)
    what = "NVIC_ISER" + std::to_string(offset % 0x40 / 4) + " ";
  throw Fault(std::string("bus fault: unprivileged ") + (write ? "write of " : "read of ") + what +
              hex(address) +
              " (thread mode with CONTROL.nPRIV set: the System Control Space "
              "is privileged only)");
}

// --- bit-banding ---

// A word of a bit-band alias is one bit of its region: bit b of the byte
// at `base + n` is the word at `alias + 32 n + 4 b`.
uint32_t CortexM3::bit_band_read(bool periph, uint32_t offset) {
  const uint32_t byte = offset / 32, bit = (offset % 32) / 4;
  if (!periph) return (sram_[byte] >> bit) & 1u;
  const uint32_t address = stm32::kPeriphBase + byte;
  const uint32_t word = bus_read(address & ~3u, 4);
  return (word >> (8 * (address & 3) + bit)) & 1u;
}

// A write to the alias sets or clears its bit: in SRAM at once, in a
// peripheral register as a read of the word and a write of it, as the bus
// does it.
void CortexM3::bit_band_write(bool periph, uint32_t offset, uint32_t value) {
  const uint32_t byte = offset / 32, bit = (offset % 32) / 4;
  if (!periph) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    sram_[byte] = (value & 1) ? (sram_[byte] | mask) : (sram_[byte] & ~mask);
    return;
  }
  const uint32_t address = stm32::kPeriphBase + byte;
  const uint32_t mask = 1u << (8 * (address & 3) + bit);
  const uint32_t word = bus_read(address & ~3u, 4);
  bus_write(address & ~3u, 4, (value & 1) ? (word | mask) : (word & ~mask));
}

}  // namespace vsoc::cpu
