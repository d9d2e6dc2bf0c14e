// A sigrok session file (.sr): a zip of `version`, `metadata` (the device's
// channels, sample rate and sample size) and the samples in members
// CAPTUREFILE-1, -2, ... Every member is read through and its CRC checked;
// what the metadata claims must be what the samples hold.
#pragma once

#include <string>

#include "input/survey.h"

namespace check {

Survey survey_session(int fd, const std::string& path);

// "1 MHz", "23.809523 MHz", "500 kHz", "1000": in Hz; 0 when it is not a rate.
double parse_samplerate(const std::string& text);

}  // namespace check
