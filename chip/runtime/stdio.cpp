// The C library's formatted output for the chip, on our own formatter: newlib's
// printf family weighs 7 to 28 KiB and wants a heap for stdout. Everything
// written to standard output goes through _write (syscalls.cpp).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "syscalls.h"

namespace {

constexpr int kStdout = 1;

// Collects the output of one call and hands it to _write in chunks.
struct StdoutChunk {
  char data[32];
  unsigned used;

  void flush() {
    if (used != 0) _write(kStdout, data, used);
    used = 0;
  }
};

void put_stdout(void* context, char c) {
  auto& chunk = *static_cast<StdoutChunk*>(context);
  chunk.data[chunk.used++] = c;
  if (chunk.used == sizeof chunk.data) chunk.flush();
}

}  // namespace

extern "C" {

int vprintf(const char* __restrict format, va_list args) {
  StdoutChunk chunk;
  chunk.used = 0;
  const int n = corvane::vformat(put_stdout, &chunk, format, args);
  chunk.flush();
  return n;
}

int printf(const char* __restrict format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprintf(format, args);
  va_end(args);
  return n;
}

int vsnprintf(char* __restrict buffer, std::size_t size, const char* __restrict format,
              va_list args) {
  return corvane::vformat_buffer(buffer, size, format, args);
}

int snprintf(char* __restrict buffer, std::size_t size, const char* __restrict format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

int vsprintf(char* __restrict buffer, const char* __restrict format, va_list args) {
  return vsnprintf(buffer, SIZE_MAX, format, args);
}

int sprintf(char* __restrict buffer, const char* __restrict format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

int puts(const char* s) {
  const std::size_t n = std::strlen(s);
  _write(kStdout, s, n);
  _write(kStdout, "\n", 1);
  return static_cast<int>(n + 1);
}

int putchar(int c) {
  const char byte = static_cast<char>(c);
  _write(kStdout, &byte, 1);
  return static_cast<unsigned char>(byte);
}

}  // extern "C"
