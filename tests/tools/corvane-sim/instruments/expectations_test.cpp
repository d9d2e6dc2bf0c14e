#include "instruments/expectations.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using Kind = Expectation::Kind;
using Verdict = Expectations::Verdict;
using vsoc::kMs;
using vsoc::kS;

const char* const kLine = "The analog input is :1650mv\r\n";

Expectation window(Kind kind, vsoc::Ns at, vsoc::Ns span) {
  Expectation e;
  e.kind = kind;
  e.at = at;
  e.span = span;
  e.file = "s.txt";
  e.line = 7;
  e.step = "the step";
  return e;
}

Expectation line(const char* text, vsoc::Ns at, vsoc::Ns span, Kind kind = Kind::kLine) {
  Expectation e = window(kind, at, span);
  e.text = text;
  return e;
}

// One expectation judged on a run that shows console lines at `starts`
// (each `text`) and ends at `end`.
Expectations::Result judged_on_lines(const Expectation& e, std::vector<vsoc::Ns> starts,
                                     vsoc::Ns end, const char* text = kLine) {
  Expectations x({e});
  for (const vsoc::Ns t : starts) x.console(t, t + 30 * kMs, text);
  x.finish(end);
  return x.results()[0];
}

TEST(Expectations, ConsoleLinesStartInTheWindowBothEndsIncluded) {
  const vsoc::Ns at = kS, span = 100 * kMs;
  struct Case {
    const char* what;
    Expectation e;
    std::vector<vsoc::Ns> starts;
    Verdict verdict;
  };
  const Case cases[] = {
      {"at the start", line("The analog input is :1650mv", at, span), {at}, Verdict::kPassed},
      {"at the end", line("The analog input is :1650mv", at, span), {at + span}, Verdict::kPassed},
      {"just before", line("The analog input is :1650mv", at, span), {at - 1}, Verdict::kFailed},
      {"just after",
       line("The analog input is :1650mv", at, span),
       {at + span + 1},
       Verdict::kFailed},
      {"another text", line("The analog input is :2000mv", at, span), {at + 1}, Verdict::kFailed},
      {"the CR LF is not the text's",
       line("The analog input is :1650mv\r\n", at, span),
       {at},
       Verdict::kFailed},
      {"a regex found in the line",
       line("input is :1[0-9]{3}mv", at, span, Kind::kLineMatching),
       {at + 5},
       Verdict::kPassed},
      {"an anchored regex",
       line("^:1650mv$", at, span, Kind::kLineMatching),
       {at + 5},
       Verdict::kFailed},
      {"no line: none", window(Kind::kNoLine, at, span), {at - 1, at + span + 1}, Verdict::kPassed},
      {"no line: one at the end", window(Kind::kNoLine, at, span), {at + span}, Verdict::kFailed},
  };
  for (const auto& c : cases) {
    const auto r = judged_on_lines(c.e, c.starts, 5 * kS);
    EXPECT_EQ(r.verdict, c.verdict) << c.what << ": " << r.seen;
    EXPECT_EQ(r.seen.empty(), c.verdict == Verdict::kPassed) << c.what;
  }
}

