// An image that writes where nothing is mapped (no external memory on this part).
#include <cstdint>

int main() {
  *reinterpret_cast<volatile uint32_t*>(0x6000'0000) = 1;
  for (;;) {
  }
}
