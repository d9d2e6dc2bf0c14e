// A memory-mapped peripheral model: 32-bit register reads and writes at
// offsets into its block. Reads may have side effects (clear sequences), but
// reading the same register again with nothing changed in between must have
// no further effect: a bounded wait on the host skips such repeated polls.
#pragma once

#include <cstdint>

namespace vsoc {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
};

}  // namespace vsoc
