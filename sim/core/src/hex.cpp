#include "vsoc/hex.h"

#include <cstdio>

namespace vsoc {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace vsoc
