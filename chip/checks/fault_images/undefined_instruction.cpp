// An image that runs into an undefined instruction after start-up.
int main() {
  asm volatile("udf #0");
  for (;;) {
  }
}
