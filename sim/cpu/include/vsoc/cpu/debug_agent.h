// A debugger attached to the emulated core, as a probe is to the chip's
// debug port: the core calls it whenever it halts, and asks it now and then
// while running whether it should halt. Simulated time stands still while
// the core is halted.
#pragma once

#include <cstdint>
#include <string>

namespace vsoc::cpu {

enum class WatchKind : uint8_t { kWrite, kRead, kAccess };

struct Halt {
  enum class Reason : uint8_t {
    kReset,       // at the reset vector, before the first instruction
    kBreakpoint,  // before the instruction at a breakpoint
    kWatchpoint,  // before the access to a watched address
    kStep,        // a step is done
    kRequest,     // the debugger asked (Ctrl-C)
    kFault,       // the firmware faulted: the run ends when the core resumes
  };
  explicit Halt(Reason why = Reason::kReset) : reason(why) {}
  Reason reason;
  uint32_t address = 0;  // kBreakpoint: the instruction; kWatchpoint: the data
  WatchKind watch = WatchKind::kWrite;
  std::string fault;  // kFault: what faulted
};

enum class Resume : uint8_t { kContinue, kStep };

class DebugAgent {
 public:
  virtual ~DebugAgent() = default;
  // The core is halted: the agent may read and change it, then says how it
  // goes on. Throwing vsoc::Stopped ends the run there.
  virtual Resume halted(const Halt& halt) = 0;
  // Asked while the core runs, every few thousand blocks.
  virtual bool halt_requested() = 0;
};

}  // namespace vsoc::cpu
