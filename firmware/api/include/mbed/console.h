// The serial console behind standard output: USART2 on USBTX/USBRX at
// 9600 baud, 8N1, opened at the first character. Each character waits for
// the transmit register; bytes pass unchanged.
#pragma once

#include <cstddef>

namespace mbed {

void console_putc(char c);
void console_write(const char* data, std::size_t length);

}  // namespace mbed
