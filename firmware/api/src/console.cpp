#include "mbed/console.h"

#include "drivers/usart.h"

namespace mbed {

namespace {
constexpr uint32_t kConsoleBaud = 9600;
}

void console_putc(char c) {
  // Opened at the first character; a port found disabled is opened again.
  if (!drivers::Usart::enabled()) drivers::Usart::init(kConsoleBaud);
  drivers::Usart::putc(c);
}

void console_write(const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) console_putc(data[i]);
}

}  // namespace mbed
