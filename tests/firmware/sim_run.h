// Runs corvane-sim as a fresh process (a fresh reset of the board) and
// collects its standard output, standard error, exit status and event log.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::test {

struct SimRun {
  int status = -1;  // exit status
  std::string out;  // standard output: the console's bytes
  std::string err;
  std::string events_text;
  std::vector<nlohmann::json> events;

  std::vector<nlohmann::json> of_kind(const std::string& kind) const;
};

// Runs with `args`; adds --events to a temporary file unless `with_events` is false.
SimRun run_sim(const std::vector<std::string>& args, bool with_events = true);

}  // namespace corvane::test
