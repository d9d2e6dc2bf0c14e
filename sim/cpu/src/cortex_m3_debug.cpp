// The emulated core's debug port: halting, registers and memory for a
// debugger, breakpoints and watchpoints.
//
// Breakpoints cost nothing in the code: a block holding one is run up to it
// (an instruction-counted run) and the core halts before it. Watchpoints
// hook SRAM's accesses while there are any.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "address_map.h"
#include "vsoc/cpu/cortex_m3.h"
#include "vsoc/hex.h"

namespace vsoc::cpu {

using namespace address_map;

namespace {

constexpr uint32_t kEpsrItMask = 0x0600'FC00;  // IT/ICI bits
constexpr uint32_t kThumbBit = 1u << 24, kIpsrMask = 0x1FF;
constexpr uint32_t kSpsel = 1u << 1, kControlBits = 0x3;  // nPRIV, SPSEL
constexpr uint32_t kPollEvery = 4096;                     // blocks between asking the debugger

const int kUcRegister[CortexM3::kDebugRegisters] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,     UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,     UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,       UC_ARM_REG_R12,    UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR,      UC_ARM_REG_MSP,    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

bool overlaps(uint32_t a, uint32_t an, uint32_t b, uint32_t bn) {
  return a < b + bn && b < a + an;
}

// IT state after one more instruction of the block (ARMv7-M ITAdvance).
uint8_t it_advance(uint8_t s) {
  return (s & 7) == 0 ? 0 : static_cast<uint8_t>((s & 0xE0) | ((s << 1) & 0x1F));
}

}  // namespace

void CortexM3::attach(DebugAgent* agent) {
  agent_ = agent;
  port_.scs().set_debugger_attached(agent != nullptr);
  if (agent == nullptr) {
    breakpoints_.clear();
    watchpoints_.clear();
    update_watch_hook();
    stepping_ = false;
    watch_pass_first_ = false;  // (blocks run without a debugger do not look at these)
    watch_passed_at_ = 0;
  }
}

uint32_t CortexM3::debug_register(int n) const {
  if (n < 0 || n >= kDebugRegisters) return 0;
  uint32_t v = reg(kUcRegister[n]);
  if (n == kPc) v &= ~1u;
  if (n == kMsp && (reg(UC_ARM_REG_CONTROL) & 2) == 0) v = reg(UC_ARM_REG_SP);
  return v;
}

std::string CortexM3::debug_register_refusal(int n, uint32_t value) const {
  if (n < 0 || n >= kDebugRegisters) return "no register " + std::to_string(n);
  if (n == kXpsr) {
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    if ((value & kThumbBit) == 0)
      return "xPSR " + hex(value) +
             ": the Thumb bit cannot be cleared (the Cortex-M3 has no "
             "other state)";
    if ((value & kIpsrMask) != (xpsr & kIpsrMask))
      return "xPSR " + hex(value) + ": the exception number (IPSR " +
             std::to_string(xpsr & kIpsrMask) +
             ") is the core's, changed by exception entry and "
             "return only";
  }
  if (n == kControl && (value & ~kControlBits) != 0)
    return "CONTROL " + hex(value) + ": only nPRIV and SPSEL (bits 0 and 1) exist";
  if (n == kControl && !active_.empty() && ((value ^ reg(UC_ARM_REG_CONTROL)) & kSpsel) != 0)
    return "CONTROL " + hex(value) + ": SPSEL cannot change in handler mode";
  return "";
}

std::string CortexM3::set_debug_register(int n, uint32_t value) {
  std::string refusal = debug_register_refusal(n, value);
  if (!refusal.empty()) return refusal;
  if (n == kPc) {
    set_pc(value);
    return "";
  }
  set_reg(kUcRegister[n], value);
  if (n >= kPrimask) sync_mask();
  sp_check_due_ = true;  // SP, MSP, PSP or CONTROL.SPSEL may have moved the stack
  return "";
}

bool CortexM3::debug_read(uint32_t address, uint8_t* out, size_t size) {
  if (size == 0) return true;
  uint8_t* p;
  if (memory_at(address, static_cast<uint32_t>(size), &p)) {
    std::memcpy(out, p, size);
    return true;
  }
  const bool periph = address - stm32::kPeriphBase < kPeriphSize &&
                      size <= kPeriphSize - (address - stm32::kPeriphBase);
  const bool scs = address - stm32::kScs < SystemControlSpace::kSize &&
                   size <= SystemControlSpace::kSize - (address - stm32::kScs);
  if (!periph && !scs) return false;
  // Registers are read a word at a time, each once, with the read's side effects.
  try {
    for (uint32_t word = address & ~3u; word < address + size; word += 4) {
      const uint32_t v = port_.read(word);
      for (uint32_t a = std::max(word, address); a < std::min<uint64_t>(word + 4, address + size);
           ++a)
        out[a - address] = static_cast<uint8_t>(v >> (8 * (a - word)));
    }
  } catch (const Fault&) {
    return false;
  }
  return true;
}

std::string CortexM3::debug_write(uint32_t address, const uint8_t* data, size_t size) {
  if (size == 0) return "";
  uint8_t* p;
  if (memory_at(address, static_cast<uint32_t>(size), &p)) {
    std::memcpy(p, data, size);
    if (in_flash(address)) flash_changed(address, size);
    return "";
  }
  // Peripheral and core registers: one whole, aligned word at a time, as
  // the models take them, so that a refused write is the whole write.
  const bool periph = address - stm32::kPeriphBase < kPeriphSize;
  const bool scs = address - stm32::kScs < SystemControlSpace::kSize;
  if (!periph && !scs) return "nothing to write at " + hex(address);
  if ((address & 3) != 0 || size != 4)
    return "a register at " + hex(address) + " is written a whole aligned word at a time";
  uint32_t v;
  std::memcpy(&v, data, 4);
  try {
    port_.write(address, v);  // the models check a write before they take it
  } catch (const Fault& f) {
    return "write of " + hex(v) + " to " + hex(address) + " refused: " + f.what();
  }
  flash_config_changed();
  return "";
}

bool CortexM3::erase_flash(uint32_t address, size_t size) {
  uint8_t* p;
  // At flash's own addresses only (the alias at 0 reads it).
  if (address < stm32::kFlashBase || !in_flash(address) ||
      !memory_at(address, static_cast<uint32_t>(size), &p))
    return false;
  std::memset(p, 0x00, size);  // an erased STM32L1 flash word reads 0
  flash_changed(address, size);
  return true;
}

void CortexM3::flash_changed(uint32_t address, size_t size) {
  const uint32_t offset = flash_offset(address);
  const uint32_t from = offset > 64 ? offset - 64 : 0;  // blocks that may reach into it
  for (uint32_t h = from / 2; h < (offset + size + 1) / 2 && h < flash_blocks_.size(); ++h)
    flash_blocks_.reset(h);
  other_blocks_.clear();
  for (Cut& c : cuts_) c.valid = false;
  cut_depths_ = 0;
  // What the loop detection kept of the old code goes with it.
  last_block_ = nullptr;
  last_read_.valid = false;
  loop_.head = 0;
  uc_ctl_remove_cache(uc_, stm32::kFlashBase + from, stm32::kFlashBase + offset + size);
  uc_ctl_remove_cache(uc_, kFlashAlias + from, kFlashAlias + offset + size);
}

void CortexM3::add_breakpoint(uint32_t address) {
  breakpoints_.insert(address & ~1u);
}

void CortexM3::remove_breakpoint(uint32_t address) {
  breakpoints_.erase(address & ~1u);
}

bool CortexM3::breakpoint_in(uint32_t begin, uint32_t end) const {
  const auto it = breakpoints_.lower_bound(begin);
  return it != breakpoints_.end() && *it < end;
}

bool CortexM3::add_watchpoint(uint32_t address, uint32_t size, WatchKind kind) {
  if (size == 0 || !in_sram(address) || address - stm32::kSramBase + size > stm32::kSramSize)
    return false;
  watchpoints_.push_back({address, size, kind});
  update_watch_hook();
  return true;
}

void CortexM3::remove_watchpoint(uint32_t address, uint32_t size, WatchKind kind) {
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
    return w.address == address && w.size == size && w.kind == kind;
  });
  if (it != watchpoints_.end()) watchpoints_.erase(it);
  update_watch_hook();
}

