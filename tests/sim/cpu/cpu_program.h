// Small Thumb programs (tests/cpu/programs/*.S, assembled by the build) on
// the emulated Cortex-M3 of a virtual STM32L152RE, with a probe peripheral
// at 0x40001000 (TIM6's slot, which the chip model leaves empty) that
// records the program's stores and can raise IRQ 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image/elf_image.h"
#include "vsoc/cpu/cortex_m3.h"
#include "vsoc/stm32l152re.h"

namespace corvane::test {

inline constexpr uint32_t kProbe = 0x4000'1000;

struct Probe : vsoc::Peripheral {
  struct Store {
    vsoc::Ns t;
    uint32_t offset, value;
  };
  explicit Probe(vsoc::Stm32l152re& chip) : clock(chip.clock), nvic(chip.nvic) {}
  const vsoc::Clock& clock;
  vsoc::Nvic& nvic;
  std::vector<Store> stores;
  std::map<uint32_t, uint32_t> values;  // what reads return, by offset
  // Offsets whose value becomes 1 at a count of reads (a read with a side effect).
  std::map<uint32_t, uint32_t> set_by_reads;
  struct Read {
    vsoc::Ns t;
    uint32_t offset;
    bool operator==(const Read&) const = default;
  };
  std::vector<Read> reads;
  std::function<void(uint32_t offset)> on_read;  // a side effect of every read
  uint32_t acks = 0;
  // Reading offset 0x10 acknowledges IRQ 0 (drops its line) and counts.
  uint32_t read(uint32_t offset) override {
    reads.push_back({clock.now(), offset});
    if (on_read) on_read(offset);
    if (offset == 0x10) {
      nvic.set_line(0, false);
      return ++acks;
    }
    const auto counted = set_by_reads.find(offset);
    if (counted != set_by_reads.end() && counted->second != 0 && --counted->second == 0)
      values[offset] = 1;
    return values[offset];
  }
  void write(uint32_t offset, uint32_t value) override {
    stores.push_back({clock.now(), offset, value});
  }
  // The last value stored at `offset`, or -1.
  int64_t last(uint32_t offset) const {
    for (auto it = stores.rbegin(); it != stores.rend(); ++it)
      if (it->offset == offset) return it->value;
    return -1;
  }
  const Store* first_at(uint32_t offset) const {
    for (const auto& s : stores)
      if (s.offset == offset) return &s;
    return nullptr;
  }
};

struct CpuProgram {
  vsoc::Stm32l152re chip;
  Probe probe{chip};
  sim::ElfImage image;
  std::unique_ptr<vsoc::cpu::CortexM3> cpu;

  explicit CpuProgram(const std::string& name, bool exact = false,
                      std::map<std::string, uint32_t> patches = {}) {
    const std::string path = std::string(CORVANE_CPU_PROGRAMS) + "/" + name + ".elf";
    sim::ElfResult loaded = sim::load_elf(path, stm32::kFlashBase, stm32::kFlashSize);
    if (!loaded.image) throw std::runtime_error(loaded.error);
    image = std::move(*loaded.image);
    chip.bus.map(kProbe, 0x400, probe);
    vsoc::cpu::CortexM3::Options options;
    options.exact = exact;
    options.symbolize = [this](uint32_t a) { return image.symbolize(a); };
    cpu = std::make_unique<vsoc::cpu::CortexM3>(chip, options);
    for (auto& seg : image.segments) {
      for (const auto& [symbol, value] : patches) {
        const uint32_t at = address_of(symbol) - seg.address;
        if (at + 4 <= seg.bytes.size())
          for (int k = 0; k < 4; ++k) seg.bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
      }
      cpu->program_flash(seg.address, seg.bytes.data(), seg.bytes.size());
    }
  }

  uint32_t address_of(const std::string& symbol) const {
    for (const auto& s : image.symbols)
      if (s.name == symbol) return s.address;
    throw std::runtime_error("no symbol " + symbol);
  }

  // Runs until `until` of simulated time.
  void run(vsoc::Ns until) {
    chip.clock.stop_at(until);
    cpu->run();
  }

  uint32_t word_at(uint32_t address) const {
    uint32_t v = 0;
    EXPECT_TRUE(cpu->read_memory(address, &v, 4)) << std::hex << address;
    return v;
  }

  // One CPU cycle at the reset clock (MSI), in ns.
  double cycle_ns() const { return 1e9 / chip.clock.cpu_hz(); }
};

}  // namespace corvane::test
