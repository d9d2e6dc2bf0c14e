// The parts of the C++ run-time the firmware can reach, without the library's
// versions and what they drag in (atexit lists, the heap, the unwinder).
#include <cstddef>

#include "../startup/startup.h"

extern "C" {

// Static destructors are never registered: main never returns, so they would
// never run, and the registry would need RAM (or the heap).
int atexit(void (*)()) {
  return 0;
}
int __aeabi_atexit(void*, void (*)(void*), void*) {
  return 0;
}
int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}
void* __dso_handle = nullptr;

void __cxa_pure_virtual() {
  Default_Handler();
}

// assert() without NDEBUG: stop, as for a fault.
void __assert_func(const char*, int, const char*, const char*) {
  Default_Handler();
}

void abort() {
  Default_Handler();
}

}  // extern "C"

// Deleting destructors name operator delete; with no heap nothing can reach it.
void operator delete(void*) noexcept {
  Default_Handler();
}
void operator delete(void*, std::size_t) noexcept {
  Default_Handler();
}
