// The sample rates a logic analyzer records the board at, as sigrok-cli
// converts a trace to them (-I vcd:downsample=N from 1 GHz), and where the
// check.rate_captures fixture puts each firmware's capture.
#pragma once

#include <string>

namespace corvane::test {

struct SampleRate {
  const char* name;  // "24MHz"
  int downsample;
};

// The common cheap analyzers record at 12 or 24 MHz.
inline constexpr SampleRate kSampleRates[] = {{"24MHz", 42},  {"16MHz", 62},   {"12MHz", 83},
                                              {"8MHz", 125},  {"4MHz", 250},   {"2MHz", 500},
                                              {"1MHz", 1000}, {"500kHz", 2000}};

inline std::string rate_capture(const std::string& dir, const std::string& firmware,
                                const SampleRate& r) {
  return dir + "/" + firmware + "-" + r.name + ".sr";
}

}  // namespace corvane::test
