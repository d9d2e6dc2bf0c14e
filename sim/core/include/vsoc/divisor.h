// Division by a divisor that is used many times: floor(n / d) as a multiply
// by d's reciprocal and a shift, exact for every n below 2^62 (Granlund and
// Montgomery, "Division by invariant integers using multiplication", 1994).
#pragma once

#include <bit>
#include <cstdint>

namespace vsoc {

class Divisor {
 public:
  static constexpr uint64_t kMaxDividend = (uint64_t{1} << 62) - 1;

  Divisor() = default;
  // d >= 4.
  explicit Divisor(uint64_t d)
      : shift_(static_cast<unsigned>(std::bit_width(d - 1)) -
               2),  // ceil(log2 d) - 2
                    // floor(2^(62 + ceil(log2 d)) / d) + 1, below 2^63
        m_(static_cast<uint64_t>((static_cast<unsigned __int128>(1) << (shift_ + 64)) / d) + 1) {}

  uint64_t divide(uint64_t n) const {
    const auto hi = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * m_) >> 64);
    return hi >> shift_;
  }

 private:
  unsigned shift_ = 0;
  uint64_t m_ = 0;
};

}  // namespace vsoc
