#include "vsoc/nvic.h"

namespace vsoc {

namespace {
// Offsets within the block at 0xE000E100.
constexpr uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200,
                   kIpr = 0x300;
constexpr uint32_t kWords = (Nvic::kIrqs + 31) / 32;
constexpr uint8_t kPriorityMask = 0xF0;  // four implemented bits
}  // namespace

uint32_t Nvic::read(uint32_t offset) {
  const uint32_t word = (offset & 0x7F) / 4;
  const uint32_t group = offset & ~0x7Fu;
  if (offset >= kIpr && offset < kIpr + kIrqs + 3) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t n = offset - kIpr + k;
      if (n < kIrqs) v |= uint32_t{priority_[n]} << (8 * k);
    }
    return v;
  }
  if (word >= kWords) return 0;
  switch (group) {
    case kIser:
    case kIcer:
      return enable_[word];
    case kIspr:
    case kIcpr:
      return pending_[word];
    case kIabr:
      return active_[word];
    default:
      return 0;
  }
}

void Nvic::write(uint32_t offset, uint32_t value) {
  const uint32_t word = (offset & 0x7F) / 4;
  const uint32_t group = offset & ~0x7Fu;
  if (offset >= kIpr && offset < kIpr + kIrqs + 3) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t n = offset - kIpr + k;
      if (n < kIrqs) priority_[n] = static_cast<uint8_t>(value >> (8 * k)) & kPriorityMask;
    }
    return;
  }
  if (word >= kWords) return;
  switch (group) {
    case kIser:
      enable_[word] |= value;
      break;
    case kIcer:
      enable_[word] &= ~value;
      break;
    case kIspr:
      pending_[word] |= value;
      break;
    case kIcpr:
      // A line still asserted keeps its IRQ pending.
      pending_[word] &= ~value | line_[word];
      break;
    default:
      break;
  }
  update_ready();
}

void Nvic::set_line(int irq, bool asserted) {
  set_bit(line_, irq, asserted);
  if (asserted && !active(irq)) set_bit(pending_, irq, true);
  update_ready();
}

void Nvic::update_ready() {
  pending_enabled_ = false;
  for (uint32_t w = 0; w < kWords; ++w)
    if (pending_[w] & enable_[w]) pending_enabled_ = true;
  ready_ = pending_enabled_ && !masked_;
}

int Nvic::next_to_take(int running_priority) const {
  int best = -1;
  for (int n = 0; n < kIrqs; ++n) {
    if (!pending(n) || !enabled(n)) continue;
    if (best < 0 || priority_[n] < priority_[best]) best = n;
  }
  if (best >= 0 && priority_[best] < running_priority) return best;
  return -1;
}

void Nvic::activate(int irq) {
  set_bit(pending_, irq, false);
  set_bit(active_, irq, true);
  update_ready();
}

void Nvic::set_pending(int irq) {
  set_bit(pending_, irq, true);
  update_ready();
}

void Nvic::deactivate(int irq) {
  set_bit(active_, irq, false);
  if (word_bit(line_, irq)) set_bit(pending_, irq, true);
  update_ready();
}

}  // namespace vsoc
