// The firmware's printf on the host: its text goes to the board's serial
// console (mbed::console_write, USART2) as the chip's C library sends it
// through _write. The firmware object's printf is renamed to this one (see
// host/CMakeLists.txt): the process's standard output stays corvane-sim's.
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "mbed/console.h"

namespace {

// The text `format` and `args` make; nullopt for an encoding error.
std::optional<std::string> formatted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[128];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::optional<std::string> text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.emplace(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    text.emplace(static_cast<size_t>(n), '\0');
    std::vsnprintf(text->data(), text->size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace

extern "C" __attribute__((format(printf, 1, 2))) int corvane_firmware_printf(const char* format,
                                                                             ...) {
  va_list args;
  va_start(args, format);
  const std::optional<std::string> text = formatted(format, args);
  va_end(args);
  if (!text) return -1;
  mbed::console_write(text->data(), text->size());
  return static_cast<int>(text->size());
}
