#include "vsoc/cpu/cortex_m3.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "address_map.h"
#include "bus_access.h"
#include "core_registers.h"
#include "regs/stm32l152re.h"
#include "vsoc/hex.h"

namespace vsoc::cpu {

using namespace address_map;

namespace {

constexpr size_t kUnlimited = SIZE_MAX / 2;  // instructions per uc_emu_start
// uc_emu_start's end address: one no code can ever be at.
constexpr uint64_t kNoEnd = 0xFFFF'FFFE;

constexpr uint32_t kExcReturnHandler = 0xFFFF'FFF1;
constexpr uint32_t kExcReturnThread = 0xFFFF'FFF9;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFF'FFFD;
constexpr uint32_t kThumbBit = 1u << 24;
constexpr uint32_t kControlSpsel = 1u << 1;   // thread mode runs on the process stack
constexpr uint32_t kStackAlignBit = 1u << 9;  // in a stacked xPSR: the frame was realigned
constexpr uint32_t kIpsrMask = 0x1FF;
constexpr uint32_t kEpsrItMask = 0x0600'FC00;  // IT/ICI bits

// QEMU's exception numbers as Unicorn passes them to the interrupt hook.
constexpr uint32_t kExcpUndefined = 1, kExcpSvc = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4,
                   kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNoCoprocessor = 17,
                   kExcpInvalidState = 18, kExcpUnaligned = 22;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

// Unicorn's callbacks: they must not let an exception through QEMU's frames,
// so anything thrown is kept and the run stopped.
struct CortexM3::Hooks {
  // Runs `f` on the CPU unless it is stopping; anything thrown stops it.
  template <typename F>
  static uint64_t guarded(void* self, F f) {
    auto& cpu = *static_cast<CortexM3*>(self);
    if (cpu.stop_ != Stop::kNone) return 0;
    try {
      return f(cpu);
    } catch (...) {
      cpu.error_ = std::current_exception();
      cpu.error_pc_ = cpu.access_pc();
      cpu.stop(Stop::kThrown);
      return 0;
    }
  }
  static uint64_t read(uint32_t base, uint64_t offset, unsigned size, void* self) {
    return guarded(
        self, [&](CortexM3& c) { return c.bus_read(base + static_cast<uint32_t>(offset), size); });
  }
  static void write(uint32_t base, uint64_t offset, unsigned size, uint64_t value, void* self) {
    guarded(self, [&](CortexM3& c) {
      c.bus_write(base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
      return 0;
    });
  }
  template <bool kPeriph>
  static uint64_t alias_read(uc_engine*, uint64_t offset, unsigned, void* self) {
    return guarded(
        self, [&](CortexM3& c) { return c.bit_band_read(kPeriph, static_cast<uint32_t>(offset)); });
  }
  template <bool kPeriph>
  static void alias_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* self) {
    guarded(self, [&](CortexM3& c) {
      c.bit_band_write(kPeriph, static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
      return 0;
    });
  }
  static uint64_t periph_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
    return read(stm32::kPeriphBase, offset, size, self);
  }
  static void periph_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
    write(stm32::kPeriphBase, offset, size, value, self);
  }
  static uint64_t scs_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
    return read(stm32::kScs, offset, size, self);
  }
  static void scs_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
    write(stm32::kScs, offset, size, value, self);
  }
  static void exception(uc_engine*, uint32_t number, void* self) {
    auto& cpu = *static_cast<CortexM3*>(self);
    try {
      cpu.cpu_exception(number);
    } catch (...) {
      cpu.error_ = std::current_exception();
      cpu.error_pc_ = cpu.reg(UC_ARM_REG_PC);
      cpu.stop(Stop::kThrown);
    }
  }
  static bool unmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self) {
    auto& cpu = *static_cast<CortexM3*>(self);
    cpu.unmapped_address_ = static_cast<uint32_t>(address);
    // The bit-band aliases are mapped when first used (the fewer regions,
    // the faster Unicorn finds one): the access is then made again.
    return cpu.map_bit_band(static_cast<uint32_t>(address));
  }
  // A store to SRAM while it is mapped read-only for Unicorn (no code has
  // run from it): made here, so that Unicorn's own store path, which looks
  // for translated code to throw away on every store, is never taken.
  static bool sram_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                         void* self) {
    auto& cpu = *static_cast<CortexM3*>(self);
    const uint64_t v = static_cast<uint64_t>(value);
    std::memcpy(cpu.sram_.data() + (address - stm32::kSramBase), &v, static_cast<size_t>(size));
    return true;
  }
  // SRAM accesses while there are watchpoints (before the access is made).
  static void sram(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    auto& cpu = *static_cast<CortexM3*>(self);
    cpu.sram_access(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                    static_cast<uint32_t>(size));
  }
};

