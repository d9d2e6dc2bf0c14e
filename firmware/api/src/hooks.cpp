#include "mbed/hooks.h"

extern "C" {
__attribute__((weak)) void mbed_sdk_init(void) {}
__attribute__((weak)) void mbed_main(void) {}
}
