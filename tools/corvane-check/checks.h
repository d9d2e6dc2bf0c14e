// The promises the firmware makes on its wires, checked on a capture: each
// check gives its figure and passes, fails, or is skipped when its channels
// are missing or sampled too slowly.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture.h"
#include "sine_table.h"

namespace check {

using common::kTable;

inline constexpr int kDacAddress = 0x60;
inline constexpr double kSclHz = 100e3;
// SCL periods a DAC frame takes on the bus: START, the address and two data
// bytes with their ACKs, STOP.
inline constexpr int kFrameSclPeriods = 29;
inline constexpr double kBaud = 9600;
inline constexpr int64_t kCharNs = 1'041'667;  // 10 bits at 9600 baud
inline constexpr int64_t kPwmPeriodNs = 20'000'000;
inline constexpr int64_t kTickNs = 100'000'000;
inline constexpr int64_t kReportNs = 1'100'000'000;
// Longer gaps between DAC frames are holds, not streaming.
inline constexpr int64_t kStreamGapNs = 2'000'000;
// A DAC frame when the bus is not in the capture to measure it.
inline constexpr int64_t kNominalFrameNs = 306'000;
// The longest the bus is quiet: a report's hold (up to 30 ms) and a frame.
inline constexpr int64_t kLongestQuietNs = 50'000'000;
// main starts within this of power-on (117.5 ms without HSE, on the image).
inline constexpr int64_t kStartUpMaxNs = 125'000'000;

// The slowest sampling each protocol's decoding needs.
inline constexpr double kI2cMinRateHz = 4 * kSclHz;
inline constexpr double kUartMinRateHz = 8 * kBaud;
// D12's high times are told apart to a quarter of the smallest step between
// the table's (about 190 us).
inline constexpr double kPwmMinRateHz = 20e3;

// D12's high time for a table code: 20000 us x code / 4096, truncated.
inline constexpr int64_t high_time_ns(int code) {
  return int64_t(625) * code / 128 * 1000;
}

struct Settings {
  // How far the board's clock and the analyzer's may be apart.
  double clock_ppm = 100;
};

enum class Result { kPass, kFail, kSkip };

struct CheckResult {
  std::string name;
  Result result = Result::kSkip;
  std::string figure;  // what was measured, or why the check was skipped
  std::string detail;  // the first fault, for a failure
  nlohmann::json values = nlohmann::json::object();
};

std::vector<CheckResult> run_checks(const Capture& capture, const Settings& settings);

// Whether the report line is one the firmware prints: "The analog input is
// :%dmv\r\n" with 0..3300.
bool is_report_line(const std::string& text);

}  // namespace check
