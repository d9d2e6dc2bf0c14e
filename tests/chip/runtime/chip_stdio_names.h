// Force-included into the chip's stdio for the host: the host's C library is
// declared first, then the chip's printf family is renamed, so both live in
// one test program.
#pragma once

#include <cstdio>

#define printf corvane_chip_printf
#define vprintf corvane_chip_vprintf
#define puts corvane_chip_puts
#define putchar corvane_chip_putchar
#define snprintf corvane_chip_snprintf
#define vsnprintf corvane_chip_vsnprintf
#define sprintf corvane_chip_sprintf
#define vsprintf corvane_chip_vsprintf
