// The fixture that converts one firmware's 2.5 s trace (the shared run) to a
// sigrok session at each of the table's sample rates, once for the suite:
//   make_rate_captures host|image SHARED_RUNS_DIR DIR
#include <cstdio>
#include <string>

#include "rate_table.h"
#include "shared_run.h"

int main(int argc, char** argv) {
  using namespace corvane::test;
  const std::string firmware = argc == 4 ? argv[1] : "";
  if (firmware != "host" && firmware != "image") {
    std::fprintf(stderr, "usage: make_rate_captures host|image SHARED_RUNS_DIR DIR\n");
    return 2;
  }
  const Shared run = firmware == "host" ? Shared::kCheckTrace : Shared::kCheckTraceImage;
  const std::string vcd = shared_run_files(run, argv[2]) + ".vcd";
  for (const SampleRate& r : kSampleRates) {
    const std::string sr = rate_capture(argv[3], firmware, r);
    const std::string partial = sr + ".partial.sr";
    std::remove(partial.c_str());
    const SimRun c = run_program(
        "/usr/bin/env", {"sigrok-cli", "-I", "vcd:downsample=" + std::to_string(r.downsample), "-i",
                         vcd, "-o", partial});
    if (c.status != 0 || std::rename(partial.c_str(), sr.c_str()) != 0) {
      std::fprintf(stderr, "make_rate_captures: sigrok-cli could not convert %s: %s", vcd.c_str(),
                   c.err.c_str());
      std::remove(partial.c_str());
      return 1;
    }
  }
  return 0;
}
