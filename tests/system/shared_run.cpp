#include "shared_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace corvane::test {
namespace {

std::vector<std::string> with_outputs(Shared s, const std::string& b) {
  auto args = shared_run_args(s);
  args.insert(args.end(),
              {"--events", b + ".jsonl", "--vcd", b + ".vcd", "--summary-json", b + ".json"});
  return args;
}

SharedRun load(const std::string& b) {
  SharedRun s;
  std::ifstream status(b + ".status");
  if (!(status >> s.run.status))
    throw std::runtime_error(b +
                             ".status is missing: the shared run is made by ctest's fixture "
                             "(or unset CORVANE_SHARED_RUNS to make it here)");
  s.run.out = slurp(b + ".out");
  s.run.err = slurp(b + ".err");
  s.run.events_text = slurp(b + ".jsonl");
  s.files = b;
  return s;
}

}  // namespace

RunDirectory::RunDirectory() {
  std::string tmpl = "/tmp/corvane-runs-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a directory");
  path = tmpl;
}

RunDirectory::~RunDirectory() {
  for (const Shared s : kSharedRuns)
    for (const char* ext : {".status", ".out", ".err", ".jsonl", ".vcd", ".json"})
      std::remove((shared_run_files(s, path) + ext).c_str());
  rmdir(path.c_str());
}

std::string shared_run_name(Shared s) {
  switch (s) {
    case Shared::kHost:
      return "host";
    case Shared::kImage:
      return "image";
    case Shared::kCheckTrace:
      return "check-trace";
    case Shared::kCheckTraceImage:
      return "check-trace-image";
  }
  return "";
}

std::string shared_run_files(Shared s, const std::string& dir) {
  return dir + "/" + shared_run_name(s);
}

std::vector<std::string> shared_run_args(Shared s) {
  switch (s) {
    case Shared::kHost:
      return {"--time", "3s"};
    case Shared::kImage:
      return on(Firmware::kImage, {"--time", "3s"});
    case Shared::kCheckTrace:  // two report lines (1.1 s and 2.2 s) and the D12 steps after them
      return {"--time", "2.5s"};
    case Shared::kCheckTraceImage:
      return on(Firmware::kImage, {"--time", "2.5s"});
  }
  return {};
}

int make_shared_run(Shared s, const std::string& dir) {
  const std::string b = shared_run_files(s, dir);
  std::remove((b + ".status").c_str());
  const int status =
      wait_status(start_program(CORVANE_SIM_PATH, with_outputs(s, b), b + ".out", b + ".err"));
  // Written last: the run is complete once this is there.
  std::ofstream(b + ".status") << status << "\n";
  return status;
}

const SharedRun& shared_run(Shared s) {
  static std::map<Shared, SharedRun> runs;
  if (auto it = runs.find(s); it != runs.end()) return it->second;
  if (const char* dir = std::getenv("CORVANE_SHARED_RUNS"))
    return runs.emplace(s, load(shared_run_files(s, dir))).first->second;
  static RunDirectory own;
  make_shared_run(s, own.path);
  return runs.emplace(s, load(shared_run_files(s, own.path))).first->second;
}

}  // namespace corvane::test
