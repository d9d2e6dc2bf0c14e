// Addresses and register values in messages: 0x and eight hex digits.
#pragma once

#include <cstdint>
#include <string>

namespace vsoc {

std::string hex(uint32_t v);

}  // namespace vsoc
