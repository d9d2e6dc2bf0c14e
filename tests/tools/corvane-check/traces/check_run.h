// Runs corvane-check on a capture and reads its JSON report.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim_run.h"

namespace corvane::test {

struct CheckRun {
  int status = -1;
  std::string out, err;
  nlohmann::json report;                      // null when none was written
  std::map<std::string, std::string> result;  // check name: "pass", "fail", "skip"

  const nlohmann::json& check(const std::string& name) const;
  // The checks of `group` ("i2c", "uart", "d12", "cross") that did not pass.
  std::vector<std::string> not_passing(const std::string& group) const;
};

CheckRun run_check(const std::string& capture, std::vector<std::string> args = {});

// A trace of the virtual board written by corvane-sim with `args`; the file
// is removed when the test program ends.
std::string sim_trace(const std::vector<std::string>& args);
// A new temporary file, removed when the test program ends.
std::string scratch_file(const std::string& suffix);
// sigrok-cli converts a VCD to a sigrok session, sampled at 1 GHz / downsample.
std::string to_session(const std::string& vcd, int downsample = 1000);

}  // namespace corvane::test