// QEMU raised one of its exceptions.
void CortexM3::cpu_exception(uint32_t number) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  // A branch to EXC_RETURN: QEMU raises its exception exit, or a prefetch
  // abort at 0xFFFFFFF8 when its cached view of the mode is stale.
  if ((number == kExcpExceptionExit || number == kExcpPrefetchAbort) && pc >= 0xFFFF'FFF0) {
    exc_return_ = pc | 1u;
    stop(Stop::kExceptionReturn);
    return;
  }
  std::string what;
  switch (number) {
    case kExcpUndefined:
      what = "usage fault: undefined instruction";
      break;
    case kExcpSvc:
      what = "supervisor call (SVC): the SVCall exception is not modelled";
      break;
    case kExcpBkpt:
      what = "breakpoint (BKPT) with no debugger attached";
      break;
    case kExcpPrefetchAbort:
      what = "bus fault: instruction fetch from " + hex(pc);
      break;
    case kExcpDataAbort:
      what = "bus fault: data access";
      break;
    case kExcpNoCoprocessor:
      what = "usage fault: coprocessor instruction (a Cortex-M3 has none)";
      break;
    case kExcpInvalidState:
      what = "usage fault: invalid state";
      break;
    case kExcpUnaligned:
      what = "usage fault: unaligned access (LDM, STM, LDRD, STRD or exclusive)";
      break;
    default:
      what = "CPU exception " + std::to_string(number);
      break;
  }
  error_ = std::make_exception_ptr(Fault(what));
  error_pc_ = pc;
  stop(Stop::kThrown);
}

CortexM3::CortexM3(Stm32l152re& chip, Options options)
    : chip_(chip),
      options_(std::move(options)),
      flash_(stm32::kFlashSize, 0x00),  // erased STM32L1 flash reads 0
      sram_(stm32::kSramSize, 0),
      flash_blocks_(stm32::kFlashSize / 2),
      port_(chip.clock, chip.bus, chip.interrupts) {
  // UC_MODE_MCLASS would give a Cortex-M33; Thumb with the M3 model is an M3.
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "CPU model");
  constexpr uint32_t kRx = UC_PROT_READ | UC_PROT_EXEC;
  check(uc_mem_map_ptr(uc_, stm32::kFlashBase, flash_.size(), kRx, flash_.data()), "flash");
  check(uc_mem_map_ptr(uc_, kFlashAlias, flash_.size(), kRx, flash_.data()), "flash alias");
  // SRAM is read-only for Unicorn until code runs from it: its stores are
  // made by a hook (see Hooks::sram_store); once code runs from SRAM they
  // take Unicorn's path, which keeps its translations up to date.
  check(uc_mem_map_ptr(uc_, stm32::kSramBase, sram_.size(), UC_PROT_ALL, sram_.data()), "SRAM");
  check(uc_mem_protect(uc_, stm32::kSramBase, sram_.size(), kRx), "SRAM read-only");
  check(uc_mmio_map(uc_, stm32::kPeriphBase, kPeriphSize, Hooks::periph_read, this,
                    Hooks::periph_write, this),
        "peripherals");
  check(uc_mmio_map(uc_, stm32::kScs, SystemControlSpace::kSize, Hooks::scs_read, this,
                    Hooks::scs_write, this),
        "system control space");
  uc_hook h;
  flash_config_changed();
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::exception), this, 1, 0),
        "interrupt hook");
  // Before the memory hook: an SRAM store it takes goes no further.
  check(uc_hook_add(uc_, &sram_store_hook_, UC_HOOK_MEM_WRITE_PROT,
                    reinterpret_cast<void*>(Hooks::sram_store), this, stm32::kSramBase,
                    stm32::kSramBase + stm32::kSramSize - 1),
        "SRAM store hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Hooks::unmapped), this, 1,
                    0),
        "memory hook");
}

