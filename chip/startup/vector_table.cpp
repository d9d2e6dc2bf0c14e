// Cortex-M3 vector table for the STM32L152RE: the initial stack pointer, the
// 15 core exceptions and the 57 device interrupts (IRQ 0..56). The named
// handlers are weak aliases of Default_Handler; a driver overrides one by
// defining a function of the same name (extern "C"). Device interrupts no
// driver uses have no name and go straight to Default_Handler: a new driver's
// interrupt gets its weak alias and its slot below.
#include <array>
#include <cstdint>

#include "regs/stm32l152re.h"
#include "startup.h"

extern "C" {

// Top of SRAM, from the linker script.
extern uint32_t __stack_top[];

void Reset_Handler();

// Stops where a debugger sees it: a breakpoint when one is attached (DHCSR
// C_DEBUGEN), then a loop. IPSR tells which exception got here.
void Default_Handler() {
  constexpr uint32_t kDhcsr = 0xE000'EDF0;
  if (*reinterpret_cast<const volatile uint32_t*>(kDhcsr) & 1u) asm volatile("bkpt #0");
  for (;;) {
  }
}

// The aliases share Default_Handler's code but not its noreturn: a driver's
// handler that replaces one returns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#define CORVANE_WEAK_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))

CORVANE_WEAK_HANDLER(NMI_Handler);
CORVANE_WEAK_HANDLER(HardFault_Handler);
CORVANE_WEAK_HANDLER(MemManage_Handler);
CORVANE_WEAK_HANDLER(BusFault_Handler);
CORVANE_WEAK_HANDLER(UsageFault_Handler);
CORVANE_WEAK_HANDLER(SVC_Handler);
CORVANE_WEAK_HANDLER(DebugMon_Handler);
CORVANE_WEAK_HANDLER(PendSV_Handler);
CORVANE_WEAK_HANDLER(SysTick_Handler);

CORVANE_WEAK_HANDLER(ADC1_IRQHandler);
CORVANE_WEAK_HANDLER(TIM3_IRQHandler);
CORVANE_WEAK_HANDLER(I2C1_EV_IRQHandler);
CORVANE_WEAK_HANDLER(I2C1_ER_IRQHandler);
CORVANE_WEAK_HANDLER(USART2_IRQHandler);
CORVANE_WEAK_HANDLER(TIM5_IRQHandler);

#undef CORVANE_WEAK_HANDLER
#pragma GCC diagnostic pop

}  // extern "C"

namespace startup {

using Handler = void (*)();

constexpr int kCoreExceptions = 15;  // exception numbers 1..15
constexpr int kDeviceIrqs = stm32::irqn::kCount;

struct VectorTable {
  void* initial_sp;
  std::array<Handler, kCoreExceptions> core;
  std::array<Handler, kDeviceIrqs> device;
};
static_assert(sizeof(VectorTable) == 4 * (1 + kCoreExceptions + kDeviceIrqs));

constexpr std::array<Handler, kCoreExceptions> core_vectors() {
  return {
      Reset_Handler,       // 1
      NMI_Handler,         // 2
      HardFault_Handler,   // 3
      MemManage_Handler,   // 4
      BusFault_Handler,    // 5
      UsageFault_Handler,  // 6
      nullptr,             // 7..10 reserved
      nullptr,
      nullptr,
      nullptr,
      SVC_Handler,       // 11
      DebugMon_Handler,  // 12
      nullptr,           // 13 reserved
      PendSV_Handler,    // 14
      SysTick_Handler,   // 15
  };
}

// Device interrupts without a driver go straight to Default_Handler.
constexpr std::array<Handler, kDeviceIrqs> device_vectors() {
  std::array<Handler, kDeviceIrqs> v{};
  for (auto& h : v) h = Default_Handler;
  v[stm32::irqn::kAdc1] = ADC1_IRQHandler;
  v[stm32::irqn::kTim3] = TIM3_IRQHandler;
  v[stm32::irqn::kI2c1Ev] = I2C1_EV_IRQHandler;
  v[stm32::irqn::kI2c1Er] = I2C1_ER_IRQHandler;
  v[stm32::irqn::kUsart2] = USART2_IRQHandler;
  v[stm32::irqn::kTim5] = TIM5_IRQHandler;
  return v;
}

}  // namespace startup

// Placed at 0x08000000 (aliased at 0 when booting from flash).
extern "C"
    __attribute__((section(".isr_vector"), used)) constinit const startup::VectorTable vector_table{
        __stack_top, startup::core_vectors(), startup::device_vectors()};
