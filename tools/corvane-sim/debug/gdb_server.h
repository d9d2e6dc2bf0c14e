// A GDB server for the image on the emulated Cortex-M3, as a probe's (st-util,
// OpenOCD) is for the chip: registers, memory (flash, SRAM, peripheral
// registers), breakpoints, watchpoints, stepping, Ctrl-C and `monitor`
// commands over the Remote Serial Protocol. The core is halted at the reset
// vector until the debugger lets it run.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "debug/gdb_connection.h"
#include "vsoc/clock.h"
#include "vsoc/cpu/cortex_m3.h"

namespace sim {

// What `monitor` passes on when the command is none of the server's own:
// steps on the board (`monitor a0 2.0`), applied at the time the core is
// halted at.
struct MonitorSteps {
  // Applies the command: "" or why it was not.
  std::function<std::string(std::string_view command)> apply;
  std::string help;  // one line a step, for `monitor help`
};

class GdbServer : public vsoc::cpu::DebugAgent {
 public:
  // `steps`, if given, must outlive the server.
  GdbServer(GdbConnection& connection, vsoc::cpu::CortexM3& cpu, const vsoc::Clock& clock,
            const MonitorSteps* steps = nullptr);

  vsoc::cpu::Resume halted(const vsoc::cpu::Halt& halt) override;
  bool halt_requested() override;

  // The debugger waits for the core to stop (it let it run).
  bool waiting() const { return waiting_; }
  // How the debugger left: "" while attached or after a detach.
  const std::string& lost() const { return lost_; }

  // One packet's reply ("" for a packet not supported); for tests. Sets
  // `resume` for c, s and vCont.
  std::string reply(std::string_view packet, bool* resume, bool* step);

 private:
  std::string stop_reply(const vsoc::cpu::Halt& halt) const;
  std::string read_registers() const;
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool insert);
  std::string query(std::string_view packet);
  std::string monitor(std::string_view hex_command);
  std::string flash(std::string_view packet);
  std::string register_reply(char c, std::string_view args);
  std::string resume_reply(char c, std::string_view args, bool* resume, bool* step);
  std::string v_reply(std::string_view packet, bool* resume, bool* step);
  [[noreturn]] void end_run(const std::string& why);
  // The reply to a write the core or the models refused: the reason goes to
  // stderr, and into the reply where the debugger takes one (E.text).
  std::string refused(const std::string& why) const;
  // The connection gave no packet: the debugger left, or a stop was asked.
  [[noreturn]] void connection_ended();

  GdbConnection& connection_;
  vsoc::cpu::CortexM3& cpu_;
  const vsoc::Clock& clock_;
  const MonitorSteps* steps_;
  std::string last_stop_ = "S05";
  bool waiting_ = false;  // the debugger waits for a stop reply
  bool swbreak_ = false, hwbreak_ = false;
  bool error_messages_ = false;  // the debugger reads E.text replies
  bool detached_ = false;
  bool stop_acks_ = false;
  std::set<uint32_t> software_, hardware_;  // Z0 and Z1 breakpoints
  std::string lost_;
};

// The run is over with `exit_status`, or `signal` (SIGINT, SIGTERM; SIGSEGV
// for a firmware fault) as the process's own status says: a debugger
// `waiting` for the core is told (W or X), its questions after the exit
// answered, and the connection ended in order, in at most a second.
void end_gdb_session(GdbConnection& connection, bool waiting, int exit_status, int signal);

}  // namespace sim
