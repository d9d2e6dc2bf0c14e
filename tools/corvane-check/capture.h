// What sigrok's decoders saw on the board's wires, in ns from the capture's
// first sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// One I2C transaction from START to STOP, as sigrok's i2c decoder reported it.
struct I2cFrame {
  int64_t start_ns = 0, stop_ns = 0;
  int address = -1;  // 7-bit; -1 when no address byte was seen
  bool read = false;
  std::vector<uint8_t> bytes;          // after the address
  std::vector<int64_t> byte_spans_ns;  // each data byte's 8 bit clocks, first rise to last
  bool nack = false;                   // the address or a byte was not acknowledged
  bool repeated_start = false;
  int64_t last_ack_ns = -1;  // the last ACK (or NACK) clock's rise: its last byte's; -1 if none
};

// One character on the UART line.
struct UartChar {
  int64_t start_ns = 0;  // the start bit's falling edge
  int64_t end_ns = 0;    // the stop bit's end
  int byte = -1;
  bool frame_error = false;
};

// Time between two edges of a line.
struct Pulse {
  int64_t start_ns = 0, end_ns = 0;
};

// One PWM period, from a rising edge to the next.
struct PwmPeriod {
  int64_t start_ns = 0, period_ns = 0, high_ns = 0;
};

struct Capture {
  std::string path;
  std::string format;  // "vcd" or "sr"
  double samplerate_hz = 0;
  // Where the capture really starts: a windowed VCD's first timestamp (sigrok
  // fills the time before it with zeros), else 0.
  int64_t start_ns = 0;
  int64_t end_ns = 0;  // the last sample any decoder reported
  // The channel names used, empty when the channel is not in the capture.
  std::string scl, sda, tx, d12;

  std::vector<I2cFrame> frames;
  std::vector<UartChar> chars;
  std::vector<int64_t> breaks_ns;
  std::vector<Pulse> tx_pulses;
  std::vector<PwmPeriod> periods;

  int64_t resolution_ns() const { return samplerate_hz > 0 ? int64_t(1e9 / samplerate_hz) : 0; }
};

}  // namespace check
