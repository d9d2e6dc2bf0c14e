// The capture read through sigrok-cli: its input modules (sigrok session
// files, VCD) and its protocol decoders (i2c, uart, timing, pwm), run as
// child processes whose annotations are read as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"
#include "input/survey.h"
#include "input_error.h"

namespace check {

// What sigrok-cli --show tells of a capture.
struct Probe {
  std::string format;  // "vcd" or "sr"
  double file_samplerate_hz = 0;
  int downsample = 1;  // VCD: sampled at 1 MHz where its timescale is finer
  std::vector<std::string> channels;
  int64_t first_ns = 0;  // VCD: the first timestamp
  double samplerate_hz() const { return file_samplerate_hz / downsample; }
};

// The VCD's samples are taken at this rate (or the file's, if coarser).
inline constexpr double kVcdSamplerateHz = 1e6;

// The channels sigrok-cli sees in the capture `survey` read.
Probe probe(const std::string& path, const Survey& survey);

struct Channels {
  std::string scl, sda, tx, d12;  // empty: not decoded
};

// Runs the decoders for the channels given and fills `capture` from them.
void decode(const std::string& path, const Probe& probe, const Channels& channels,
            Capture& capture);

}  // namespace check
