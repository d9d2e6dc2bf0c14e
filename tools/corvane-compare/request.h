// What the user asked corvane-compare for, checked whole before the first
// run: its own options; corvane-sim's, as corvane-sim reads them for each
// of the two runs; the image, the scenario, corvane-sim itself and where
// the runs' directories go. corvane-sim's outputs (the comparison writes
// them itself) and options that would hide part of what is compared are
// refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options/options.h"
#include "output_file.h"
#include "stimuli/scenario.h"

namespace compare {

struct Request {
  std::string sim;    // corvane-sim, beside corvane-compare
  std::string image;  // the image for the chip
  int64_t report_tolerance_ns = 0;
  double rate_tolerance = 5;              // percent
  std::vector<std::string> args;          // corvane-sim's options, as given
  sim::Options options;                   // them as corvane-sim reads them
  std::optional<sim::Scenario> scenario;  // --scenario, read
  std::vector<sim::InputFile> inputs;     // what the runs read
  std::string temp_root;                  // where the runs' directories go
};

// Prints the help and exits 0 for --help; throws Refusal.
Request read_request(int argc, char** argv, const std::filesystem::path& self);

// The outputs a run writes in its directory `dir`.
std::string events_path(const std::string& dir);
std::string summary_path(const std::string& dir);

// corvane-sim's arguments (argv[0] its path) for the host build's run or
// the image's, its outputs in `dir`.
std::vector<std::string> sim_argv(const Request& request, bool image, const std::string& dir);

}  // namespace compare
