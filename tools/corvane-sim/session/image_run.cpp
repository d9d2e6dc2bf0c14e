#include "session/image_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debug/gdb_server.h"
#include "regs/stm32l152re.h"
#include "vsoc/cpu/cortex_m3.h"

namespace sim {

namespace {

std::string figures(const vsoc::cpu::CortexM3::Stats& st) {
  return std::to_string(st.blocks) + " blocks run, " + std::to_string(st.splits) +
         " of them in two parts around an event, " + std::to_string(st.skipped_iterations) +
         " loop iterations fast-forwarded";
}

// Waits for the debugger and puts it on `cpu`; false if none came (a stop
// was asked for, or accepting failed: said on stderr).
bool accept_debugger(GdbConnection& gdb, vsoc::cpu::CortexM3& cpu, vsoc::Clock& clock,
                     const MonitorSteps* steps, std::optional<GdbServer>& server) {
  std::fprintf(stderr, "corvane-sim: waiting for gdb on 127.0.0.1:%u\n", gdb.port());
  std::fflush(stderr);
  switch (gdb.accept()) {
    case GdbConnection::Accepted::kDebugger:
      break;
    case GdbConnection::Accepted::kStopped:
      return false;
    case GdbConnection::Accepted::kFailed:
      std::fprintf(stderr, "corvane-sim: --gdb: accepting the debugger failed: %s\n",
                   std::strerror(errno));
      return false;
  }
  server.emplace(gdb, cpu, clock, steps);
  cpu.attach(&*server);
  return true;
}

}  // namespace

std::string ImageRun::load(const std::string& path) {
  ElfResult loaded = load_elf(path, stm32::kFlashBase, stm32::kFlashSize);
  if (!loaded.image) return "--image: " + loaded.error;
  image_ = std::move(loaded.image);
  return {};
}

RunOutcome ImageRun::run(board::NucleoL152re& board, bool exact, GdbConnection* gdb,
                         const RunEnd& end, const MonitorSteps* steps) {
  vsoc::cpu::CortexM3::Options cpu_options;
  cpu_options.exact = exact;
  cpu_options.symbolize = [this](uint32_t a) { return image_->symbolize(a); };
  vsoc::cpu::CortexM3 cpu(board.chip, cpu_options);
  for (const auto& seg : image_->segments)
    cpu.program_flash(seg.address, seg.bytes.data(), seg.bytes.size());
  std::optional<GdbServer> server;
  if (gdb != nullptr && !accept_debugger(*gdb, cpu, board.chip.clock, steps, server))
    return {std::nullopt, true};
  RunOutcome outcome;
  try {
    cpu.run();
  } catch (const vsoc::Fault& f) {
    outcome.fault = f.what();
  }
  if (server) {
    if (!server->lost().empty())
      std::fprintf(stderr, "corvane-sim: %s at %.9f s: the run ends there\n",
                   server->lost().c_str(), static_cast<double>(end.now()) / 1e9);
    debugger_waiting_ = server->waiting();
    cpu.attach(nullptr);
  }
  cpu_figures_ = figures(cpu.stats());
  return outcome;
}

}  // namespace sim
