// corvane-check: reads a logic analyzer's capture of the board's wires (a
// sigrok session file or a VCD) through sigrok's input modules and protocol
// decoders, and checks what the firmware promises on them. Exit status 0 when
// every check that could run passes, 1 when one fails, 2 for an input it
// cannot read.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel_roles.h"
#include "checks.h"
#include "command_line.h"
#include "figures.h"
#include "input/survey.h"
#include "output_file.h"
#include "report.h"
#include "run_signals.h"
#include "sigrok.h"

namespace {

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "corvane-check: %s\n", message.c_str());
  std::exit(2);
}

std::string listed(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// The channel for one role: the name given, or the first of the defaults
// that the capture has; empty when it has none of them.
std::string pick(const std::vector<std::string>& have, const std::string& option,
                 const std::string& given, const std::vector<std::string>& defaults) {
  auto has = [&](const std::string& n) {
    return std::find(have.begin(), have.end(), n) != have.end();
  };
  if (!given.empty()) {
    if (!has(given))
      refuse(option + ": no channel '" + given + "' in the capture (it has " + listed(have) + ")");
    if (given.find_first_of(":=,") != std::string::npos)
      refuse(option + ": sigrok's decoders cannot be given a channel named '" + given + "'");
    return given;
  }
  for (const auto& d : defaults)
    if (has(d)) return d;
  return {};
}

// What the user asked for.
struct Options {
  std::string input, json_path, scl, sda, tx, d12;
  check::Settings settings;
};

// An argument that begins with '-' and is no option: CLI11 would take it
// for one and say only that the capture is missing.
void refuse_unknown_options(int argc, char** argv) {
  const std::vector<std::string> with_value = {"--scl", "--sda",  "--tx",
                                               "--d12", "--json", "--clock-ppm"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") return;
    if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
      ++i;
      continue;
    }
    const std::string name = a.substr(0, a.find('='));
    const bool known = a == "-h" || a == "--help" ||
                       (a.find('=') != std::string::npos &&
                        std::find(with_value.begin(), with_value.end(), name) != with_value.end());
    if (a.size() > 1 && a[0] == '-' && !known)
      refuse("unknown option '" + a +
             "' (a capture whose name begins with '-' is given after -- "
             "or as ./" +
             a + ")");
  }
}

Options parse_options(int argc, char** argv) {
  refuse_unknown_options(argc, argv);
  Options o;
  CLI::App app{
      "Checks a logic analyzer's capture of the board (a sigrok session file .sr, or a VCD such "
      "as corvane-sim --vcd writes) against what the firmware does on its wires: the DAC frames "
      "on I2C, the report lines on the console's TX, the PWM on D12, and how they line up. "
      "sigrok-cli's input modules and protocol decoders read the capture.",
      "corvane-check"};
  app.add_option("capture", o.input, "the capture: a sigrok session (.sr) or a VCD")->required();
  app.add_option("--scl", o.scl, "the SCL channel (default: i2c1_scl or scl)");
  app.add_option("--sda", o.sda, "the SDA channel (default: i2c1_sda or sda)");
  app.add_option("--tx", o.tx, "the console's TX channel (default: usart2_tx or tx)");
  app.add_option("--d12", o.d12, "the D12 PWM channel (default: d12_pwm or d12)");
  app.add_option("--json", o.json_path, "also write the results as one JSON object to FILE");
  app.add_option("--clock-ppm", o.settings.clock_ppm,
                 "how far the board's and the analyzer's clocks may be apart, in ppm")
      ->default_str("100")
      ->check(CLI::Range(0.0, 10000.0));
  parse_command_line(app, argc, argv, "corvane-check", [](const std::string& m) { refuse(m); });
  if (!std::isfinite(o.settings.clock_ppm))
    refuse("--clock-ppm: not a number of ppm from 0 to 10000");
  return o;
}

// The capture's frames, characters and periods on the channels picked.
check::Capture read_capture(const Options& o) {
  check::Capture capture;
  try {
    const check::Survey survey = check::survey(o.input);
    const check::Probe probe = check::probe(o.input, survey);
    check::Channels ch;
    ch.scl = pick(probe.channels, "--scl", o.scl, {"i2c1_scl", "scl"});
    ch.sda = pick(probe.channels, "--sda", o.sda, {"i2c1_sda", "sda"});
    ch.tx = pick(probe.channels, "--tx", o.tx, {"usart2_tx", "tx"});
    ch.d12 = pick(probe.channels, "--d12", o.d12, {"d12_pwm", "d12"});
    if (ch.scl.empty() && ch.sda.empty() && ch.tx.empty() && ch.d12.empty())
      refuse(o.input + ": none of its channels (" + listed(probe.channels) +
             ") is SCL, SDA, TX or D12: name them with --scl, --sda, --tx, --d12");
    if (const int64_t lasts = survey.end_ns - survey.first_ns; lasts < check::kNominalFrameNs)
      refuse(o.input + ": lasts " + common::format("%.3f us", static_cast<double>(lasts) / 1e3) +
             ", less than one of the board's DAC frames (306 us): nothing in it to check");
    if (const std::string mixed = check::mixed_up_channels(survey, ch); !mixed.empty())
      refuse(o.input + ": " + mixed);
    check::decode(o.input, probe, ch, capture);
    // The file's end, where the decoders saw nothing to the end of it.
    capture.end_ns = std::max(capture.end_ns, survey.end_ns);
  } catch (const check::InputError& e) {
    refuse(e.what());
  }
  return capture;
}

// Whether the JSON report was written; says why not on stderr.
bool write_json(sim::OutputFile& file, const check::Capture& capture,
                const std::vector<check::CheckResult>& results) {
  if (!file.direct()) check::set_partial_output(file.work_path());
  std::FILE* f = file.open();
  const std::string text = check::report_json(capture, results).dump(2) + "\n";
  if (f == nullptr || std::fputs(text.c_str(), f) == EOF) file.write_failed(errno);
  if (const std::string error = file.commit(); !error.empty()) {
    std::fprintf(stderr, "corvane-check: %s\n", error.c_str());
    check::set_partial_output("");
    return false;
  }
  check::set_partial_output("");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  check::end_on_signals();
  const Options o = parse_options(argc, argv);
  // The report's path is checked before anything is read (it may not be
  // the capture, by any path); the file is made only once the results are
  // known.
  std::unique_ptr<sim::OutputFile> json_file;
  if (!o.json_path.empty()) {
    json_file = std::make_unique<sim::OutputFile>("--json", o.json_path);
    if (std::string error = sim::check_outputs({json_file.get()}, {{"the capture", o.input}});
        !error.empty())
      refuse(error);
  }
  const check::Capture capture = read_capture(o);
  const auto results = check::run_checks(capture, o.settings);
  if (check::nothing_checked(results))
    refuse(o.input + ": nothing in it could be checked (each check says why it was skipped)");
  std::fputs(check::report_text(capture, results).c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "corvane-check: cannot write the results to standard output\n");
    return 1;
  }
  if (json_file && !write_json(*json_file, capture, results)) return 1;
  return check::all_pass(results) ? 0 : 1;
}
