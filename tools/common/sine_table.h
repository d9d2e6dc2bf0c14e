// The firmware's sine table as the tools judge its output: the codes it
// streams to the DAC in order, and steps D12's duty through on each tick.
// Entry 12 is 3495 where its mirror, entry 4, is 3498: the firmware's own.
#pragma once

#include <cstdint>

namespace common {

inline constexpr uint16_t kTable[32] = {
    2047, 2447, 2831, 3185, 3498, 3750, 3939, 4056, 4095, 4056, 3939, 3750, 3495, 3185, 2831, 2447,
    2047, 1647, 1263, 909,  599,  344,  155,  38,   0,    38,   155,  344,  599,  909,  1263, 1647};

}  // namespace common
