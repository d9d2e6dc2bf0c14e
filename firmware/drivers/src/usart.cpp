#include "drivers/usart.h"

#include "drivers/clock_tree.h"
#include "drivers/gpio.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
constexpr uint32_t kSr = kUsart2 + usart::SR;
constexpr uint32_t kCr1 = kUsart2 + usart::CR1;
constexpr uint32_t kTxOn = usart::cr1::UE | usart::cr1::TE;
}  // namespace

void Usart::init(uint32_t baud) {
  Gpio::set_alternate({GpioPort::kA, 2}, gpio::kAfUsart2);
  Gpio::set_alternate({GpioPort::kA, 3}, gpio::kAfUsart2, OutputType::kPushPull, Pull::kUp);
  ClockTree::enable_apb1(rcc::apb1enr::USART2EN);
  port::write(kCr1, 0);
  // 16x oversampling: BRR holds PCLK1 / baud as 12.4 fixed point.
  port::write(kUsart2 + usart::BRR, (ClockTree::pclk1_hz() + baud / 2) / baud);
  port::write(kUsart2 + usart::CR2, usart::cr2::kStop1 << usart::cr2::STOP_SHIFT);
  port::write(kUsart2 + usart::CR3, 0);
  port::write(kCr1, usart::cr1::UE | usart::cr1::TE | usart::cr1::RE);
}

bool Usart::enabled() {
  return (port::read(kCr1) & kTxOn) == kTxOn;
}

void Usart::putc(char c) {
  port::wait(kSr, usart::sr::TXE, usart::sr::TXE, port::kWaitForever);
  port::write(kUsart2 + usart::DR, static_cast<uint8_t>(c));
}

void Usart::flush() {
  port::wait(kSr, usart::sr::TC, usart::sr::TC, port::kWaitForever);
}

}  // namespace drivers