// An SRAM access, before it is made. A watched one stops the core after its
// instruction (Unicorn stops at an instruction boundary), which is then
// undone: the debugger sees the core before the access, as the chip's data
// watchpoint unit reports it.
void CortexM3::sram_access(bool write, uint32_t address, uint32_t size) {
  if (watch_hit_) {
    // The rest of the stopped instruction (or of its IT block): kept to undo.
    if (write && size <= 8) {
      uint64_t old = 0;
      std::memcpy(&old, sram_.data() + (address - stm32::kSramBase), size);
      watch_hit_->writes.push_back({address, size, old});
    }
    return;
  }
  if (stop_ != Stop::kNone) return;
  const uint32_t pc = reg(UC_ARM_REG_PC);  // the access's: the count hook keeps it exact
  if (pc == watch_passed_at_) return;
  for (const Watchpoint& w : watchpoints_) {
    const bool kind = w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
    if (!kind || !overlaps(w.address, w.size, address, size)) continue;
    WatchHit hit;
    hit.pc = pc;
    hit.address = std::max(address, w.address);
    hit.kind = w.kind;
    for (int n = 0; n < 15; ++n) hit.registers[n] = reg(kUcRegister[n]);
    hit.registers[15] = reg(UC_ARM_REG_XPSR);
    watch_hit_ = std::move(hit);
    if (write && size <= 8) {
      uint64_t old = 0;
      std::memcpy(&old, sram_.data() + (address - stm32::kSramBase), size);
      watch_hit_->writes.push_back({address, size, old});
    }
    stop(Stop::kWatch);
    return;
  }
}

