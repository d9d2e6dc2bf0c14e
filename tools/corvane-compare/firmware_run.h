// One run of corvane-sim for the comparison, in a temporary directory of
// its own: its outputs are read into memory and the directory removed
// before the run returns, whatever ends it (the run's end, a refusal, a
// signal). The signals that end corvane-compare are held meanwhile.
#pragma once

#include <string>

#include "request.h"

namespace compare {

struct FirmwareRun {
  int status = -1;
  std::string out, err, events, summary;
};

// The host build's run, or the image's.
FirmwareRun run_firmware(const Request& request, bool image);

// corvane-sim's refusal of the run (exit status 2), as a Refusal of ours.
void refuse_if_refused(const FirmwareRun& run);

}  // namespace compare
