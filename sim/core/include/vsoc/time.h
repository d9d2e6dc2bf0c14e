// Simulated time: integer nanoseconds since power-on.
#pragma once

#include <cstdint>
#include <limits>

namespace vsoc {

using Ns = uint64_t;
inline constexpr Ns kNever = std::numeric_limits<Ns>::max();

inline constexpr Ns kUs = 1'000;
inline constexpr Ns kMs = 1'000'000;
inline constexpr Ns kS = 1'000'000'000;

// Duration of `cycles` periods of a clock of `hz`, rounded down to whole ns.
// 64-bit arithmetic while cycles x 10^9 fits (over 18 s of cycles at 1 GHz).
constexpr Ns cycles_to_ns(uint64_t cycles, uint64_t hz) {
  if (cycles <= UINT64_MAX / kS) return cycles * kS / hz;
  return static_cast<Ns>(static_cast<unsigned __int128>(cycles) * kS / hz);
}

// Whole cycles of a clock of `hz` completed within `ns`.
constexpr uint64_t ns_to_cycles(Ns ns, uint64_t hz) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * hz / kS);
}

}  // namespace vsoc
