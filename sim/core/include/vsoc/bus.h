// The CPU's view of the peripheral bus: which model answers an address.
//
// Contract: the peripheral region (APB1, APB2, AHB: 0x4000'0000 up to
// 0x4003'0000) is decoded in 1 KiB pages, each mapped to at most one
// model; the System Control Space page (0xE000'E000, 4 KiB) is the core's
// own. A model behind a closed clock gate reads as 0 and ignores writes.
// Any access to an address nothing is mapped at is a bus fault (Fault).
// Accesses here are untimed: the CPU port that makes them passes the time.
#pragma once

#include <array>
#include <cstdint>

#include "regs/stm32l152re.h"
#include "vsoc/peripheral.h"
#include "vsoc/system_control_space.h"

namespace vsoc {

// Peripheral clock enable bit in an RCC register: while clear, the
// peripheral's registers read as 0 and ignore writes.
struct ClockGate {
  const uint32_t* reg = nullptr;
  uint32_t bit = 0;
  bool open() const { return reg == nullptr || (*reg & bit) != 0; }
};

class Bus {
 public:
  // Wait states of the peripheral bus on each access, on top of the load or
  // store's own cycles.
  static constexpr uint32_t kWaitCycles = 2;

  // A mapped block; its enable bit is an always-set word when it has no gate.
  struct Page {
    Peripheral* p = nullptr;
    uint32_t base = 0;
    const uint32_t* enable = &kAlwaysOn;
    uint32_t enable_bit = 1;
    bool open() const { return (*enable & enable_bit) != 0; }
    uint32_t read(uint32_t addr) const { return open() ? p->read(addr - base) : 0; }
    void write(uint32_t addr, uint32_t value) const {
      if (open()) p->write(addr - base, value);
    }
  };

  explicit Bus(SystemControlSpace& scs);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Maps `p` at [base, base + size); size a multiple of 1 KiB inside the
  // peripheral region.
  void map(uint32_t base, uint32_t size, Peripheral& p, ClockGate gate = {});

  const Page& page(uint32_t addr) const {
    const uint32_t off = addr - stm32::kPeriphBase;
    if (off < (kPeriphPages << kPageShift)) return periph_[off >> kPageShift];
    if (addr - stm32::kScs < SystemControlSpace::kSize) return scs_page_;
    return unmapped_page_;
  }
  // Whether something is mapped at `pg` (the unmapped page faults on every access).
  bool mapped(const Page& pg) const { return pg.p != &unmapped_; }

  uint32_t read(uint32_t addr) const { return page(addr).read(addr); }
  void write(uint32_t addr, uint32_t value) const { page(addr).write(addr, value); }

  // The bus fault of a read of unmapped `addr`.
  [[noreturn]] static void unmapped_read(uint32_t addr);

 private:
  // Answers every access to an address nothing is mapped at with a bus fault.
  class Unmapped : public Peripheral {
   public:
    uint32_t read(uint32_t addr) override;
    void write(uint32_t addr, uint32_t value) override;
  };
  static constexpr uint32_t kAlwaysOn = 1;
  static constexpr uint32_t kPageShift = 10;
  static constexpr uint32_t kPeriphPages = 0x30000 >> kPageShift;  // APB1, APB2, AHB

  Unmapped unmapped_;
  Page unmapped_page_{&unmapped_, 0};
  Page scs_page_;
  std::array<Page, kPeriphPages> periph_;
};

}  // namespace vsoc
