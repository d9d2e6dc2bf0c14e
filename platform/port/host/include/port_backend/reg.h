// Host back end: every access goes to the virtual SoC and costs CPU cycles.
#pragma once

#include <cstdint>

namespace port {

uint32_t read(uint32_t addr);
void write(uint32_t addr, uint32_t value);
bool wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls);

}  // namespace port
