// The board's pins as a logic analyzer and a scope would see them, written to
// a VcdWriter:
//   i2c1_scl, i2c1_sda  PB8/PB9, open drain with pull-ups (idle high), rebuilt
//                       bit by bit from the I2C model's SCL timing: SDA changes
//                       in the middle of SCL low, START/STOP while SCL is high;
//                       the ACK bit is the device's answer (the controller's
//                       ACK bit when reading)
//   usart2_tx           PA2, the frames as sent (idle high)
//   d12_pwm             PA6 while it is routed to TIM3_CH1
//   dac_vout            the MCP4725's output in volts (real)
//   a0                  the volts on A0 (real): at power-on and wherever the
//                       ADC samples it
// It sits between the models and the board's devices (I2C target, TIM3
// channel 1 output, USART2 TX listener, ADC channel 0 input) and passes
// everything on unchanged.
//
// Bit edges are known only when their byte or frame is over, so changes go
// through a reorder buffer that passes on everything older than the earliest
// change still to come: one I2C byte and condition back, or the start of the
// USART frame on the line.
#pragma once

#include <cstdint>

#include "board/nucleo_l152re.h"
#include "board/observer.h"
#include "instruments/vcd_writer.h"
#include "vsoc/models/i2c_target.h"
#include "vsoc/models/timer.h"

namespace sim {

class WaveformRecorder : public board::Observer, public vsoc::I2cTarget, public vsoc::TimerOutput {
 public:
  // Declares the signals on `writer` and hooks into `board`; add it to the
  // board's observers too, for the DAC. Both must outlive the recorder's use.
  WaveformRecorder(board::NucleoL152re& board, VcdWriter& writer);
  WaveformRecorder(const WaveformRecorder&) = delete;
  WaveformRecorder& operator=(const WaveformRecorder&) = delete;

  // End of the run: everything pending goes to the writer.
  void finish();

  // board::Observer
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;

  // vsoc::I2cTarget, passed on to the board's bus
  void on_start(vsoc::Ns t) override;
  bool on_address(vsoc::Ns t, uint8_t addr7, bool read) override;
  bool on_write(vsoc::Ns t, uint8_t byte) override;
  uint8_t on_read(vsoc::Ns t) override;
  void on_stop(vsoc::Ns t) override;

  // vsoc::TimerOutput, passed on to the board's probe on D12
  void on_level(vsoc::Ns t, bool high) override;
  void on_period(vsoc::Ns start, vsoc::Ns period_ns, vsoc::Ns high_ns) override;

 private:
  void push(vsoc::Ns t, VcdWriter::Signal s, int64_t value);
  void flush();
  void i2c_byte(uint8_t byte, bool sda_ack_low);
  void usart_frame();
  uint64_t sample_a0(vsoc::Ns t, uint64_t microvolts);
  bool d12_routed() const;

  board::NucleoL152re& board_;
  VcdReorderBuffer buffer_;
  VcdWriter::Signal scl_, sda_, tx_, d12_, dac_, a0_;
  bool scl_high_ = true;        // as last pushed
  vsoc::Ns scl_low_since_ = 0;  // the latest SCL fall pushed
};

}  // namespace sim