bool CortexM3::map_bit_band(uint32_t address) {
  if (address - kSramAlias < stm32::kSramSize * kAliasBytesPerByte && !sram_alias_mapped_) {
    sram_alias_mapped_ = true;
    return uc_mmio_map(uc_, kSramAlias, stm32::kSramSize * kAliasBytesPerByte,
                       Hooks::alias_read<false>, this, Hooks::alias_write<false>,
                       this) == UC_ERR_OK;
  }
  if (address - kPeriphAlias < kPeriphSize * kAliasBytesPerByte && !periph_alias_mapped_) {
    periph_alias_mapped_ = true;
    return uc_mmio_map(uc_, kPeriphAlias, kPeriphSize * kAliasBytesPerByte, Hooks::alias_read<true>,
                       this, Hooks::alias_write<true>, this) == UC_ERR_OK;
  }
  return false;
}

// Code runs from SRAM: from now on Unicorn makes the SRAM stores itself, so
// that a store over translated code throws the translation away.
// (Changing the protection flushes Unicorn's TLB, which held SRAM read-only.)
void CortexM3::let_unicorn_store_to_sram() {
  check(uc_mem_protect(uc_, stm32::kSramBase, sram_.size(), UC_PROT_ALL), "SRAM");
  uc_hook_del(uc_, sram_store_hook_);
  sram_store_hook_ = 0;
}

// SRAM is watched through a memory hook, there only while a watchpoint is.
void CortexM3::update_watch_hook() {
  if (watchpoints_.empty() == (watch_hook_ == 0)) return;
  if (watch_hook_ != 0) {
    uc_hook_del(uc_, watch_hook_);
    watch_hook_ = 0;
  } else {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::sram),
                this, stm32::kSramBase, stm32::kSramBase + stm32::kSramSize - 1);
    watch_hook_ = h;
  }
  // Pages already in the TLB would bypass the hook.
  uc_ctl_flush_tlb(uc_);
}

CortexM3::~CortexM3() {
  uc_close(uc_);
}

void CortexM3::program_flash(uint32_t address, const uint8_t* data, size_t size) {
  if (address < stm32::kFlashBase || address - stm32::kFlashBase > flash_.size() ||
      size > flash_.size() - (address - stm32::kFlashBase))
    throw std::invalid_argument(hex(address) + "+" + std::to_string(size) + " is not in flash");
  std::memcpy(flash_.data() + (address - stm32::kFlashBase), data, size);
}

// --- registers and memory ---

