#include "shared_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace corvane::test {
namespace {

std::vector<std::string> with_outputs(Firmware f, const std::string& b) {
  auto args = on(f, shared_run_args());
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
  for (const Firmware f : kBothFirmwares)
    for (const char* ext : {".status", ".out", ".err", ".jsonl", ".vcd", ".json"})
      std::remove((shared_run_files(f, path) + ext).c_str());
  rmdir(path.c_str());
}

std::string shared_run_files(Firmware f, const std::string& dir) {
  return dir + "/" + (f == Firmware::kHost ? "host" : "image");
}

std::vector<std::string> shared_run_args() {
  return {"--time", "3s"};
}

int make_shared_run(Firmware f, const std::string& dir) {
  const std::string b = shared_run_files(f, dir);
  std::remove((b + ".status").c_str());
  const int status =
      wait_status(start_program(CORVANE_SIM_PATH, with_outputs(f, b), b + ".out", b + ".err"));
  // Written last: the run is complete once this is there.
  std::ofstream(b + ".status") << status << "\n";
  return status;
}

const SharedRun& shared_run(Firmware f) {
  static std::map<Firmware, SharedRun> runs;
  if (auto it = runs.find(f); it != runs.end()) return it->second;
  if (const char* dir = std::getenv("CORVANE_SHARED_RUNS"))
    return runs.emplace(f, load(shared_run_files(f, dir))).first->second;
  static RunDirectory own;
  make_shared_run(f, own.path);
  return runs.emplace(f, load(shared_run_files(f, own.path))).first->second;
}

}  // namespace corvane::test
