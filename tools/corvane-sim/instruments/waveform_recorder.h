// The board's pins as a logic analyzer and a scope would see them, written to
// a VcdWriter:
//   i2c1_scl, i2c1_sda  PB8/PB9, open drain with pull-ups (idle high): each
//                       byte's bits where the controller's SCL timing puts
//                       them, START/STOP while SCL is high, the ACK bit as
//                       it was on the wire
//   usart2_tx           PA2, the frames as sent (idle high)
//   d12_pwm             PA6 while it is routed to TIM3_CH1
//   dac_vout            the MCP4725's output in volts (real)
//   a0                  the volts on A0 (real): at power-on and wherever the
//                       ADC samples it
// Everything comes from what the board's observer is told; of the board
// itself the recorder only reads the levels at power-on and the DAC's
// settling curve, so it changes nothing of the run.
//
// Bit edges are known only when their byte or frame is over, so changes go
// through a reorder buffer that passes on everything older than the earliest
// change still to come: the bus's latest condition or byte, or the start of
// the USART frame on the line.
#pragma once

#include <array>
#include <cstdint>

#include "board/nucleo_l152re.h"
#include "instruments/vcd_writer.h"
#include "vsoc/observer.h"

namespace sim {

class WaveformRecorder : public vsoc::Observer {
 public:
  // Declares the signals on `writer`, with `board`'s levels at power-on;
  // add the recorder to the board's observers. Both must outlive the
  // recorder's use.
  WaveformRecorder(const board::NucleoL152re& board, VcdWriter& writer);
  WaveformRecorder(const WaveformRecorder&) = delete;
  WaveformRecorder& operator=(const WaveformRecorder&) = delete;

  // End of the run: everything pending goes to the writer.
  void finish();

  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void i2c_condition(vsoc::Ns t, vsoc::I2cCondition c, const vsoc::SclTiming& scl) override;
  void i2c_byte(const vsoc::I2cByte& b) override;
  void usart_tx_start(const vsoc::UsartFrame& f) override;
  void usart_tx_end(const vsoc::UsartFrame& f) override;
  void pin_level(vsoc::Ns t, vsoc::Pin pin, bool high) override;
  void adc_sample(vsoc::Ns t, unsigned channel, uint64_t microvolts) override;

 private:
  // A byte's edges from its start and the SCL phases, as SclTiming places
  // them, worked out once for each timing told.
  struct Edges {
    vsoc::SclTiming scl;
    bool known = false;
    vsoc::Ns low = 0, high = 0, period = 0, release = 0;
    std::array<vsoc::Ns, 9> sda_change{}, scl_rise{}, scl_fall{};
  };
  const Edges& edges(const vsoc::SclTiming& scl) {
    if (!edges_.known || !(edges_.scl == scl)) work_out_edges(scl);
    return edges_;
  }
  void work_out_edges(const vsoc::SclTiming& scl);
  void push(vsoc::Ns t, VcdWriter::Signal s, int64_t value);
  void flush();

  const board::NucleoL152re& board_;
  VcdReorderBuffer buffer_;
  VcdWriter::Signal scl_, sda_, tx_, d12_, dac_, a0_;
  Edges edges_;
  vsoc::Ns scl_low_since_ = 0;       // the latest SCL fall pushed
  vsoc::Ns bus_told_ = 0;            // when the bus's latest condition or byte was told
  vsoc::Ns tx_from_ = vsoc::kNever;  // the start of the USART frame on the line
};

}  // namespace sim
