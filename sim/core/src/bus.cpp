#include "vsoc/bus.h"

#include <stdexcept>

#include "vsoc/fault.h"
#include "vsoc/hex.h"

namespace vsoc {

uint32_t Bus::Unmapped::read(uint32_t addr) {
  unmapped_read(addr);
}

void Bus::Unmapped::write(uint32_t addr, uint32_t) {
  throw Fault("bus fault: write of unmapped address " + hex(addr));
}

void Bus::unmapped_read(uint32_t addr) {
  throw Fault("bus fault: read of unmapped address " + hex(addr));
}

Bus::Bus(SystemControlSpace& scs) : scs_page_{&scs, stm32::kScs} {
  periph_.fill(unmapped_page_);
}

void Bus::map(uint32_t base, uint32_t size, Peripheral& p, ClockGate gate) {
  if (base < stm32::kPeriphBase || (base & ((1u << kPageShift) - 1)) != 0 || size == 0 ||
      base - stm32::kPeriphBase + size > (kPeriphPages << kPageShift))
    throw std::invalid_argument("cannot map a peripheral at " + hex(base));
  Page pg{&p, base};
  if (gate.reg != nullptr) {
    pg.enable = gate.reg;
    pg.enable_bit = gate.bit;
  }
  for (uint32_t a = base; a < base + size; a += 1u << kPageShift)
    periph_[(a - stm32::kPeriphBase) >> kPageShift] = pg;
}

}  // namespace vsoc
