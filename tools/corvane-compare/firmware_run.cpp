#include "firmware_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "child_process.h"
#include "output_file.h"
#include "refusal.h"
#include "signals.h"

namespace compare {

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A new directory in `root`, removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::string& root) {
    std::string tmpl = root + "/corvane-compare-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
      refuse("cannot make a temporary directory in " + root + ": " + std::strerror(errno));
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec)
      std::fprintf(stderr, "corvane-compare: cannot remove %s: %s\n", path_.c_str(),
                   ec.message().c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

FirmwareRun run_firmware(const Request& request, bool image) {
  const HeldSignals held;  // after the directory is gone, a signal ends the program
  const TempDir dir(request.temp_root);
  // The run's outputs are checked as corvane-sim checks them.
  sim::OutputFile events("--events", events_path(dir.path()));
  sim::OutputFile summary("--summary-json", summary_path(dir.path()));
  if (std::string error = sim::check_outputs({&events, &summary}, request.inputs); !error.empty())
    refuse(error);
  const std::string out = dir.path() + "/stdout", err = dir.path() + "/stderr";
  FirmwareRun r;
  r.status = run_child(sim_argv(request, image, dir.path()), out, err, held);
  if (r.status < 0) refuse("cannot run " + request.sim + ": " + std::strerror(errno));
  r.out = slurp(out);
  r.err = slurp(err);
  r.events = slurp(events.path());
  r.summary = slurp(summary.path());
  return r;
}

void refuse_if_refused(const FirmwareRun& run) {
  if (run.status != 2) return;
  std::string line = run.err.substr(0, run.err.find('\n'));
  constexpr std::string_view kPrefix = "corvane-sim: ";
  if (line.rfind(kPrefix, 0) == 0) line.erase(0, kPrefix.size());
  refuse(line);
}

}  // namespace compare
