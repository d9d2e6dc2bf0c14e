#include "sim_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace corvane::test {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string temp_path(const std::string& suffix) {
  std::string tmpl = "/tmp/corvane-test-XXXXXX" + suffix;
  const int fd = mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  close(fd);
  return tmpl;
}

const std::vector<nlohmann::json>& SimRun::of_kind(const std::string& kind) const {
  auto [it, added] = by_kind_.try_emplace(kind);
  if (!added) return it->second;
  // corvane-sim writes "kind" as the second member; the parsed event decides.
  const std::string tag = "\"kind\":\"" + kind + "\"";
  size_t at = 0;
  while (at < events_text.size()) {
    size_t end = events_text.find('\n', at);
    if (end == std::string::npos) end = events_text.size();
    const std::string_view line(events_text.data() + at, end - at);
    if (line.find(tag) != std::string_view::npos) {
      nlohmann::json e = nlohmann::json::parse(line);
      if (e.at("kind") == kind) it->second.push_back(std::move(e));
    }
    at = end + 1;
  }
  return it->second;
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& out_path, const std::string& err_path) {
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + out_path);
  const pid_t pid = start_program_on(program, args, out, err_path);
  close(out);
  return pid;
}

pid_t start_program_on(const std::string& program, const std::vector<std::string>& args, int out,
                       const std::string& err_path) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

SimRun run_sim(const std::vector<std::string>& args, bool with_events) {
  return run_program(CORVANE_SIM_PATH, args, with_events);
}

int wait_status(pid_t pid) {
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

SimRun run_program(const std::string& program, const std::vector<std::string>& args,
                   bool with_events) {
  const std::string out_path = temp_path(".out"), err_path = temp_path(".err");
  const std::string events_path = temp_path(".jsonl");
  std::vector<std::string> all = args;
  if (with_events) {
    all.push_back("--events");
    all.push_back(events_path);
  }
  const pid_t pid = start_program(program, all, out_path, err_path);
  const int status = wait_status(pid);

  SimRun r;
  r.status = status;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  if (with_events) r.events_text = slurp(events_path);
  for (const auto& p : {out_path, err_path, events_path}) std::remove(p.c_str());
  return r;
}

std::string image_path(const std::string& name) {
  return std::string(CORVANE_IMAGE_DIR) + "/" + name + ".elf";
}

std::vector<std::string> on(Firmware f, std::vector<std::string> args) {
  if (f == Firmware::kImage) {
    const std::string image = image_path();
    if (access(image.c_str(), R_OK) != 0)
      throw std::runtime_error(image + " is not built: cmake --build --preset nucleo-l152re");
    args.insert(args.begin(), {"--image", image});
  }
  return args;
}

std::string firmware_name(const ::testing::TestParamInfo<Firmware>& info) {
  return info.param == Firmware::kHost ? "Host" : "Image";
}

}  // namespace corvane::test
