// An image whose recursion takes stack until SP runs below SRAM.
volatile int limit = 0x7FFF'FFFF;
volatile int depth = 0;

void descend(volatile char* caller) {
  volatile char frame[64];
  frame[0] = caller[0];
  depth = depth + 1;
  if (depth < limit) descend(frame);
  frame[1] = 0;  // after the call: no tail call
}

int main() {
  volatile char root[1] = {0};
  descend(root);
  for (;;) {
  }
}
