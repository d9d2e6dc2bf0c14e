// Command-line options of corvane-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vsoc/time.h"

namespace sim {

enum EventKind : uint8_t {
  kEventI2c = 1 << 0,
  kEventDac = 1 << 1,
  kEventPwm = 1 << 2,
  kEventConsole = 1 << 3,
  kEventStep = 1 << 4,  // a step applied while the run goes (--control, monitor)
  kEventAll = kEventI2c | kEventDac | kEventPwm | kEventConsole | kEventStep,
};

struct Options {
  vsoc::Ns duration_ns = 5 * vsoc::kS;
  uint64_t a0_microvolts = 1'650'000;
  std::optional<uint16_t> a0_code;
  uint64_t dac_vdd_microvolts = 3'300'000;
  bool no_dac = false;
  bool adc_stuck = false;
  bool no_hse = false;
  std::string events_path;  // empty: no event log
  uint8_t event_kinds = kEventAll;

  // --a0-from: A0 wired to another output instead of the voltage source.
  enum class A0From { kSource, kDac, kPwmRc };
  A0From a0_from = A0From::kSource;
  double rc_ohms = 0, rc_farads = 0;  // kPwmRc
  std::string scenario_path;          // --scenario; empty: none
  std::string junit_path;             // --junit: the expect steps' verdicts; empty: none
  // Steps while the run goes: read from a file ("-": standard input) in a
  // paced run, and written with the scenario's as a scenario file.
  std::string control_path;       // empty: none
  std::string record_steps_path;  // empty: none
  // Measurements and plots.
  std::string summary_json_path;  // empty: none
  std::string plot_path;          // empty: none; else ends in .png or .svg
  // Waveform trace (VCD) of the window [vcd_from_ns, vcd_to_ns].
  std::string vcd_path;  // empty: no trace
  vsoc::Ns vcd_from_ns = 0;
  vsoc::Ns vcd_to_ns = vsoc::kNever;
  // The firmware: the host build linked into corvane-sim, or the image for
  // the chip (an ARM ELF) on the emulated Cortex-M3.
  std::string image_path;  // empty: the host build
  bool exact = false;      // the image's loops run every iteration
  // Debugging and watching the image: a GDB server on 127.0.0.1 (0: any
  // free port), the console on a pseudo-terminal, pacing to the wall clock.
  std::optional<uint16_t> gdb_port;
  bool pty = false;
  bool quiet = false;  // the console not on standard output
  double speed = 0;    // simulated seconds per wall-clock second; 0: as fast as it goes
};

struct ParseResult {
  enum class Status { kRun, kHelp, kError } status = Status::kRun;
  Options options;
  std::string text;  // help text, or the one-line error
};

// The command line: the options, the help text, or the one-line refusal.
ParseResult parse_options(int argc, const char* const* argv);

}  // namespace sim
