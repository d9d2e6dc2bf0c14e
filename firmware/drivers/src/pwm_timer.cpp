#include "drivers/pwm_timer.h"

#include "drivers/clock_tree.h"
#include "drivers/gpio.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
constexpr uint32_t kCr1 = kTim3 + tim::CR1;
constexpr uint32_t kEgr = kTim3 + tim::EGR;
constexpr uint32_t kCcmr1 = kTim3 + tim::CCMR1;
constexpr uint32_t kCcer = kTim3 + tim::CCER;
constexpr uint32_t kPsc = kTim3 + tim::PSC;
constexpr uint32_t kArr = kTim3 + tim::ARR;
constexpr uint32_t kCcr1 = kTim3 + tim::CCR1;
}  // namespace

void PwmTimer::init(uint32_t period_us) {
  Gpio::set_alternate({GpioPort::kA, 6}, gpio::kAfTim3);
  ClockTree::enable_apb1(rcc::apb1enr::TIM3EN);
  port::write(kPsc, ClockTree::apb1_timer_hz() / 1'000'000u - 1u);  // 1 us per count
  port::write(kArr, period_us - 1u);
  port::write(kCcr1, 0);
  port::write(kCcmr1, (tim::ccmr::kOcPwm1 << tim::ccmr::OCM_SHIFT) | tim::ccmr::OCPE);
  port::write(kEgr, tim::egr::UG);  // load PSC, ARR and CCR1, counter to 0
  port::write(kCcer, tim::ccer::CC1E);
  port::write(kCr1, tim::cr1::ARPE | tim::cr1::CEN);
}

void PwmTimer::set_pulse_us(uint32_t us) {
  port::write(kCcr1, us);
}

void PwmTimer::set_period_us(uint32_t us) {
  port::write(kArr, us - 1u);
}

}  // namespace drivers
