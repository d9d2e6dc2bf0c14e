// The scenario's expect steps judged against what the board shows (the
// observations the event log gets): each window is judged once it has
// closed, when an observation of its kind comes after it or the run ends.
// Windows still open when the run ends (a fault, a signal, a debugger's
// kill) are not judged: neither passed nor failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "instruments/expectation.h"
#include "vsoc/observer.h"

namespace sim {

class Expectations : public vsoc::Observer {
 public:
  enum class Verdict { kOpen, kPassed, kFailed, kNotJudged };
  struct Result {
    Expectation spec;
    Verdict verdict = Verdict::kOpen;
    std::string seen;  // kFailed: what the board showed instead
  };

  // `specs` must be valid (a kLineMatching's text a regex).
  explicit Expectations(std::vector<Expectation> specs);
  ~Expectations() override;

  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) override;
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override;

  // The run ended at `now`: every window closed by then is judged, the
  // others are not judged.
  void finish(vsoc::Ns now);

  const std::vector<Result>& results() const { return results_; }
  unsigned count(Verdict v) const;

  // "FILE:LINE: <step>: <seen>", the line a failure is reported with.
  static std::string failure_message(const Result& r);

 private:
  struct Line {
    vsoc::Ns t = 0;
    std::string text;
  };
  // What a window has seen so far (one per expectation, by index).
  struct Watch {
    std::optional<std::regex> regex;
    std::optional<Line> before, inside, after;  // console lines nearest the window
    uint64_t updates = 0;                       // DAC updates in the window
    std::optional<uint16_t> held;               // the DAC's code at the window's start
    std::vector<uint16_t> codes;                // codes taken in the window, each once
    std::vector<vsoc::Ns> highs;                // high times of the periods in it, each once
    bool found = false;
  };
  struct PwmRun {
    vsoc::Ns start = 0, high = 0, period = 0;
  };

  void close(size_t k);              // judges window k from what it has seen
  void periods_up_to(vsoc::Ns end);  // the current PWM run's periods before `end`
  static bool passed(const Expectation& s, const Watch& w);
  // What a window that failed saw instead.
  static std::string seen(const Expectation& s, const Watch& w);
  static std::string seen_line(const Expectation& s, const Watch& w);

  std::vector<Result> results_;
  std::vector<Watch> watches_;
  std::optional<PwmRun> pwm_;
};

}  // namespace sim