TEST(Expectations, AFailedLineNamesTheNearestLineAndItsTime) {
  const Expectation e = line("The analog input is :2000mv", 2 * kS, 100 * kMs);
  // Before the window by 0.3 s, after it by 0.2 s: the later one is nearer.
  EXPECT_EQ(judged_on_lines(e, {1'700 * kMs, 2'300 * kMs}, 5 * kS).seen,
            "no console line in the window; the nearest was \"The analog input is :1650mv\" at "
            "2.300000000 s");
  EXPECT_EQ(judged_on_lines(e, {1'900 * kMs, 2'300 * kMs}, 5 * kS).seen,
            "no console line in the window; the nearest was \"The analog input is :1650mv\" at "
            "1.900000000 s");
  EXPECT_EQ(judged_on_lines(e, {2'050 * kMs}, 5 * kS).seen,
            "no line in the window matched: the first was \"The analog input is :1650mv\" at "
            "2.050000000 s");
  EXPECT_EQ(judged_on_lines(e, {}, 5 * kS).seen,
            "no console line in the window, nor before or after it");
  Expectations::Result r = judged_on_lines(e, {1'900 * kMs}, 5 * kS);
  EXPECT_EQ(Expectations::failure_message(r),
            "s.txt:7: the step: no console line in the window; the nearest was \"The analog "
            "input is :1650mv\" at 1.900000000 s");
}

TEST(Expectations, WindowsOpenWhenTheRunEndsAreNotJudged) {
  Expectations x(
      {line("x", kS, 100 * kMs), line("y", 2 * kS, 100 * kMs), window(Kind::kNoLine, 3 * kS, kS)});
  x.console(1'050 * kMs, 1'080 * kMs, "x\r\n");
  EXPECT_EQ(x.results()[0].verdict, Verdict::kPassed);  // at once, before the window closes
  x.finish(2'100 * kMs);  // the second window closes exactly at the end
  EXPECT_EQ(x.results()[1].verdict, Verdict::kFailed);
  EXPECT_EQ(x.results()[2].verdict, Verdict::kNotJudged);
  EXPECT_EQ(x.count(Verdict::kPassed), 1u);
  EXPECT_EQ(x.count(Verdict::kFailed), 1u);
  EXPECT_EQ(x.count(Verdict::kNotJudged), 1u);
}

TEST(Expectations, DacRateCountsTheUpdatesInTheWindowPerSecond) {
  struct Case {
    double min, max;
    Verdict verdict;
  };
  // An update every 1 ms from 0 to 2 s: [0.5 s, 1.5 s] holds 1001 of them.
  const Case cases[] = {{1000, 1002, Verdict::kPassed},
                        {1001, 1001, Verdict::kPassed},
                        {900, 1000.9, Verdict::kFailed},
                        {1001.1, 2000, Verdict::kFailed}};
  for (const auto& c : cases) {
    Expectation e = window(Kind::kDacRate, 500 * kMs, kS);
    e.rate_min = c.min;
    e.rate_max = c.max;
    Expectations x({e});
    for (vsoc::Ns t = 0; t <= 2 * kS; t += kMs) x.dac(t, 100, 0);
    EXPECT_EQ(x.results()[0].verdict, c.verdict) << c.min;  // judged by the update after it
    x.finish(3 * kS);
    if (c.verdict == Verdict::kFailed) {
      EXPECT_EQ(x.results()[0].seen,
                "measured 1001.0 updates a second (1001 updates in 1.000000 s)");
    }
  }
}

TEST(Expectations, DacCodeHeldAtTheStartOrTakenInTheWindow) {
  struct Case {
    const char* what;
    uint16_t code;
    Verdict verdict;
    const char* seen;
  };
  // Codes 10 at 0, 20 at 1 s, 30 at 2 s, 40 at 3 s; the window is [1 s, 2 s].
  const Case cases[] = {
      {"held from its start", 20, Verdict::kPassed, ""},
      {"taken at its end", 30, Verdict::kPassed, ""},
      {"before it", 10, Verdict::kFailed,
       "the DAC held code 20 at the start, then took 30 (1 update in the window)"},
      {"after it", 40, Verdict::kFailed,
       "the DAC held code 20 at the start, then took 30 (1 update in the window)"},
  };
  for (const auto& c : cases) {
    Expectation e = window(Kind::kDacCode, kS, kS);
    e.code = c.code;
    Expectations x({e});
    for (int k = 0; k < 4; ++k) x.dac(k * kS, static_cast<uint16_t>(10 * (k + 1)), 0);
    x.finish(5 * kS);
    EXPECT_EQ(x.results()[0].verdict, c.verdict) << c.what;
    EXPECT_EQ(x.results()[0].seen, c.seen) << c.what;
  }
  Expectation e = window(Kind::kDacCode, kS, kS);
  Expectations never({e});
  never.finish(5 * kS);
  EXPECT_EQ(never.results()[0].seen, "the DAC had no code at the start, no update in the window");
}

TEST(Expectations, D12PeriodsContinueBetweenTheReportedChanges) {
  // Reported: high 1 ms from 0 (period 20 ms), 2 ms from 100 ms; the run ends at 300 ms.
  struct Case {
    const char* what;
    vsoc::Ns at, span, high;
    Verdict verdict;
    const char* seen;
  };
  const Case cases[] = {
      {"a period between the reports", 41 * kMs, 19 * kMs, kMs, Verdict::kPassed, ""},
      {"no period starts in it", 41 * kMs, 18 * kMs, kMs, Verdict::kFailed,
       "no period of D12 started in the window"},
      {"the change's own period", 100 * kMs, 1, 2 * kMs, Verdict::kPassed, ""},
      {"the old high time ends at the change", 100 * kMs, 1, kMs, Verdict::kFailed,
       "the periods that started in the window were high for 2.000 ms"},
      {"the last run up to the end", 280 * kMs, 20 * kMs, 2 * kMs, Verdict::kPassed, ""},
      {"both high times in it", 80 * kMs, 40 * kMs, 3 * kMs, Verdict::kFailed,
       "the periods that started in the window were high for 1.000 ms, 2.000 ms"},
  };
  for (const auto& c : cases) {
    Expectation e = window(Kind::kD12High, c.at, c.span);
    e.high_ns = c.high;
    Expectations x({e});
    x.pwm(0, kMs, 20 * kMs);
    x.pwm(100 * kMs, 2 * kMs, 20 * kMs);
    x.finish(300 * kMs);
    EXPECT_EQ(x.results()[0].verdict, c.verdict) << c.what;
    EXPECT_EQ(x.results()[0].seen, c.seen) << c.what;
  }
}

}  // namespace
}  // namespace sim
