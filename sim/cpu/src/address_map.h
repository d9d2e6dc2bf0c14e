// Where the emulated core finds its memories (internal to the CPU model).
#pragma once

#include <cstdint>

#include "regs/stm32l152re.h"

namespace vsoc::cpu::address_map {

inline constexpr uint32_t kFlashAlias = 0x0000'0000;  // flash seen at 0 when booting from it
inline constexpr uint32_t kPeriphSize = 0x3'0000;     // APB1, APB2, AHB
// Bit-band aliases: a word for each bit of SRAM and of the peripherals.
inline constexpr uint32_t kSramAlias = 0x2200'0000;
inline constexpr uint32_t kPeriphAlias = 0x4200'0000;
inline constexpr uint32_t kBitsPerByte = 8, kAliasBytesPerByte = 4 * kBitsPerByte;

inline bool in_flash(uint32_t a) {
  return (a >= stm32::kFlashBase && a - stm32::kFlashBase < stm32::kFlashSize) ||
         a - kFlashAlias < stm32::kFlashSize;
}

inline uint32_t flash_offset(uint32_t a) {
  return a >= stm32::kFlashBase ? a - stm32::kFlashBase : a - kFlashAlias;
}

inline bool in_sram(uint32_t a) {
  return a - stm32::kSramBase < stm32::kSramSize;
}

}  // namespace vsoc::cpu::address_map
