// Must not link: static data that leaves no room for the minimum stack.
#include <cstdint>

volatile uint8_t big[79 * 1024];

int main() {
  for (;;) big[0] = big[1];
}
