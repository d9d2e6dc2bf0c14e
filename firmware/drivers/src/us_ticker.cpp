#include "drivers/us_ticker.h"

#include "drivers/clock_tree.h"
#include "drivers/nvic.h"
#include "drivers/ticker_queue.h"
#include "port/irq.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
constexpr uint32_t kCr1 = kTim5 + tim::CR1;
constexpr uint32_t kDier = kTim5 + tim::DIER;
constexpr uint32_t kSr = kTim5 + tim::SR;
constexpr uint32_t kEgr = kTim5 + tim::EGR;
constexpr uint32_t kCnt = kTim5 + tim::CNT;
constexpr uint32_t kPsc = kTim5 + tim::PSC;
constexpr uint32_t kArr = kTim5 + tim::ARR;
constexpr uint32_t kCcr1 = kTim5 + tim::CCR1;

// read_ms: the count at the previous call, whole ms so far, and the us
// towards the next ms.
uint32_t g_last_us = 0;
uint32_t g_ms = 0;
uint32_t g_part_us = 0;
}  // namespace

void UsTicker::init() {
  // CR1 reads 0 while the TIM5 clock is off.
  if (port::read(kCr1) & tim::cr1::CEN) return;
  ClockTree::enable_apb1(rcc::apb1enr::TIM5EN);
  port::write(kPsc, ClockTree::apb1_timer_hz() / 1'000'000u - 1u);
  port::write(kArr, 0xFFFF'FFFFu);
  port::write(kCr1, tim::cr1::URS);  // the UG below loads PSC without raising UIF
  port::write(kEgr, tim::egr::UG);
  g_last_us = 0;
  g_ms = 0;
  g_part_us = 0;
  port::write(kCr1, tim::cr1::URS | tim::cr1::CEN);
  Nvic::enable(kIrq);  // at its reset priority, 0: the highest
}

uint32_t UsTicker::read() {
  const uint32_t now = port::read(kCnt);
  // CNT reads 0 also before the counter runs.
  if (now != 0 || (port::read(kCr1) & tim::cr1::CEN)) return now;
  init();
  return port::read(kCnt);
}

uint32_t UsTicker::read_ms() {
  port::CriticalSection cs;
  const uint32_t now = read();
  const uint32_t elapsed = now - g_last_us;
  g_last_us = now;
  g_ms += elapsed / 1000u;
  g_part_us += elapsed % 1000u;
  if (g_part_us >= 1000u) {
    g_part_us -= 1000u;
    ++g_ms;
  }
  return g_ms;
}

bool UsTicker::arm(uint32_t timestamp) {
  port::write(kCcr1, timestamp);
  port::write(kSr, ~tim::sr::CC1IF);  // a match of an earlier compare value
  port::write(kDier, tim::dier::CC1IE);
  return TickerQueue::before(read(), timestamp);
}

void UsTicker::set_interrupt(uint32_t timestamp) {
  if (!arm(timestamp)) Nvic::set_pending(kIrq);
}

void UsTicker::disable_interrupt() {
  port::write(kDier, 0);
}

void UsTicker::clear_interrupt() {
  port::write(kSr, ~tim::sr::CC1IF);
}

}  // namespace drivers

extern "C" void TIM5_IRQHandler() {
  drivers::UsTicker::clear_interrupt();
  drivers::TickerQueue::dispatch();
}
