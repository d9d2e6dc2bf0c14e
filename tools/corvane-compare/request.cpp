#include "request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "image/elf_image.h"
#include "options/values.h"
#include "refusal.h"
#include "vsoc/stm32l152re.h"

namespace compare {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelpFooter =
    "Exit status:\n"
    "  0    the two runs agree\n"
    "  1    they differ, a run failed, or the comparison could not be written\n"
    "  2    bad options or inputs, refused before the first run\n"
    "  128 + the signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT): interrupted; the\n"
    "       runs are ended and their temporary directories removed";

// corvane-compare's own options; the others are left in `r.args`.
void read_own_options(int argc, char** argv, const fs::path& self, Request& r) {
  r.image =
      fs::proximate(self.parent_path().parent_path() / "nucleo-l152re" / "corvane.elf").string();
  std::string report_tolerance = "1ms";
  CLI::App app{
      "Runs one scenario on the host build and on the image for the chip, and compares them: the "
      "I2C frames in order, the console's bytes and the PWM's high times must be the same; report "
      "times and the DAC's rate may differ within a tolerance. Other options go to corvane-sim, "
      "e.g. corvane-compare --time 5s --scenario scenarios/faults.txt",
      "corvane-compare"};
  app.footer(kHelpFooter);
  app.allow_extras();
  app.add_option("--image", r.image, "the image (default: build/nucleo-l152re/corvane.elf)");
  app.add_option("--report-tolerance", report_tolerance,
                 "how far apart a report may start in the two runs")
      ->default_str("1ms");
  app.add_option("--rate-tolerance", r.rate_tolerance,
                 "how far apart the DAC's streaming rates may be, in percent")
      ->default_str("5")
      ->check(CLI::Range(0.0, 100.0));
  parse_command_line(app, argc, argv, "corvane-compare", [](const std::string& m) { refuse(m); });
  const auto tolerance_ns = sim::parse_duration(report_tolerance);
  if (!tolerance_ns)
    refuse("--report-tolerance: '" + report_tolerance + "' is not a duration like 1ms or 500us");
  r.report_tolerance_ns = static_cast<int64_t>(*tolerance_ns);
  r.args = app.remaining();
}

// corvane-sim's outputs, in either form ("--vcd x" or "--vcd=x"): the
// comparison writes its own, and two runs would write one file.
void refuse_outputs(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    const std::string name = a.substr(0, a.find('='));
    for (const char* own : {"--events", "--summary-json", "--vcd", "--plot", "--image"})
      if (name == own)
        refuse(std::string(own) + " is corvane-sim's: the comparison runs it itself");
  }
}

// `argv` as corvane-sim reads it, or its refusal.
sim::Options parsed(const std::vector<std::string>& argv) {
  std::vector<const char*> cargs;
  for (const auto& a : argv) cargs.push_back(a.c_str());
  const sim::ParseResult result = sim::parse_options(static_cast<int>(cargs.size()), cargs.data());
  if (result.status == sim::ParseResult::Status::kHelp)
    refuse("--help is corvane-compare's: give it before any of corvane-sim's options");
  if (result.status == sim::ParseResult::Status::kError) refuse(result.text);
  return result.options;
}

// What would keep part of the runs from the comparison.
void refuse_hiding(const sim::Options& o) {
  if (o.quiet) refuse("--quiet would hide the console, which the comparison compares");
  if (o.event_kinds != sim::kEventAll)
    refuse("--event-kinds would leave events out of the logs the comparison compares");
}

// A file each run reads anew: a regular file (a pipe would be read once).
void refuse_unless_regular(const std::string& option, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;  // the reader says why
  if (S_ISDIR(st.st_mode)) refuse(option + ": " + path + " is a directory");
  if (!S_ISREG(st.st_mode))
    refuse(option + ": " + path + " is not a regular file: each run reads it anew");
}

void read_scenario(Request& r) {
  const std::string& path = r.options.scenario_path;
  if (path.empty()) return;
  refuse_unless_regular("--scenario", path);
  sim::ScenarioResult loaded = sim::load_scenario(path);
  if (!loaded.scenario) refuse(loaded.error);
  if (loaded.scenario->first_a0_line != 0 && r.options.a0_from != sim::Options::A0From::kSource)
    refuse(path + ":" + std::to_string(loaded.scenario->first_a0_line) +
           ": A0 is wired by --a0-from, a scenario cannot set its level");
  for (const std::string& f : loaded.scenario->files) r.inputs.push_back({"--scenario", f});
  r.scenario = std::move(loaded.scenario);
}

void check_image(Request& r) {
  refuse_unless_regular("--image", r.image);
  const sim::ElfResult loaded = sim::load_elf(r.image, stm32::kFlashBase, stm32::kFlashSize);
  if (!loaded.image) refuse("--image: " + loaded.error);
  r.inputs.push_back({"--image", r.image});
}

// TMPDIR, else /tmp: a directory the runs' directories can be made in.
std::string temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string root = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  const std::string cannot = "cannot make the runs' temporary directories in " + root + ": ";
  struct stat st;
  if (stat(root.c_str(), &st) != 0) refuse(cannot + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(cannot + "not a directory");
  if (access(root.c_str(), W_OK | X_OK) != 0) refuse(cannot + std::strerror(errno));
  return root;
}

}  // namespace

std::string events_path(const std::string& dir) {
  return dir + "/events.jsonl";
}

std::string summary_path(const std::string& dir) {
  return dir + "/summary.json";
}

std::vector<std::string> sim_argv(const Request& request, bool image, const std::string& dir) {
  std::vector<std::string> argv = {request.sim};
  if (image) argv.insert(argv.end(), {"--image", request.image});
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  argv.insert(argv.end(), {"--events", events_path(dir), "--summary-json", summary_path(dir)});
  return argv;
}

// In the order the runs would refuse them: the host build's run (its
// options, its scenario), then the image's (its options, the image).
Request read_request(int argc, char** argv, const fs::path& self) {
  Request r;
  r.sim = (self.parent_path() / "corvane-sim").string();
  read_own_options(argc, argv, self, r);
  refuse_outputs(r.args);
  r.temp_root = temp_root();
  r.options = parsed(sim_argv(r, false, r.temp_root));
  refuse_hiding(r.options);
  read_scenario(r);
  parsed(sim_argv(r, true, r.temp_root));
  check_image(r);
  if (access(r.sim.c_str(), X_OK) != 0) refuse("cannot run " + r.sim + ": " + std::strerror(errno));
  return r;
}

}  // namespace compare
