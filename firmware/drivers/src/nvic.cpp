#include "drivers/nvic.h"

#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
uint32_t word(uint32_t base, int irq) {
  return base + 4u * (static_cast<unsigned>(irq) / 32u);
}
uint32_t bit_of(int irq) {
  return 1u << (static_cast<unsigned>(irq) % 32u);
}
}  // namespace

void Nvic::enable(int irq) {
  port::write(word(kNvicIser, irq), bit_of(irq));
}
void Nvic::disable(int irq) {
  port::write(word(kNvicIcer, irq), bit_of(irq));
}
void Nvic::set_pending(int irq) {
  port::write(word(kNvicIspr, irq), bit_of(irq));
}
void Nvic::clear_pending(int irq) {
  port::write(word(kNvicIcpr, irq), bit_of(irq));
}

void Nvic::set_priority(int irq, uint8_t priority) {
  const uint32_t addr = kNvicIpr + (static_cast<unsigned>(irq) & ~3u);
  const unsigned shift = 8 * (static_cast<unsigned>(irq) % 4u);
  const uint32_t value = uint32_t{static_cast<uint8_t>(priority << (8 - kNvicPriorityBits))};
  port::modify(addr, 0xFFu << shift, value << shift);
}

}  // namespace drivers
