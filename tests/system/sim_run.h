// Runs corvane-sim as a fresh process (a fresh reset of the board) and
// collects its standard output, standard error, exit status and event log.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sine_table.h"

namespace corvane::test {

// What the firmware does, as the tests check it: times in ns.
inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kS = 1'000'000'000;
inline constexpr int64_t kReportPeriod = 1'100 * kMs;
inline constexpr int64_t kTickPeriod = 100 * kMs;
inline constexpr int64_t kPwmPeriod = 20 * kMs;
// The bus sets the DAC's rate: a frame is 29 SCL periods (START, three bytes
// of nine bits, STOP), each 2 x 120 cycles of the 24 MHz PCLK1 and SCL's
// 282 ns rise, which the controller sees 7 cycles on: 247 cycles, 10.29 us.
// At most 3350.7 frames a second; the CPU's time between frames comes off it.
inline constexpr double kBusFrameRate = 24e6 / (29 * 247.0);
inline constexpr double kMinFrameRate = 0.96 * kBusFrameRate;
// The console opens at the first line, and setting the transmitter's TE sends
// an idle frame (one character time) before its first character.
inline constexpr int64_t kIdleFrameNs = 1'041'667;
// A report may be late by the DAC frame in progress when the flag rises.
inline constexpr int64_t kFrameSlack = 400'000;
// ... and by the conversion, the scaling and the formatting of the line
// before its first character goes out: about 0.1 ms of the firmware's own
// code on the chip (which the host build charges from the image's cycles).
inline constexpr int64_t kReportSlack = kFrameSlack + 150'000;
// The sine table as the firmware stores it.
using common::kTable;

// A new empty file in /tmp ending in `suffix`; the caller removes it.
std::string temp_path(const std::string& suffix);
std::string slurp(const std::string& path);

struct SimRun {
  int status = -1;  // exit status
  std::string out;  // standard output: the console's bytes
  std::string err;
  std::string events_text;

  // The log's events of one kind in the log's order. Only that kind's lines
  // are parsed, once: a 3 s log is 26,000 lines, slow to parse under ASan.
  const std::vector<nlohmann::json>& of_kind(const std::string& kind) const;

 private:
  mutable std::map<std::string, std::vector<nlohmann::json>> by_kind_;
};

// Runs with `args`; adds --events to a temporary file unless `with_events` is false.
SimRun run_sim(const std::vector<std::string>& args, bool with_events = true);
// Starts `program` with `args`, standard input from /dev/null and its
// standard output and error to the files given; wait_status() gives its exit status (128 + the
// signal if one ended it).
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& out_path, const std::string& err_path);
// The same with standard output on the descriptor `out` (a pipe's end).
pid_t start_program_on(const std::string& program, const std::vector<std::string>& args, int out,
                       const std::string& err_path);
int wait_status(pid_t pid);
// Another of the tools, the same way.
SimRun run_program(const std::string& program, const std::vector<std::string>& args,
                   bool with_events = false);

// The firmware a run runs: the host build linked into corvane-sim, or the
// image for the chip (build/nucleo-l152re/corvane.elf) on the emulated CPU.
enum class Firmware { kHost, kImage };
inline constexpr Firmware kBothFirmwares[] = {Firmware::kHost, Firmware::kImage};
inline void PrintTo(Firmware f, std::ostream* os) {
  *os << (f == Firmware::kHost ? "the host build" : "the image");
}
// `args` with what selects `f`.
std::vector<std::string> on(Firmware f, std::vector<std::string> args);
// "Host" or "Image", for test names.
std::string firmware_name(const ::testing::TestParamInfo<Firmware>& info);
// The image, and the images that must fault, as the target preset builds them.
std::string image_path(const std::string& name = "corvane");

}  // namespace corvane::test
