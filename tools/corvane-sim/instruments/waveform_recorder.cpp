#include "instruments/waveform_recorder.h"

#include <algorithm>

namespace sim {

namespace {
constexpr unsigned kA0Channel = 0;  // PA0 is ADC_IN0
}

WaveformRecorder::WaveformRecorder(const board::NucleoL152re& board, VcdWriter& writer)
    : Observer(kEveryTopic), board_(board), buffer_(writer) {
  scl_ = writer.wire("i2c1_scl", true);
  sda_ = writer.wire("i2c1_sda", true);
  tx_ = writer.wire("usart2_tx", true);
  d12_ = writer.wire("d12_pwm", false);
  dac_ = writer.real("dac_vout", static_cast<int64_t>(board.dac.output_uv()));
  a0_ = writer.real("a0", static_cast<int64_t>(board.a0(0)));
}

void WaveformRecorder::work_out_edges(const vsoc::SclTiming& scl) {
  edges_.scl = scl;
  edges_.known = true;
  edges_.low = scl.low_ns();
  edges_.high = scl.high_ns();
  edges_.period = scl.period_ns();
  edges_.release = scl.sda_release();
  for (unsigned k = 0; k < 9; ++k) {
    edges_.sda_change[k] = scl.sda_change(k);
    edges_.scl_rise[k] = scl.scl_rise(k);
    edges_.scl_fall[k] = scl.scl_fall(k);
  }
}

void WaveformRecorder::push(vsoc::Ns t, VcdWriter::Signal s, int64_t value) {
  buffer_.push(t, s, value);
}

// Passes on what no later change can come before: the bus's next condition
// or byte starts after the latest one was told, and a USART frame is told
// when its stop bit is out.
void WaveformRecorder::flush() {
  buffer_.flush_before(std::min(bus_told_, tx_from_));
}

void WaveformRecorder::finish() {
  buffer_.flush_all();
}

// The output settling to the new level, in steps of a sixth of the settling
// time; of a change settled before the trace's window only its level counts.
void WaveformRecorder::dac(vsoc::Ns t, uint16_t, uint64_t) {
  constexpr int kSteps = 6;
  if (t > buffer_.to()) return;  // after the window
  const int first = t + board::Mcp4725::kSettlingNs < buffer_.from() ? kSteps : 0;
  for (int k = first; k <= kSteps; ++k) {
    const vsoc::Ns at = t + board::Mcp4725::kSettlingNs * k / kSteps;
    push(at, dac_, static_cast<int64_t>(board_.dac.output_uv_at(at)));
  }
  flush();
}

// --- I2C ---

void WaveformRecorder::i2c_condition(vsoc::Ns t, vsoc::I2cCondition c, const vsoc::SclTiming& scl) {
  const Edges& e = edges(scl);
  if (c == vsoc::I2cCondition::kStop) {
    // SDA pulled low while SCL is low, SCL released, then SDA rises: over
    // the SCL period before `t`, or squeezed after the last SCL fall when
    // the controller let go in the middle of a byte.
    const vsoc::Ns period = e.period;
    const vsoc::Ns low = e.low;
    if (t > period && t - period >= scl_low_since_) {
      push(t - period + low / 2, sda_, 0);
      push(t - period + low, scl_, 1);
    } else {
      const vsoc::Ns t0 = std::min(scl_low_since_, t);
      push(t0 + (t - t0) / 4, sda_, 0);
      push(t0 + (t - t0) / 2, scl_, 1);
    }
    push(t, sda_, 1);
    bus_told_ = t;
    flush();
    return;
  }
  const vsoc::Ns high = e.high;
  if (c == vsoc::I2cCondition::kRepeatedStart) {
    // SDA released, then SCL, from the request (one SCL low time before SDA
    // falls) on.
    const vsoc::Ns low = e.low;
    const vsoc::Ns t0 = t > low && t - low >= scl_low_since_ ? t - low : scl_low_since_;
    push(t0 + (t - t0) / 4, sda_, 1);
    push(t0 + (t - t0) / 2, scl_, 1);
  }
  push(t, sda_, 0);  // SDA falls while SCL is high
  push(t + high, scl_, 0);
  scl_low_since_ = t + high;
  bus_told_ = scl_low_since_;
  flush();
}

// The byte that has just gone over the bus: 8 bits MSB first and the ACK
// bit, each SDA change in the middle of SCL low; SDA is let go a quarter of
// a low time after the ninth clock.
void WaveformRecorder::i2c_byte(const vsoc::I2cByte& b) {
  const Edges& e = edges(b.scl);
  const vsoc::Ns end = b.start + e.release;
  scl_low_since_ = b.start + e.scl_fall[8];
  bus_told_ = scl_low_since_;
  if (b.start > buffer_.to()) return;  // after the trace's window
  if (end < buffer_.from()) {
    // Before the window only the levels the byte leaves count.
    push(scl_low_since_, scl_, 0);
    push(end, sda_, 1);
    return;
  }
  for (unsigned k = 0; k < 9; ++k) {
    const bool bit = k < 8 ? (b.value >> (7 - k)) & 1 : !b.ack;
    push(b.start + e.sda_change[k], sda_, bit);
    push(b.start + e.scl_rise[k], scl_, 1);
    push(b.start + e.scl_fall[k], scl_, 0);
  }
  push(end, sda_, 1);
  flush();
}

// --- USART2 TX ---

void WaveformRecorder::usart_tx_start(const vsoc::UsartFrame& f) {
  tx_from_ = f.start;
}

// The frame whose stop bit has just gone out: start bit low, the data bits
// LSB first, stop bits high; only the level changes are pushed.
void WaveformRecorder::usart_tx_end(const vsoc::UsartFrame& f) {
  tx_from_ = vsoc::kNever;
  const vsoc::Ns start = f.edge(0);
  const vsoc::Ns stop = f.edge(2 + 2u * f.data_bits);
  if (start > buffer_.to()) return;
  if (stop < buffer_.from()) {
    push(stop, tx_, 1);  // the line idles high after it
    return;
  }
  bool level = false;
  push(start, tx_, 0);
  for (unsigned k = 0; k < f.data_bits; ++k) {
    const bool bit = (f.data >> k) & 1;
    if (bit != level) push(f.edge(2 + 2 * k), tx_, bit);
    level = bit;
  }
  if (!level) push(stop, tx_, 1);
  flush();
}

// --- PA6 and A0 ---

void WaveformRecorder::pin_level(vsoc::Ns t, vsoc::Pin pin, bool high) {
  if (pin != board::PwmProbe::kD12) return;
  push(t, d12_, high);
  flush();
}

void WaveformRecorder::adc_sample(vsoc::Ns t, unsigned channel, uint64_t microvolts) {
  if (channel != kA0Channel) return;
  push(t, a0_, static_cast<int64_t>(microvolts));
  flush();
}

}  // namespace sim
