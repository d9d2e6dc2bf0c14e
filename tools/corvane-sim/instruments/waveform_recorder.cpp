#include "instruments/waveform_recorder.h"

#include <algorithm>

#include "regs/stm32l152re.h"

namespace sim {

namespace {
constexpr int kA0Channel = 0;  // PA0 is ADC_IN0
}

WaveformRecorder::WaveformRecorder(board::NucleoL152re& board, VcdWriter& writer)
    : board_(board), buffer_(writer) {
  vsoc::Stm32l152re& chip = board.chip;
  scl_ = writer.wire("i2c1_scl", true);
  sda_ = writer.wire("i2c1_sda", true);
  tx_ = writer.wire("usart2_tx", true);
  d12_ = writer.wire("d12_pwm", false);
  dac_ = writer.real("dac_vout", static_cast<int64_t>(board.dac.output_uv()));
  const auto& a0_input = chip.adc1.input(kA0Channel);
  a0_ = writer.real("a0", a0_input ? static_cast<int64_t>(a0_input(0)) : 0);

  chip.i2c1.attach(this);
  chip.tim3.attach_output(board::PwmProbe::kChannel, this);
  chip.usart2.on_tx([this](vsoc::Ns, vsoc::Ns, uint8_t) { usart_frame(); });
  // A0 as the converter samples it, from whatever the board connects to it.
  chip.adc1.set_input(kA0Channel, [this, input = chip.adc1.input(kA0Channel)](vsoc::Ns t) {
    return sample_a0(t, input ? input(t) : 0);
  });
}

void WaveformRecorder::push(vsoc::Ns t, VcdWriter::Signal s, int64_t value) {
  buffer_.push(t, s, value);
}

// Passes on what no later report can come before: an I2C byte and a
// condition take at most 10 SCL periods, and a USART frame is reported when
// its stop bit is out.
void WaveformRecorder::flush() {
  const vsoc::Ns now = board_.chip.clock.now();
  if (now <= buffer_.from()) return;  // nothing of the window can be passed on yet
  const auto& scl = board_.chip.i2c1.scl_timing();
  const vsoc::Ns lag = scl.pclk1_hz != 0 ? 10 * scl.period_ns() : 0;
  vsoc::Ns horizon = now > lag ? now - lag : 0;
  const vsoc::Usart& usart = board_.chip.usart2;
  if (usart.transmitting()) horizon = std::min(horizon, usart.tx_frame().start);
  buffer_.flush_before(horizon);
}

void WaveformRecorder::finish() {
  buffer_.flush_all();
}

// The output settling to the new level, in steps of a sixth of the settling time.
void WaveformRecorder::dac(vsoc::Ns t, uint16_t, uint64_t) {
  constexpr int kSteps = 6;
  for (int k = 0; k <= kSteps; ++k) {
    const vsoc::Ns at = t + board::Mcp4725::kSettlingNs * k / kSteps;
    push(at, dac_, static_cast<int64_t>(board_.dac.output_uv_at(at)));
  }
  flush();
}

// --- I2C ---

void WaveformRecorder::on_start(vsoc::Ns t) {
  board_.i2c_bus.on_start(t);
  const auto& scl = board_.chip.i2c1.scl_timing();
  const vsoc::Ns high = vsoc::cycles_to_ns(scl.high_cycles, scl.pclk1_hz);
  if (!scl_high_) {
    // Repeated START: SDA released, then SCL, from the request (one SCL low
    // time before SDA falls) on.
    const vsoc::Ns low = vsoc::cycles_to_ns(scl.low_cycles, scl.pclk1_hz);
    const vsoc::Ns t0 = t > low && t - low >= scl_low_since_ ? t - low : scl_low_since_;
    push(t0 + (t - t0) / 4, sda_, 1);
    push(t0 + (t - t0) / 2, scl_, 1);
  }
  push(t, sda_, 0);  // SDA falls while SCL is high
  push(t + high, scl_, 0);
  scl_high_ = false;
  scl_low_since_ = t + high;
  flush();
}

bool WaveformRecorder::on_address(vsoc::Ns t, uint8_t addr7, bool read) {
  const bool ack = board_.i2c_bus.on_address(t, addr7, read);
  i2c_byte(static_cast<uint8_t>(addr7 << 1 | (read ? 1 : 0)), ack);
  return ack;
}

bool WaveformRecorder::on_write(vsoc::Ns t, uint8_t byte) {
  const bool ack = board_.i2c_bus.on_write(t, byte);
  i2c_byte(byte, ack);
  return ack;
}

uint8_t WaveformRecorder::on_read(vsoc::Ns t) {
  const uint8_t byte = board_.i2c_bus.on_read(t);
  // The controller's ACK bit as the model takes it (ACK in CR1, POS clear).
  const bool ack = board_.chip.i2c1.read(stm32::i2c::CR1) & stm32::i2c::cr1::ACK;
  i2c_byte(byte, ack);
  return byte;
}

void WaveformRecorder::on_stop(vsoc::Ns t) {
  board_.i2c_bus.on_stop(t);
  if (!scl_high_) {
    // SDA pulled low while SCL is low, SCL released, then SDA rises: over
    // the SCL period before `t`, or squeezed after the last SCL fall when
    // the controller let go in the middle of a byte.
    const auto& scl = board_.chip.i2c1.scl_timing();
    const vsoc::Ns period = scl.period_ns();
    const vsoc::Ns low = vsoc::cycles_to_ns(scl.low_cycles, scl.pclk1_hz);
    if (t > period && t - period >= scl_low_since_) {
      push(t - period + low / 2, sda_, 0);
      push(t - period + low, scl_, 1);
    } else {
      const vsoc::Ns t0 = std::min(scl_low_since_, t);
      push(t0 + (t - t0) / 4, sda_, 0);
      push(t0 + (t - t0) / 2, scl_, 1);
    }
  }
  push(t, sda_, 1);
  scl_high_ = true;
  flush();
}

// The byte that has just gone over the bus: 8 bits MSB first and the ACK
// bit, each SDA change in the middle of SCL low; SDA is let go a quarter of
// a low time after the ninth clock.
void WaveformRecorder::i2c_byte(uint8_t byte, bool ack) {
  const vsoc::I2c& i2c = board_.chip.i2c1;
  const auto& scl = i2c.scl_timing();
  const uint64_t hz = scl.pclk1_hz;
  const uint64_t period = uint64_t{scl.low_cycles} + scl.high_cycles;
  const vsoc::Ns start = i2c.byte_start();
  const vsoc::Ns end = start + vsoc::cycles_to_ns(9 * period + scl.low_cycles / 4, hz);
  scl_high_ = false;
  scl_low_since_ = start + vsoc::cycles_to_ns(9 * period, hz);
  if (start > buffer_.to()) return;  // after the trace's window
  if (end < buffer_.from()) {
    // Before the window only the levels the byte leaves count.
    push(scl_low_since_, scl_, 0);
    push(end, sda_, 1);
    return;
  }
  for (uint64_t k = 0; k < 9; ++k) {
    const bool bit = k < 8 ? (byte >> (7 - k)) & 1 : !ack;
    push(start + vsoc::cycles_to_ns(k * period + scl.low_cycles / 2, hz), sda_, bit);
    push(start + vsoc::cycles_to_ns(k * period + scl.low_cycles, hz), scl_, 1);
    push(start + vsoc::cycles_to_ns((k + 1) * period, hz), scl_, 0);
  }
  push(end, sda_, 1);
  flush();
}

// --- USART2 TX ---

// The frame whose stop bit has just gone out: start bit low, the data bits
// LSB first, stop bits high; only the level changes are pushed.
void WaveformRecorder::usart_frame() {
  const vsoc::Usart::TxFrame& f = board_.chip.usart2.tx_frame();
  auto at = [&f](unsigned halves) {
    return f.epoch + vsoc::cycles_to_ns(f.start_cycles2 + uint64_t{halves} * f.bit_cycles,
                                        uint64_t{2} * f.pclk_hz);
  };
  const vsoc::Ns start = at(0);
  if (start > buffer_.to()) return;
  if (at(2 + 2u * f.data_bits) < buffer_.from()) {
    push(at(2 + 2u * f.data_bits), tx_, 1);  // the line idles high after it
    return;
  }
  bool level = false;
  push(start, tx_, 0);
  for (unsigned k = 0; k < f.data_bits; ++k) {
    const bool bit = (f.data >> k) & 1;
    if (bit != level) push(at(2 + 2 * k), tx_, bit);
    level = bit;
  }
  if (!level) push(at(2 + 2u * f.data_bits), tx_, 1);
  flush();
}

// --- PA6 ---

bool WaveformRecorder::d12_routed() const {
  return board_.chip.gpioa.routes(board::PwmProbe::kPin, stm32::gpio::kAfTim3);
}

void WaveformRecorder::on_level(vsoc::Ns t, bool high) {
  board_.d12_probe.on_level(t, high);
  if (!d12_routed()) return;
  push(t, d12_, high);
  flush();
}

void WaveformRecorder::on_period(vsoc::Ns start, vsoc::Ns period_ns, vsoc::Ns high_ns) {
  board_.d12_probe.on_period(start, period_ns, high_ns);
  if (!d12_routed()) return;
  push(start, d12_, board_.chip.tim3.output_high(board::PwmProbe::kChannel));
  flush();
}

// --- A0 ---

uint64_t WaveformRecorder::sample_a0(vsoc::Ns t, uint64_t microvolts) {
  push(t, a0_, static_cast<int64_t>(microvolts));
  flush();
  return microvolts;
}

}  // namespace sim
