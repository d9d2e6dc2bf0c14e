#include "vsoc/models/usart.h"

#include <algorithm>

#include "regs/stm32l152re.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/rcc.h"
#include "vsoc/observer.h"

namespace vsoc {

using namespace stm32::usart;

namespace {
constexpr uint32_t kCr1Writable = 0xBFFFu & ~cr1::SBK;  // break is not modelled
constexpr uint32_t kCr2Writable = 0x7F6Fu;
constexpr uint32_t kCr3Writable = 0x0FFFu;
constexpr uint8_t kStopHalves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits

bool odd_ones(uint32_t v) {
  return __builtin_parity(v) != 0;
}
}  // namespace

Usart::Usart(Clock& clock, Nvic& nvic, const Rcc& rcc, const Gpio& gpioa, Observer* observer)
    : clock_(clock),
      nvic_(nvic),
      rcc_(rcc),
      gpioa_(gpioa),
      observer_(observer != nullptr ? *observer : Observer::nobody()),
      sr_(sr::kReset),
      frame_end_(clock.events(), Event::member<&Usart::frame_done>(this),
                 Event::irq_bit(stm32::irqn::kUsart2)) {}

bool Usart::tx_enabled() const {
  return (cr1_ & (cr1::UE | cr1::TE)) == (cr1::UE | cr1::TE);
}

uint32_t Usart::read(uint32_t offset) {
  switch (offset) {
    case SR:
      if (sr_ & sr::TC) tc_armed_ = true;
      if (sr_ & sr::kErrors) err_armed_ = true;
      return sr_;
    case DR: {
      sr_ &= ~sr::RXNE;
      if (err_armed_) sr_ &= ~sr::kErrors;
      err_armed_ = false;
      update_irq();
      return rdr_;
    }
    case BRR:
      return brr_;
    case CR1:
      return cr1_;
    case CR2:
      return cr2_;
    case CR3:
      return cr3_;
    case GTPR:
      return gtpr_;
    default:
      return 0;
  }
}

void Usart::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case SR:
      sr_ &= ~(sr::kClearable & ~value);
      break;
    case DR:
      if (tc_armed_) sr_ &= ~sr::TC;
      tc_armed_ = false;
      // With TXE clear the byte waiting in the transmit data register is lost.
      tdr_ = static_cast<uint16_t>(value & 0x1FFu);
      sr_ &= ~sr::TXE;
      try_load();
      break;
    case BRR:
      brr_ = value & 0xFFFFu;
      break;
    case CR1: {
      const bool was_enabled = tx_enabled();
      cr1_ = value & kCr1Writable;
      // Setting TE sends an idle frame (all ones) before anything else.
      if (!was_enabled && tx_enabled() && !shifting_) start_frame(false, true);
      try_load();
      break;
    }
    case CR2:
      cr2_ = value & kCr2Writable;
      break;
    case CR3:
      cr3_ = value & kCr3Writable;
      break;
    case GTPR:
      gtpr_ = value & 0xFFFFu;
      break;
    default:
      break;
  }
  update_irq();
}

void Usart::receive(uint8_t byte) {
  if ((cr1_ & (cr1::UE | cr1::RE)) != (cr1::UE | cr1::RE)) return;
  if (sr_ & sr::RXNE) {
    sr_ |= sr::ORE;  // DR keeps the unread byte; the new one is lost
  } else {
    rdr_ = byte;
    sr_ |= sr::RXNE;
  }
  update_irq();
}

void Usart::try_load() {
  if (!(sr_ & sr::TXE) && !shifting_ && tx_enabled()) start_frame(false, false);
}

void Usart::start_frame(bool back_to_back, bool idle) {
  const Ns now = clock_.now();
  const uint32_t pclk = rcc_.pclk1_hz();
  const uint32_t mantissa = (brr_ & brr::MANTISSA) >> brr::MANTISSA_SHIFT;
  const uint32_t fraction = brr_ & brr::FRACTION;
  // A mantissa of 0 is not a valid divider; the model runs it as 1.
  const uint32_t bit_cycles = (cr1_ & cr1::OVER8)
                                  ? std::max<uint32_t>(mantissa, 1) * 8 + (fraction & 7u)
                                  : std::max<uint32_t>(mantissa, 1) * 16 + fraction;
  const uint8_t data_bits = (cr1_ & cr1::M) ? 9 : 8;
  const uint8_t stop_halves = kStopHalves[(cr2_ & cr2::STOP) >> cr2::STOP_SHIFT];

  uint16_t data = (idle ? 0x1FFu : tdr_) & ((1u << data_bits) - 1u);
  if ((cr1_ & cr1::PCE) && !idle) {
    const uint16_t top = static_cast<uint16_t>(1u << (data_bits - 1));
    data &= static_cast<uint16_t>(top - 1u);
    if (odd_ones(data) != ((cr1_ & cr1::PS) != 0)) data |= top;
  }

  // Continue the epoch only for a frame following the last one at the same clock.
  if (!back_to_back || pclk != frame_.pclk_hz) {
    frame_.epoch = now;
    end_cycles2_ = 0;
  }
  frame_.start_cycles2 = end_cycles2_;
  frame_.start = now;
  frame_.data = data;
  frame_.data_bits = data_bits;
  frame_.stop_halves = stop_halves;
  frame_.bit_cycles = bit_cycles;
  frame_.pclk_hz = pclk;
  end_cycles2_ += uint64_t{frame_.halves()} * bit_cycles;
  frame_.end = frame_.edge(frame_.halves());

  shifting_ = true;
  // The idle frame keeps the line high: no character for anyone.
  visible_ = !idle && gpioa_.routes(kTxPin, kTxAlternate);
  if (!idle) sr_ |= sr::TXE;  // the byte moved into the shifter
  frame_end_.schedule(frame_.end);
  if (!visible_) return;
  if (observer_.listens(Observer::kUsartTx))
    observer_.to(Observer::kUsartTx).usart_tx_start(frame_);
}

void Usart::frame_done() {
  shifting_ = false;
  if (visible_) {
    const auto byte = static_cast<uint8_t>(frame_.data);
    for (auto& fn : listeners_) fn(frame_.start, frame_.end, byte);
    if (observer_.listens(Observer::kUsartTx))
      observer_.to(Observer::kUsartTx).usart_tx_end(frame_);
  }
  if (!(sr_ & sr::TXE) && tx_enabled())
    start_frame(true, false);
  else if (sr_ & sr::TXE)
    sr_ |= sr::TC;
  update_irq();
}

void Usart::update_irq() {
  const uint32_t ie = cr1_;
  const bool level =
      ((sr_ & sr::TXE) && (ie & cr1::TXEIE)) || ((sr_ & sr::TC) && (ie & cr1::TCIE)) ||
      ((sr_ & (sr::RXNE | sr::ORE)) && (ie & cr1::RXNEIE)) ||
      ((sr_ & sr::IDLE) && (ie & cr1::IDLEIE)) || ((sr_ & sr::PE) && (ie & cr1::PEIE));
  if (level == irq_) return;
  irq_ = level;
  nvic_.set_line(stm32::irqn::kUsart2, level);
}

}  // namespace vsoc