void CortexM3::undo_watched() {
  WatchHit hit = std::move(*watch_hit_);
  watch_hit_.reset();
  for (auto w = hit.writes.rbegin(); w != hit.writes.rend(); ++w)
    std::memcpy(sram_.data() + (w->address - stm32::kSramBase), &w->old, w->size);
  const uint32_t it = it_state_at(hit.pc);
  finish_part(hit.pc, false);
  for (int n = 0; n < 15; ++n) set_reg(kUcRegister[n], hit.registers[n]);
  set_reg(UC_ARM_REG_XPSR, (hit.registers[15] & ~kEpsrItMask) | it);
  set_pc(hit.pc);
  Halt halt{Halt::Reason::kWatchpoint};
  halt.address = hit.address;
  halt.watch = hit.kind;
  pending_halt_ = halt;
}

// The IT state of the instruction at `pc` in the running block, for the
// core to resume there (a stop inside an IT block loses it).
uint32_t CortexM3::it_state_at(uint32_t pc) const {
  if (current_ == nullptr) return 0;
  uint8_t state = 0;
  for (const uint16_t offset : current_->starts) {
    const uint32_t a = current_->start + offset;
    if (a >= pc) break;
    uint8_t* p;
    if (!memory_at(a, 2, &p)) return 0;
    const uint16_t h = static_cast<uint16_t>(p[0] | (p[1] << 8));
    if (state != 0)
      state = it_advance(state);
    else if ((h & 0xFF00) == 0xBF00 && (h & 0x000F) != 0)
      state = static_cast<uint8_t>(h & 0xFF);
  }
  return ((state & 3u) << 25) | ((state >> 2) << 10);
}

// At the start of a part: whether the core halts before it (true), or
// runs it up to a breakpoint inside it (`split_at`, an instruction of the block).
bool CortexM3::debug_stop(const Part& p, size_t* split_at) {
  const ThumbBlock& b = *p.block;
  const uint32_t address = b.start + b.starts[p.first];
  const uint32_t resumed_at = std::exchange(resumed_at_, 0);
  auto halt_here = [&](Halt halt) {
    pending_halt_ = std::move(halt);
    stop_before(address, Stop::kDebug);
    return true;
  };
  if (++polls_ % kPollEvery == 0 && agent_->halt_requested())
    return halt_here(Halt{Halt::Reason::kRequest});
  auto it = breakpoints_.lower_bound(address);
  if (it != breakpoints_.end() && *it == address && address == resumed_at) ++it;
  if (it == breakpoints_.end() || *it >= b.start + b.size) return false;
  Halt at_breakpoint{Halt::Reason::kBreakpoint};
  at_breakpoint.address = *it;
  if (*it == address) return halt_here(at_breakpoint);
  // Up to the breakpoint; inside an IT block, up to its IT instruction (an
  // IT block runs whole), and halt there.
  size_t it_at = SIZE_MAX;
  uint8_t state = 0;
  for (size_t k = 0; k < b.starts.size(); ++k) {
    const uint32_t a = b.start + b.starts[k];
    if (a == *it) {
      if (state == 0) it_at = k;
      if (it_at <= p.first) break;
      *split_at = it_at;
      return false;
    }
    uint8_t* m;
    if (!memory_at(a, 2, &m)) return false;
    const uint16_t h = static_cast<uint16_t>(m[0] | (m[1] << 8));
    if (state != 0) {
      state = it_advance(state);
    } else if ((h & 0xFF00) == 0xBF00 && (h & 0x000F) != 0) {
      state = static_cast<uint8_t>(h & 0xFF);
      it_at = k;
    }
  }
  if (it_at > p.first) return false;
  return halt_here(at_breakpoint);
}

void CortexM3::debug_halt(const Halt& halt) {
  loop_.head = 0;
  const Resume resume = agent_->halted(halt);
  if (agent_ == nullptr) return;  // detached: the core runs on
  const uint32_t pc = reg(UC_ARM_REG_PC) & ~1u;
  resumed_at_ = watch_passed_at_ = pc;
  watch_pass_first_ = true;
  if (resume == Resume::kStep) {
    // One instruction (an IT block's remaining ones with it, as Unicorn runs them).
    split_pending_ = true;
    split_start_ = pc;
    split_count_ = 1;
    split_part_ = {};
    split_for_event_ = false;
  }
  if (resume == Resume::kStep) {
    stepping_ = true;
    step_depth_ = active_.size();
  }
}

void CortexM3::reset_core() {
  while (!active_.empty()) {
    const int irq = active_.back();
    active_.pop_back();
    port_.leave_interrupt(irq, active_.empty() ? 0
                                               : InterruptEntry::kFirstIrqException +
                                                     static_cast<uint32_t>(active_.back()));
  }
  current_ = nullptr;
  for (Cut& c : cuts_) c.valid = false;
  cut_depths_ = 0;
  split_pending_ = stepping_ = false;
  loop_.head = 0;
  watch_hit_.reset();
  reset();
}

}  // namespace vsoc::cpu
