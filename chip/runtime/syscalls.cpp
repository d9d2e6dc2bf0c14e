// The C library's output hook: standard output and standard error go to the
// serial console (USART2), bytes unchanged.
#include "syscalls.h"

#include "mbed/console.h"

extern "C" int _write(int fd, const void* buffer, std::size_t length) {
  constexpr int kStdout = 1, kStderr = 2;
  if (fd != kStdout && fd != kStderr) return -1;
  mbed::console_write(static_cast<const char*>(buffer), length);
  return static_cast<int>(length);
}
