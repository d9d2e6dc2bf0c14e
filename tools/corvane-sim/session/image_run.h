// The image for the chip (--image) on the emulated Cortex-M3, a debugger on
// it with --gdb. Nothing of the host firmware runs.
#pragma once

#include <optional>
#include <string>

#include "board/nucleo_l152re.h"
#include "debug/gdb_connection.h"
#include "debug/gdb_server.h"
#include "image/elf_image.h"
#include "session/run_end.h"
#include "session/run_outcome.h"

namespace sim {

class ImageRun {
 public:
  // Reads and checks the image at `path`: "" or the refusal.
  std::string load(const std::string& path);
  bool loaded() const { return image_.has_value(); }

  // Flashes it into `board`'s chip and runs it from reset (`exact`: every
  // loop iteration) until `end` ends the run or it faults; with `gdb`, under
  // the debugger that comes on it.
  // `steps`: what the debugger's `monitor` applies besides its own commands.
  RunOutcome run(board::NucleoL152re& board, bool exact, GdbConnection* gdb, const RunEnd& end,
                 const MonitorSteps* steps = nullptr);
  // The debugger let the core run and waits for it to stop: at the run's
  // end it is told how the run ended.
  bool debugger_waiting() const { return debugger_waiting_; }
  // The CPU's figures for the summary, once it has run ("" before).
  const std::string& cpu_figures() const { return cpu_figures_; }

 private:
  std::optional<ElfImage> image_;
  std::string cpu_figures_;
  bool debugger_waiting_ = false;
};

}  // namespace sim