uint32_t CortexM3::reg(int id) const {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void CortexM3::set_reg(int id, uint32_t value) {
  uc_reg_write(uc_, id, &value);
}

void CortexM3::set_pc(uint32_t address) {
  // Unicorn takes bit 0 of a PC written as the Thumb state, as BX does.
  set_reg(UC_ARM_REG_PC, address | 1u);
}

bool CortexM3::memory_at(uint32_t address, uint32_t size, uint8_t** p) const {
  auto* self = const_cast<CortexM3*>(this);
  if (in_flash(address) && flash_offset(address) + size <= flash_.size()) {
    *p = self->flash_.data() + flash_offset(address);
    return true;
  }
  if (address >= stm32::kSramBase && address - stm32::kSramBase + size <= sram_.size()) {
    *p = self->sram_.data() + (address - stm32::kSramBase);
    return true;
  }
  return false;
}

bool CortexM3::read_memory(uint32_t address, void* out, size_t size) const {
  uint8_t* p;
  if (!memory_at(address, static_cast<uint32_t>(size), &p)) return false;
  std::memcpy(out, p, size);
  return true;
}

uint32_t CortexM3::read_word(uint32_t address) const {
  uint8_t* p;
  if (!memory_at(address, 4, &p)) return 0;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string CortexM3::describe(uint32_t address) const {
  std::string s = hex(address);
  if (options_.symbolize) {
    const std::string name = options_.symbolize(address);
    if (!name.empty()) s += " (" + name + ")";
  }
  return s;
}

void CortexM3::fault(const std::string& what, uint32_t pc) {
  std::string message = what + " at PC " + describe(pc) + ", LR " + describe(reg(UC_ARM_REG_LR));
  if (!active_.empty())
    message +=
        ", in exception " + std::to_string(InterruptEntry::kFirstIrqException + active_.back());
  throw CpuFault(message);
}

bool CortexM3::sleeping_at(uint32_t pc) const {
  // WFI, WFE (16-bit) just before pc.
  const uint32_t h = read_word((pc - 2) & ~3u) >> (((pc - 2) & 2) * 8);
  return (h & 0xFFFF) == 0xBF30 || (h & 0xFFFF) == 0xBF20;
}

// --- the bus ---

uint32_t CortexM3::bus_read(uint32_t address, unsigned size) {
  if (read_handed_) [[unlikely]]
    return handed_read(address, size);
  const uint32_t pc = access_pc();
  if ((address & (size - 1)) != 0)
    throw Fault("bus fault: unaligned " + std::to_string(8 * size) + "-bit read of " +
                hex(address));
  if (address - stm32::kScs < SystemControlSpace::kSize) check_privilege(address, false);
  bus_time(pc);
  const uint32_t word = port_.read(address & ~3u);
  if (loop_.head != 0) {
    loop_.clean = loop_.clean && !loop_.read;
    loop_.read = true;
    loop_.read_cycles = cycles_;
    loop_.read_address = address;
    loop_.read_word = word;
  }
  last_read_ = {true, pc, current_ != nullptr ? current_->start + current_->size : 0, stats_.blocks,
                port_.events().fired()};
  if (size == 4) return word;
  return (word >> (8 * (address & 3))) & ((1u << (8 * size)) - 1);
}

void CortexM3::bus_write(uint32_t address, unsigned size, uint32_t value) {
  const uint32_t pc = access_pc();
  if ((address & (size - 1)) != 0)
    throw Fault("bus fault: unaligned " + std::to_string(8 * size) + "-bit write of " +
                hex(address));
  if (address - stm32::kScs < SystemControlSpace::kSize) check_privilege(address, true);
  loop_.clean = false;
  last_read_.valid = false;
  bus_time(pc);
  if (size != 4) {
    // The core's own registers take byte and halfword writes; the
    // peripheral models take words.
    if (address - stm32::kScs >= SystemControlSpace::kSize)
      throw Fault("bus fault: " + std::to_string(8 * size) + "-bit write of peripheral register " +
                  hex(address) + " (the models take 32-bit writes)");
    const uint32_t shift = 8 * (address & 3), mask = ((1u << (8 * size)) - 1) << shift;
    const uint32_t word = port_.read(address & ~3u);
    value = (word & ~mask) | ((value << shift) & mask);
  }
  port_.write(address & ~3u, value);
  if (address == stm32::kFlashIf + stm32::flash::ACR) flash_config_changed();
}

// --- exceptions ---

// The masks (and CONTROL.nPRIV) as the core holds them. Unprivileged
// thread code cannot change the masks, and Unicorn reads them as 0 there:
// they stay as privileged code left them.
void CortexM3::sync_mask() {
  mask_may_change_ = false;
  primask_left_ = -1;
  unprivileged_thread_ = (reg(UC_ARM_REG_CONTROL) & 1) != 0;
  if (!unprivileged_thread_ || !active_.empty()) {
    primask_ = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
    faultmask_ = (reg(UC_ARM_REG_FAULTMASK) & 1) != 0;
    basepri_ = reg(UC_ARM_REG_BASEPRI) & 0xF0;
  }
  port_.set_primask(primask_ || faultmask_);
}

// After blocks that may have written the masks: the PRIMASK their CPS left,
// or the registers read.
void CortexM3::take_mask() {
  if (primask_left_ < 0) return sync_mask();
  mask_may_change_ = false;
  primask_ = std::exchange(primask_left_, -1) != 0;
  port_.set_primask(primask_ || faultmask_);
}

// A block that may write the masks has run (`whole`: to its end): they are
// taken again before the next look at the interrupts. A privileged core's
// CPSID i or CPSIE i leave a PRIMASK known without reading it (an
// unprivileged one's do nothing).
void CortexM3::mask_written(const ThumbBlock& b, bool whole) {
  const bool privileged = !active_.empty() || !unprivileged_thread_;
  const bool known =
      whole && privileged && b.primask_left >= 0 && (!mask_may_change_ || primask_left_ >= 0);
  primask_left_ = known ? b.primask_left : -1;
  mask_may_change_ = true;
}

int CortexM3::running_priority() const {
  int p = InterruptEntry::kThreadPriority;
  for (const int irq : active_) p = std::min<int>(p, port_.nvic().priority(irq));
  if (basepri_ != 0) p = std::min<int>(p, static_cast<int>(basepri_));
  return p;
}

void CortexM3::take_interrupts() {
  for (;;) {
    const int irq = port_.enter_interrupt(running_priority());
    if (irq < 0) return;
    enter_exception(irq, false);
  }
}

// The entry's cycles (the stacking, or a tail-chain's vector fetch) pass; an
// interrupt of higher priority that arrives before the handler's first
// instruction is taken instead, with the same frame (late arrival). The
// late one's vector fetch and refill take a tail-chain's 6 cycles from its
// arrival, overlapping the stacking: it starts when the first would have
// if it arrives in time for that, later by what it does not. Returns the
// IRQ whose handler runs.
int CortexM3::entry_time(int irq, uint32_t cycles) {
  if (port_.events().next_time() > port_.time_after(cycles)) {
    spend(cycles);  // no event in the way: nothing can arrive
    return irq;
  }
  for (uint32_t c = 1; c <= cycles; ++c) {
    spend(1);
    const int late = port_.late_arrival(irq);
    if (late >= 0) {
      spend(std::max(cycles - c, kTailChainCycles));
      return late;
    }
  }
  return irq;
}

void CortexM3::enter_exception(int irq, bool tail_chain) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  loop_.head = 0;
  uint32_t exc_return;
  if (tail_chain) {
    exc_return = reg(UC_ARM_REG_LR);
  } else {
    // The 8-word frame on the current stack (the process stack in thread
    // mode with CONTROL.SPSEL set), 8-byte aligned when CCR.STKALIGN is set,
    // with that noted in bit 9 of the stacked xPSR.
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    const bool process = active_.empty() && (control & kControlSpsel) != 0;
    const uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    uint32_t frame_sp = sp - 32;
    if (port_.scs().stack_align_8() && (frame_sp & 4)) {
      frame_sp -= 4;
      xpsr |= kStackAlignBit;
    }
    const uint32_t frame[8] = {reg(UC_ARM_REG_R0),
                               reg(UC_ARM_REG_R1),
                               reg(UC_ARM_REG_R2),
                               reg(UC_ARM_REG_R3),
                               reg(UC_ARM_REG_R12),
                               reg(UC_ARM_REG_LR),
                               pc,
                               xpsr};
    uint8_t* p;
    if (frame_sp < stm32::kSramBase || !memory_at(frame_sp, sizeof frame, &p)) {
      const bool overflow = sp < stm32::kSramBase + 64 && sp > stm32::kSramBase - 64;
      fault("bus fault: exception entry cannot stack its frame at " + hex(frame_sp) +
                (process ? " (PSP " : " (SP ") + hex(sp) +
                (overflow ? ": stack overflow)" : " is not in SRAM)"),
            pc);
    }
    std::memcpy(p, frame, sizeof frame);
    set_reg(UC_ARM_REG_SP, frame_sp);
    exc_return = !active_.empty() ? kExcReturnHandler
                 : process        ? kExcReturnThreadPsp
                                  : kExcReturnThread;
    // The handler runs on the main stack: SPSEL clears (Unicorn switches SP).
    if (process) set_reg(UC_ARM_REG_CONTROL, control & ~kControlSpsel);
  }
  irq = entry_time(irq, tail_chain ? kTailChainCycles : kEntryCycles);
  const uint32_t number = InterruptEntry::kFirstIrqException + static_cast<uint32_t>(irq);
  const uint32_t vector_at = port_.scs().vtor() + 4 * number;
  uint8_t* v;
  if (!memory_at(vector_at, 4, &v)) fault("bus fault: vector fetch from " + hex(vector_at), pc);
  const uint32_t vector = read_word(vector_at);
  if ((vector & 1) == 0)
    fault("usage fault: vector " + std::to_string(number) + " (" + hex(vector) +
              ") has the Thumb bit clear",
          pc);
  const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  set_reg(UC_ARM_REG_XPSR, (xpsr & ~(kIpsrMask | kEpsrItMask)) | kThumbBit | number);
  set_reg(UC_ARM_REG_LR, exc_return);
  set_pc(vector);
  active_.push_back(irq);
  sp_check_due_ = true;  // the handler's MSP
}

void CortexM3::return_from_exception(uint32_t exc_return) {
  if (active_.empty())
    fault("usage fault: branch to " + hex(exc_return) + " (EXC_RETURN) in thread mode", exc_return);
  const bool process = exc_return == kExcReturnThreadPsp;
  const bool to_thread = exc_return == kExcReturnThread || process;
  if ((!to_thread && exc_return != kExcReturnHandler) || (to_thread && active_.size() != 1) ||
      (!to_thread && active_.size() < 2))
    fault("usage fault: bad EXC_RETURN " + hex(exc_return) + " with " +
              std::to_string(active_.size()) + " exception(s) active",
          exc_return);
  // FAULTMASK clears on the return from any exception but NMI, which the
  // core does not take (written while Unicorn is still in handler mode).
  if (faultmask_) {
    set_reg(UC_ARM_REG_FAULTMASK, 0);
    faultmask_ = false;
    port_.set_primask(primask_);
  }
  const int done = active_.back();
  active_.pop_back();
  port_.leave_interrupt(done, active_.empty() ? 0
                                              : InterruptEntry::kFirstIrqException +
                                                    static_cast<uint32_t>(active_.back()));
  loop_.head = 0;

  // Tail-chaining: an interrupt that preempts what is returned to is
  // entered at once, on the same frame.
  const int next = port_.enter_interrupt(running_priority());
  if (next >= 0) {
    set_reg(UC_ARM_REG_LR, exc_return);
    enter_exception(next, true);
    return;
  }

  // Unstacking: an interrupt that arrives meanwhile and preempts what is
  // returned to abandons it and is tail-chained, its vector fetch and refill
  // from its arrival (pop pre-emption).
  if (port_.events().next_time() > port_.time_after(kReturnCycles)) {
    spend(kReturnCycles);
  } else {
    for (uint32_t c = 1; c <= kReturnCycles; ++c) {
      spend(1);
      const int arrived = port_.enter_interrupt(running_priority());
      if (arrived >= 0) {
        set_reg(UC_ARM_REG_LR, exc_return);
        enter_exception(arrived, true);
        return;
      }
    }
  }
  const uint32_t sp = reg(process ? UC_ARM_REG_PSP : UC_ARM_REG_SP);
  uint8_t* p;
  if (sp < stm32::kSramBase || !memory_at(sp, 32, &p))
    fault("bus fault: exception return cannot unstack its frame at " + hex(sp) +
              (process ? " (PSP)" : ""),
          exc_return);
  uint32_t frame[8];
  std::memcpy(frame, p, sizeof frame);
  const uint32_t xpsr = frame[7];
  const uint32_t ipsr = xpsr & kIpsrMask;
  const uint32_t expected =
      active_.empty() ? 0
                      : InterruptEntry::kFirstIrqException + static_cast<uint32_t>(active_.back());
  if (ipsr != expected)
    fault("usage fault: exception return to exception " + std::to_string(ipsr) +
              " where exception " + std::to_string(expected) + " was preempted",
          exc_return);
  // The Thumb bit is the only state an M-profile core has: a frame without
  // it returns to code the core cannot run.
  if ((xpsr & kThumbBit) == 0)
    fault("usage fault: exception return to a stacked xPSR with the Thumb bit clear (INVSTATE)",
          frame[6]);
  set_reg(UC_ARM_REG_R0, frame[0]);
  set_reg(UC_ARM_REG_R1, frame[1]);
  set_reg(UC_ARM_REG_R2, frame[2]);
  set_reg(UC_ARM_REG_R3, frame[3]);
  set_reg(UC_ARM_REG_R12, frame[4]);
  set_reg(UC_ARM_REG_LR, frame[5]);
  // Thread or handler mode again, then its stack (Unicorn switches SP with both).
  set_reg(UC_ARM_REG_XPSR, xpsr & ~kStackAlignBit);
  if (process) set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) | kControlSpsel);
  set_reg(UC_ARM_REG_SP, sp + 32 + ((xpsr & kStackAlignBit) ? 4 : 0));
  set_pc(frame[6]);
  sp_check_due_ = true;
}

