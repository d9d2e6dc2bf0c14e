// The 3 s run of the default board that many tests look at, one per firmware,
// with every output: console, event log, waveform trace and measurements.
// Under ctest a fixture makes each once for the whole suite, in the directory
// CORVANE_SHARED_RUNS names; a test program run on its own makes them itself,
// once per process.
#pragma once

#include <string>
#include <vector>

#include "sim_run.h"

namespace corvane::test {

struct SharedRun {
  SimRun run;         // with its event log
  std::string files;  // its files' path but for the suffix
  // .out, .err, .jsonl, .vcd (the trace), .json (the measurements)
  std::string path(const std::string& suffix) const { return files + suffix; }
};

// corvane-sim's options for the run, the firmware and the outputs left out.
std::vector<std::string> shared_run_args();
const SharedRun& shared_run(Firmware f);
// Makes `f`'s run in `dir` (what the fixture does): corvane-sim's exit status.
int make_shared_run(Firmware f, const std::string& dir);
// A fresh directory for runs' files, removed with them.
struct RunDirectory {
  std::string path;
  RunDirectory();
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
};

// Where make_shared_run puts `f`'s files in `dir`, as SharedRun::files.
std::string shared_run_files(Firmware f, const std::string& dir);

}  // namespace corvane::test
