// The C library's system call hooks the chip provides (newlib names them;
// <unistd.h> hides them in strict C++).
#pragma once

#include <cstddef>

extern "C" {

// Writes to standard output (1) or standard error (2); returns length, or -1
// for any other file.
int _write(int fd, const void* buffer, std::size_t length);

}  // extern "C"