// WFI (or WFE): the core sleeps until an interrupt is pending (even one
// PRIMASK keeps from being taken). Time goes from event to event.
void CortexM3::sleep() {
  for (uint32_t n = 0; !port_.nvic().any_pending_enabled(); ++n) {
    if (agent_ != nullptr && n % 64 == 63 && agent_->halt_requested()) {
      pending_halt_ = Halt{Halt::Reason::kRequest};  // a debug halt wakes the core
      return;
    }
    const Ns next = port_.events().next_time();
    if (next == kNever) fault("the firmware sleeps (WFI) with nothing pending", reg(UC_ARM_REG_PC));
    const uint64_t room = port_.cycles_before(next);
    spend(room + 1);
  }
}

// --- the run ---

void CortexM3::reset() {
  // Booting from flash: the vector table is read at 0, flash's alias.
  const uint32_t sp = read_word(kFlashAlias);
  const uint32_t pc = read_word(kFlashAlias + 4);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_LR, 0xFFFF'FFFF);
  set_reg(UC_ARM_REG_XPSR, kThumbBit);
  set_reg(UC_ARM_REG_PRIMASK, 0);
  if ((pc & 1) == 0)
    fault("usage fault: the reset vector (" + hex(pc) + ") has the Thumb bit clear", pc);
  set_pc(pc);
  sync_mask();
  sp_check_due_ = true;
}

