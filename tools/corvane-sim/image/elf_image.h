// An ARM executable as a programmer flashes it: the bytes of its loadable
// segments at their load addresses, all of them in the chip's flash, and
// its symbols, to name addresses in fault reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ElfImage {
  struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
  };
  struct Symbol {
    uint32_t address = 0, size = 0;
    std::string name;  // demangled
    bool weak = false;
  };
  std::vector<Segment> segments;
  std::vector<Symbol> symbols;  // functions and objects, by address

  // "main+0x12", "flip", or "" when no symbol covers `address`.
  std::string symbolize(uint32_t address) const;
};

struct ElfResult {
  std::optional<ElfImage> image;
  std::string error;  // why it cannot be flashed, when there is no image
};

// Reads `path`: a 32-bit little-endian ARM executable whose loadable bytes
// all lie in flash [flash_base, flash_base + flash_size).
ElfResult load_elf(const std::string& path, uint32_t flash_base, uint32_t flash_size);

}  // namespace sim
