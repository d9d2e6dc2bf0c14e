// ADC1: 12-bit successive-approximation converter, regular channels started
// by software. One 1 KiB block at ADC1's base that also holds the common
// registers (CSR, CCR) at offset 0x300.
//
// The analog part runs on HSI 16 MHz divided by ADCPRE; with HSI off nothing
// powers up or converts. ADON powers the converter, ADONS follows after
// kPowerUp. SWSTART (accepted only with ADONS set and RCNR clear) starts a
// conversion: the input is sampled at the end of the sample time, and after
// a further 12/11/9/7 ADC clock cycles (12/10/8/6 bits) EOC rises and DR
// takes the result; the observer (kAnalog) is told each level sampled.
// Reading DR clears EOC. Scan, continuous mode and the overrun flag are
// kept; injected channels, the analog watchdog, DMA, triggers, delay
// insertion and power-down modes are not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "regs/stm32l152re.h"
#include "vsoc/clock.h"
#include "vsoc/event_queue.h"
#include "vsoc/nvic.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class Observer;
class Rcc;

class Adc : public Peripheral {
 public:
  // Converter stabilisation from ADON (or from the first access that finds
  // HSI running, if HSI was off) to ADONS.
  static constexpr Ns kPowerUp = 3 * kUs;
  // ADC clock cycles a write to SQRx/SMPRx keeps RCNR set.
  static constexpr uint32_t kRcnrCycles = 2;
  static constexpr uint64_t kVrefMicrovolts = 3'300'000;

  // `observer` (may be null) is told the levels sampled.
  Adc(Clock& clock, Nvic& nvic, const Rcc& rcc, Observer* observer = nullptr);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // Voltage on `channel` (0..31) in microvolts as a function of time;
  // sampled at the end of each sampling phase. Unset channels read 0 V.
  void set_input(int channel, std::function<uint64_t(Ns)> microvolts);
  const std::function<uint64_t(Ns)>& input(int channel) const {
    return inputs_.at(static_cast<size_t>(channel));
  }
  // Fault: conversions start but never end (EOC never rises). Clearing it
  // restarts a conversion left hanging.
  void set_stuck(bool stuck);

  // Ideal 12-bit code for a voltage: min(4095, floor(uV x 4096 / VREF+)).
  static constexpr uint32_t code_for(uint64_t microvolts) {
    if (microvolts >= kVrefMicrovolts) return 4095;
    return static_cast<uint32_t>(microvolts * 4096 / kVrefMicrovolts);
  }

  // Frequency of the ADC clock (HSI / ADCPRE), whether or not HSI runs.
  uint32_t adc_clock_hz() const;

 private:
  void check_clock();
  void lose_clock();
  void start_conversion();
  void sampled();
  void converted();
  void update_irq();
  uint32_t sample_cycles(unsigned channel) const;
  unsigned sequence_channel(unsigned index) const;
  unsigned sequence_length() const;

  Clock& clock_;
  Nvic& nvic_;
  const Rcc& rcc_;
  Observer& observer_;
  uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, ccr_ = 0, dr_ = 0;
  std::array<uint32_t, 4> smpr_{};  // SMPR0..SMPR3
  std::array<uint32_t, 5> sqr_{};   // SQR1..SQR5
  uint32_t jofr_[4] = {}, htr_ = 0x0FFF, ltr_ = 0, jsqr_ = 0;
  bool converting_ = false;
  bool stuck_ = false;
  bool irq_ = false;
  unsigned seq_index_ = 0;
  uint32_t sample_ = 0;  // code taken at the end of the sampling phase
  std::array<std::function<uint64_t(Ns)>, stm32::adc::kChannels> inputs_;
  Event power_up_, rcnr_done_, sample_end_, conversion_end_;
};

}  // namespace vsoc