void CortexM3::handle_error(int err) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  const std::string at = hex(unmapped_address_);
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
      fault("bus fault: read of unmapped address " + at, pc);
    case UC_ERR_WRITE_UNMAPPED: {
      const uint32_t sp = reg(UC_ARM_REG_SP);
      std::string what = "bus fault: write of unmapped address " + at;
      if (unmapped_address_ < stm32::kSramBase && sp <= stm32::kSramBase + 64)
        what += " (stack overflow: SP " + hex(sp) +
                (sp < stm32::kSramBase ? " is below SRAM)" : " is at the bottom of SRAM)");
      fault(what, pc);
    }
    case UC_ERR_FETCH_UNMAPPED:
      fault("bus fault: instruction fetch from unmapped address " + at, pc);
    case UC_ERR_WRITE_PROT:
      fault("bus fault: write to flash at " + at + " (flash is programmed through its interface)",
            pc);
    case UC_ERR_FETCH_PROT:
      fault("memory manage fault: instruction fetch from " + at + " (execute never)", pc);
    case UC_ERR_INSN_INVALID:
      if ((reg(UC_ARM_REG_XPSR) & kThumbBit) == 0)
        fault("usage fault: branch to an address with the Thumb bit clear (invalid state)", pc);
      fault("usage fault: undefined instruction", pc);
    default:
      fault(std::string("emulation stopped: ") + uc_strerror(static_cast<uc_err>(err)), pc);
  }
}

