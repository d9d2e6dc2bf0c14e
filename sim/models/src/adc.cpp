#include "vsoc/models/adc.h"

#include <algorithm>

#include "vsoc/models/rcc.h"
#include "vsoc/observer.h"

namespace vsoc {

using namespace stm32::adc;

namespace {
constexpr uint32_t kAdcPreDiv[4] = {1, 2, 4, 4};  // code 3 is reserved
constexpr uint32_t kCr1Writable = 0x07C3'FFFFu;
constexpr uint32_t kCr2Writable = 0x7F7F'0F77u & ~(cr2::SWSTART | cr2::JSWSTART);
constexpr uint32_t kMaxSequence = 28;
constexpr uint32_t kCsr = kCommonOffset + CSR;
constexpr uint32_t kCcr = kCommonOffset + CCR;
}  // namespace

Adc::Adc(Clock& clock, Nvic& nvic, const Rcc& rcc, Observer* observer)
    : clock_(clock),
      nvic_(nvic),
      rcc_(rcc),
      observer_(observer != nullptr ? *observer : Observer::nobody()),
      power_up_(
          clock.events(),
          [this] {
            if (!rcc_.hsi_ready()) return lose_clock();
            sr_ |= sr::ADONS;
          },
          Event::irq_bit(stm32::irqn::kAdc1)),
      rcnr_done_(
          clock.events(),
          [this] {
            if (!rcc_.hsi_ready()) return lose_clock();
            sr_ &= ~sr::RCNR;
          },
          Event::irq_bit(stm32::irqn::kAdc1)),
      sample_end_(clock.events(), Event::member<&Adc::sampled>(this),
                  Event::irq_bit(stm32::irqn::kAdc1)),
      conversion_end_(clock.events(), Event::member<&Adc::converted>(this),
                      Event::irq_bit(stm32::irqn::kAdc1)) {}

uint32_t Adc::adc_clock_hz() const {
  return Rcc::kHsiHz / kAdcPreDiv[(ccr_ & ccr::ADCPRE) >> ccr::ADCPRE_SHIFT];
}

void Adc::set_input(int channel, std::function<uint64_t(Ns)> microvolts) {
  inputs_.at(static_cast<size_t>(channel)) = std::move(microvolts);
}

void Adc::set_stuck(bool stuck) {
  const bool was = stuck_;
  stuck_ = stuck;
  if (stuck) {
    sample_end_.cancel();
    conversion_end_.cancel();
  } else if (was && converting_) {
    start_conversion();  // the hung conversion starts over now
  }
}

// The converter's clock is HSI. Without it the analog part is unpowered; once
// HSI runs again, a converter left on (ADON) starts its power-up anew.
void Adc::check_clock() {
  if (!rcc_.hsi_ready()) {
    if ((sr_ & sr::ADONS) || power_up_.pending() || rcnr_done_.pending() || converting_)
      lose_clock();
    return;
  }
  if ((cr2_ & cr2::ADON) && !(sr_ & sr::ADONS) && !power_up_.pending())
    power_up_.schedule(clock_.now() + kPowerUp);
  if ((sr_ & sr::RCNR) && !rcnr_done_.pending())
    rcnr_done_.schedule(clock_.now() + cycles_to_ns(kRcnrCycles, adc_clock_hz()));
}

void Adc::lose_clock() {
  sr_ &= ~sr::ADONS;
  power_up_.cancel();
  rcnr_done_.cancel();
  sample_end_.cancel();
  conversion_end_.cancel();
  converting_ = false;
  seq_index_ = 0;
}

uint32_t Adc::read(uint32_t offset) {
  check_clock();
  switch (offset) {
    case SR:
      return sr_;
    case CR1:
      return cr1_;
    case CR2:
      return cr2_;
    case SMPR0:
      return smpr_[0];
    case SMPR1:
    case SMPR2:
    case SMPR3:
      return smpr_[1 + (offset - SMPR1) / 4];
    case HTR:
      return htr_;
    case LTR:
      return ltr_;
    case SQR1:
    case SQR2:
    case SQR3:
    case SQR4:
    case SQR5:
      return sqr_[(offset - SQR1) / 4];
    case JSQR:
      return jsqr_;
    case DR: {
      const uint32_t v = dr_;
      sr_ &= ~sr::EOC;
      update_irq();
      return v;
    }
    case kCsr:
      return sr_ & 0x7Fu;  // ADC1's flags: AWD1 .. ADONS1
    case kCcr:
      return ccr_;
    default:
      if (offset >= JOFR1 && offset < JOFR1 + 16) return jofr_[(offset - JOFR1) / 4];
      return 0;  // JDRx: injected channels are not modelled
  }
}

void Adc::write(uint32_t offset, uint32_t value) {
  check_clock();
  switch (offset) {
    case SR:
      sr_ &= ~(sr::kClearable & ~value);
      update_irq();
      break;
    case CR1:
      cr1_ = value & kCr1Writable;
      update_irq();
      break;
    case CR2: {
      const uint32_t old = cr2_;
      cr2_ = value & kCr2Writable;
      if ((old & cr2::ADON) && !(cr2_ & cr2::ADON)) {
        lose_clock();  // converter off: power and any conversion are gone
      }
      check_clock();
      if ((value & cr2::SWSTART) && (sr_ & sr::ADONS) && !(sr_ & sr::RCNR) && !converting_) {
        seq_index_ = 0;
        start_conversion();
      }
      break;
    }
    case SMPR0:
      smpr_[0] = value & 0x3Fu;
      break;
    case SMPR1:
    case SMPR2:
    case SMPR3:
      smpr_[1 + (offset - SMPR1) / 4] = value & 0x3FFF'FFFFu;
      break;
    case HTR:
      htr_ = value & 0xFFFu;
      break;
    case LTR:
      ltr_ = value & 0xFFFu;
      break;
    case SQR1:
    case SQR2:
    case SQR3:
    case SQR4:
    case SQR5:
      sqr_[(offset - SQR1) / 4] = value & (offset == SQR1 ? 0x01FF'FFFFu : 0x3FFF'FFFFu);
      // The new sequence takes a few ADC clock cycles to reach the converter.
      sr_ |= sr::RCNR;
      rcnr_done_.cancel();
      check_clock();
      break;
    case JSQR:
      jsqr_ = value & 0x003F'FFFFu;
      break;
    case kCcr:
      ccr_ = value & (ccr::ADCPRE | ccr::TSVREFE);
      break;
    default:
      if (offset >= JOFR1 && offset < JOFR1 + 16) jofr_[(offset - JOFR1) / 4] = value & 0xFFFu;
      break;
  }
}

uint32_t Adc::sample_cycles(unsigned channel) const {
  const uint32_t reg = channel < 30 ? smpr_[3 - channel / 10] : smpr_[0];
  const unsigned shift = 3 * (channel < 30 ? channel % 10 : channel - 30);
  return smpr3::kCycles[(reg >> shift) & 7u];
}

unsigned Adc::sequence_length() const {
  if (!(cr1_ & cr1::SCAN)) return 1;
  return std::min<unsigned>(((sqr_[0] & sqr1::L) >> sqr1::L_SHIFT) + 1, kMaxSequence);
}

unsigned Adc::sequence_channel(unsigned index) const {
  // SQ1..SQ6 in SQR5, SQ7..SQ12 in SQR4, ... SQ25..SQ28 in SQR1.
  return (sqr_[4 - index / 6] >> (5 * (index % 6))) & 0x1Fu;
}

void Adc::start_conversion() {
  const unsigned channel = sequence_channel(seq_index_);
  const uint32_t hz = adc_clock_hz();
  const uint32_t smp = sample_cycles(channel);
  const uint32_t conv = kConversionCycles[(cr1_ & cr1::RES) >> cr1::RES_SHIFT];
  sr_ |= sr::STRT;
  converting_ = true;
  if (stuck_) return;
  const Ns start = clock_.now();
  sample_end_.schedule(start + cycles_to_ns(smp, hz));
  conversion_end_.schedule(start + cycles_to_ns(smp + conv, hz));
}

void Adc::sampled() {
  if (!rcc_.hsi_ready()) return lose_clock();
  const unsigned channel = sequence_channel(seq_index_);
  const auto& input = inputs_[channel];
  const uint64_t microvolts = input ? input(clock_.now()) : 0;
  if (observer_.listens(Observer::kAnalog))
    observer_.to(Observer::kAnalog).adc_sample(clock_.now(), channel, microvolts);
  sample_ = code_for(microvolts);
}

void Adc::converted() {
  if (!rcc_.hsi_ready()) return lose_clock();
  const uint32_t res = (cr1_ & cr1::RES) >> cr1::RES_SHIFT;
  const unsigned bits = 12 - 2 * res;
  uint32_t value = sample_ >> (12 - bits);
  // Left alignment: 6-bit results are aligned on the low byte.
  if (cr2_ & cr2::ALIGN) value <<= bits == 6 ? 2 : 16 - bits;
  if ((sr_ & sr::EOC) && (cr2_ & (cr2::EOCS | cr2::DMA))) sr_ |= sr::OVR;
  dr_ = value;

  const bool last = seq_index_ + 1 >= sequence_length();
  if (last || (cr2_ & cr2::EOCS)) sr_ |= sr::EOC;
  update_irq();
  if (!last) {
    ++seq_index_;
    start_conversion();
  } else if (cr2_ & cr2::CONT) {
    seq_index_ = 0;
    start_conversion();
  } else {
    converting_ = false;
    seq_index_ = 0;
  }
}

void Adc::update_irq() {
  const bool level =
      ((sr_ & sr::EOC) && (cr1_ & cr1::EOCIE)) || ((sr_ & sr::OVR) && (cr1_ & cr1::OVRIE));
  if (level == irq_) return;
  irq_ = level;
  nvic_.set_line(stm32::irqn::kAdc1, level);
}

}  // namespace vsoc
