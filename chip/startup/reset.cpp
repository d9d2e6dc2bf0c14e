// Reset: clock tree, static data, static constructors, start-up hooks, main.
#include <cstdint>

#include "drivers/clock_tree.h"
#include "mbed/hooks.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"
#include "startup.h"

// The application entry point; C++ does not let main be named in a call.
int application_main() asm("main");

extern "C" {

// From the linker script.
extern const uint32_t __vector_table[];
extern uint32_t __data_start[], __data_end[];
extern const uint32_t __data_load[];
extern uint32_t __bss_start[], __bss_end[];
using InitFunction = void (*)();
extern const InitFunction __preinit_array_start[], __preinit_array_end[];
extern const InitFunction __init_array_start[], __init_array_end[];

[[noreturn]] void Reset_Handler() {
  port::write(stm32::kScb + stm32::scb::VTOR, reinterpret_cast<uint32_t>(__vector_table));

  // Uses no static data, so it can run before .data and .bss exist; the copy
  // below then runs at 24 (or 32) MHz instead of the 2 MHz reset clock.
  drivers::ClockTree::init_system_clock();

  const uint32_t* src = __data_load;
  for (uint32_t* dst = __data_start; dst < __data_end;) *dst++ = *src++;
  for (uint32_t* dst = __bss_start; dst < __bss_end;) *dst++ = 0;

  for (const InitFunction* f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
  for (const InitFunction* f = __init_array_start; f < __init_array_end; ++f) (*f)();

  mbed_sdk_init();
  mbed_main();
  application_main();
  // main does not return; if it does, stop where a debugger sees it.
  Default_Handler();
}

}  // extern "C"