void CortexM3::run() {
  try {
    reset();
    if (agent_ != nullptr) pending_halt_ = Halt{Halt::Reason::kReset};
    for (;;) {
      if (agent_ != nullptr) {
        if (stepping_ && active_.size() <= step_depth_ && !pending_halt_) {
          stepping_ = false;
          pending_halt_ = Halt{Halt::Reason::kStep};
        }
        if (pending_halt_) debug_halt(*std::exchange(pending_halt_, std::nullopt));
      }
      // A block split around an event runs its first part with an
      // instruction count (Unicorn's count hook is always in: no block is
      // ever translated again for it).
      const size_t count = split_pending_ ? split_count_ : kUnlimited;
      stop_ = Stop::kNone;
      split_begun_ = false;
      const uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, kNoEnd, 0, count);
      const Stop why = std::exchange(stop_, Stop::kNone);
      const bool split = std::exchange(split_pending_, false);
      if (why == Stop::kWatch) {
        undo_watched();
        continue;
      }
      if (why == Stop::kThrown) {
        try {
          std::rethrow_exception(std::exchange(error_, nullptr));
        } catch (const CpuFault&) {
          throw;
        } catch (const Fault& f) {
          fault(f.what(), error_pc_);
        }
      }
      if (err == UC_ERR_INSN_INVALID && why == Stop::kNone && run_hint(split)) {
        if (mask_may_change_) take_mask();
        if (!interrupts_deferred_) take_interrupts();
        continue;
      }
      if (err != UC_ERR_OK) handle_error(err);
      if (why == Stop::kInterrupt || why == Stop::kSplit || why == Stop::kPartDone ||
          why == Stop::kDebug || why == Stop::kCodeInSram)
        set_pc(stopped_before_);
      const uint32_t pc = reg(UC_ARM_REG_PC);
      switch (why) {
        case Stop::kInterrupt:
          break;  // before the block at pc
        case Stop::kCodeInSram:
          let_unicorn_store_to_sram();
          continue;  // before the block at pc, which starts again
        case Stop::kDebug:
          continue;  // the halt is pending
        case Stop::kSplit:
          split_pending_ = true;  // before it too: run its first part next
          continue;
        case Stop::kPartDone:
          spend(0);  // the part ran: the event fires here
          break;
        case Stop::kExceptionReturn:
          finish_block(exc_return_);
          return_from_exception(exc_return_);
          break;
        case Stop::kNone:
          if (split && stopped_inside(pc))
            finish_part(pc, split_for_event_);
          else
            finish_block(pc);
          if (split && !sleeping_at(pc)) {
            spend(0);  // the part ran: the event fires here
            break;
          }
          sleep();  // Unicorn returns by itself only when the core sleeps
          break;
        case Stop::kThrown:
        case Stop::kWatch:
          break;
      }
      if (mask_may_change_) take_mask();
      if (!interrupts_deferred_) take_interrupts();
    }
  } catch (const Stopped&) {
    current_ = nullptr;
  } catch (const CpuFault& f) {
    // A debugger sees the core where it faulted; the run ends when it resumes.
    if (agent_ != nullptr) {
      Halt halt{Halt::Reason::kFault};
      halt.fault = f.what();
      try {
        agent_->halted(halt);
      } catch (const Stopped&) {
      }
    }
    throw;
  }
}

}  // namespace vsoc::cpu
