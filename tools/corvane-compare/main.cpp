// corvane-compare: runs one scenario on the host build and on the image for
// the chip, and prints what must be the same and what may differ within a
// tolerance. Everything it is given is checked before the first run. Exit
// status 0 when the two agree, 1 when they do not (or a run faults, or the
// comparison cannot be written), 2 for bad options or inputs, 128 + the
// signal when interrupted.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/waveform.h"
#include "comparison.h"
#include "firmware_run.h"
#include "options/options.h"
#include "options/values.h"
#include "refusal.h"
#include "request.h"
#include "signals.h"

namespace {

namespace fs = std::filesystem;

// How far apart two runs' readings of a report may be: A0's change over
// the window in which the two runs may sample it (the report tolerance on
// either side of a sample, which comes shortly before the line), in mV, and
// 1 for the converter's rounding. Exact where A0 stands still or follows the
// board's outputs (--a0-from).
std::function<int(int64_t)> reading_tolerance(const compare::Request& r, int64_t tolerance_ns) {
  if (!r.scenario || r.options.a0_from != sim::Options::A0From::kSource || r.scenario->a0.empty())
    return {};
  auto level = std::make_shared<board::Waveform>(r.options.a0_microvolts);
  for (const board::Segment& s : r.scenario->a0) level->add(s);
  return [level, tolerance_ns](int64_t t) {
    constexpr int64_t kStep = 10'000;  // 10 us
    uint64_t lo = UINT64_MAX, hi = 0;
    for (int64_t u = std::max<int64_t>(0, t - 2 * tolerance_ns); u <= t + tolerance_ns;
         u += kStep) {
      const uint64_t v = (*level)(static_cast<vsoc::Ns>(u));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return hi == lo ? 0 : static_cast<int>((hi - lo + 999) / 1000) + 1;
  };
}

compare::Comparison compare_runs(const compare::FirmwareRun& host,
                                 const compare::FirmwareRun& on_chip, const compare::Request& r) {
  const compare::Run a =
      compare::read_run(host.events, host.out, nlohmann::json::parse(host.summary));
  const compare::Run b =
      compare::read_run(on_chip.events, on_chip.out, nlohmann::json::parse(on_chip.summary));
  compare::Tolerance tolerance;
  tolerance.report_ns = r.report_tolerance_ns;
  tolerance.rate = r.rate_tolerance / 100;
  tolerance.reading_mv = reading_tolerance(r, tolerance.report_ns);
  return compare::compare(a, b, tolerance);
}

int run(int argc, char** argv) {
  const compare::Request r = compare::read_request(argc, argv, fs::read_symlink("/proc/self/exe"));
  const compare::FirmwareRun host = compare::run_firmware(r, false);
  compare::refuse_if_refused(host);
  const compare::FirmwareRun on_chip = compare::run_firmware(r, true);
  compare::refuse_if_refused(on_chip);

  std::string what;
  for (const auto& a : r.args) what += " " + a;
  std::printf("corvane-compare:%s on the host build and on %s\n", what.c_str(), r.image.c_str());
  for (const compare::FirmwareRun* run : {&host, &on_chip}) {
    if (run->status != 0) {
      std::printf("corvane-compare: the %s run failed: %s",
                  run == &host ? "host build's" : "image's", run->err.c_str());
      return 1;
    }
  }
  const compare::Comparison c = compare_runs(host, on_chip, r);
  for (const auto& line : c.lines) std::printf("%s\n", line.c_str());
  std::printf("corvane-compare: %s\n",
              c.same ? "the same, timing within the tolerances" : "they differ");
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "corvane-compare: cannot write the comparison to standard output\n");
    return 1;
  }
  return c.same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  compare::end_on_signals();
  // A closed pipe on standard output is a failed write, said and exit 1.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const compare::Refusal& refusal) {
    std::fprintf(stderr, "corvane-compare: %s\n", sim::printable(refusal.message).c_str());
    return 2;
  } catch (const compare::Interrupted& i) {
    std::fputs(compare::interrupted_line(i.signal), stderr);
    return 128 + i.signal;
  }
}
