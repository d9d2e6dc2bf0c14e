// Runs many tests look at, each made once: the 3 s run of the default board
// on either firmware, and the 2.5 s traces the capture checker's tests start
// from (the host build's, and the image's for the sample rate table), with every output (console,
// event log, waveform trace, measurements). Under ctest a fixture makes them once for the whole
// suite, in the directory CORVANE_SHARED_RUNS names; a test program run on its own makes them
// itself, once per process.
#pragma once

#include <string>
#include <vector>

#include "sim_run.h"

namespace corvane::test {

enum class Shared { kHost, kImage, kCheckTrace, kCheckTraceImage };
inline constexpr Shared kSharedRuns[] = {Shared::kHost, Shared::kImage, Shared::kCheckTrace,
                                         Shared::kCheckTraceImage};

struct SharedRun {
  SimRun run;         // with its event log
  std::string files;  // its files' path but for the suffix
  // .out, .err, .jsonl, .vcd (the trace), .json (the measurements)
  std::string path(const std::string& suffix) const { return files + suffix; }
};

// "host", "image", "check-trace", "check-trace-image": the fixture's
// argument and the files' name.
std::string shared_run_name(Shared s);
// corvane-sim's options for the run, the outputs left out.
std::vector<std::string> shared_run_args(Shared s);
// The default board's 3 s run on `f`.
inline Shared default_run_of(Firmware f) {
  return f == Firmware::kHost ? Shared::kHost : Shared::kImage;
}
const SharedRun& shared_run(Shared s);
// Makes the run in `dir` (what the fixture does): corvane-sim's exit status.
int make_shared_run(Shared s, const std::string& dir);
// Where make_shared_run puts its files in `dir`, as SharedRun::files.
std::string shared_run_files(Shared s, const std::string& dir);

// A fresh directory for runs' files, removed with them.
struct RunDirectory {
  std::string path;
  RunDirectory();
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
};

}  // namespace corvane::test
