#include "check_run.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace corvane::test {

namespace {

struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};

}  // namespace

std::string scratch_file(const std::string& suffix) {
  static TempFiles files;
  files.paths.push_back(temp_path(suffix));
  return files.paths.back();
}

const nlohmann::json& CheckRun::check(const std::string& name) const {
  for (const auto& c : report.at("checks"))
    if (c.at("name") == name) return c;
  throw std::runtime_error("no check " + name + " in the report");
}

std::vector<std::string> CheckRun::not_passing(const std::string& group) const {
  std::vector<std::string> v;
  for (const auto& [name, result] : result)
    if (name.rfind(group + ".", 0) == 0 && result != "pass") v.push_back(name + ": " + result);
  return v;
}

CheckRun run_check(const std::string& capture, std::vector<std::string> args) {
  const std::string json = scratch_file(".json");
  std::remove(json.c_str());
  args.insert(args.begin(), capture);
  args.insert(args.end(), {"--json", json});
  const SimRun r = run_program(CORVANE_CHECK_PATH, args);
  CheckRun c;
  c.status = r.status;
  c.out = r.out;
  c.err = r.err;
  const std::string text = slurp(json);
  if (!text.empty()) {
    c.report = nlohmann::json::parse(text);
    for (const auto& check : c.report.at("checks")) c.result[check.at("name")] = check.at("result");
  }
  return c;
}

std::string sim_trace(const std::vector<std::string>& args) {
  const std::string vcd = scratch_file(".vcd");
  std::vector<std::string> a = args;
  a.insert(a.end(), {"--vcd", vcd});
  const SimRun r = run_sim(a, false);
  if (r.status != 0) throw std::runtime_error("corvane-sim failed: " + r.err);
  return vcd;
}

std::string to_session(const std::string& vcd, int downsample) {
  const std::string sr = scratch_file(".sr");
  std::remove(sr.c_str());
  const SimRun r = run_program(
      "/usr/bin/env",
      {"sigrok-cli", "-I", "vcd:downsample=" + std::to_string(downsample), "-i", vcd, "-o", sr});
  if (r.status != 0) throw std::runtime_error("sigrok-cli could not convert " + vcd + ": " + r.err);
  return sr;
}

}  // namespace corvane::test
