// printf-style formatting for the chip's small C library: the directives
// %d %i %u %o %x %X %c %s %% with the flags - + space # 0, a field width and
// a precision (digits or *), and the length modifiers hh h l z t. Output
// matches the C library's byte for byte for these. Not handled: ll, j, L,
// floating point, %p and %n; such a directive is copied out as it stands and
// its argument skipped (L: not skipped).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace corvane {

// Receives the output one character at a time.
using PutChar = void (*)(void* context, char c);

// Formats `format` with the arguments in `args`; returns the number of
// characters passed to `put`.
int vformat(PutChar put, void* context, const char* format, va_list args);

// vsnprintf: at most size - 1 characters and a NUL into buffer (nothing for
// size 0); returns the length the whole output has.
int vformat_buffer(char* buffer, std::size_t size, const char* format, va_list args);

}  // namespace corvane
