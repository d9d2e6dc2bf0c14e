#include "stimuli/scenario.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <variant>

#include "options/values.h"

namespace sim {
namespace {

using board::Level;
using board::Ramp;
using board::Samples;
using board::Segment;
using board::Sine;
using Kind = ScenarioStep::Kind;
using vsoc::kMs;
using vsoc::kS;

TEST(Scenario, EveryKindOfStepIsRead) {
  struct Case {
    const char* line;
    std::optional<Segment> a0;
    std::optional<ScenarioStep> step;
  };
  const Case cases[] = {
      {"at 500ms a0 1.2", Segment{500 * kMs, Level{1'200'000}}, {}},
      {"at 0s a0 0", Segment{0, Level{0}}, {}},
      {"at 1.5s a0 3.3  # full scale", Segment{1'500 * kMs, Level{3'300'000}}, {}},
      {"at 1s a0 ramp 0.5 to 3.0 over 2s", Segment{kS, Ramp{500'000, 3'000'000, 2 * kS}}, {}},
      {"\tat 1s   a0 ramp 3 to 0 over 250us", Segment{kS, Ramp{3'000'000, 0, 250'000}}, {}},
      {"at 0s a0 sine 1.65 amplitude 1.0 frequency 2Hz",
       Segment{0, Sine{1'650'000, 1'000'000, 2'000}},
       {}},
      {"at 1min a0 sine 1 amplitude 1 frequency 0.25Hz",
       Segment{60 * kS, Sine{1'000'000, 1'000'000, 250}},
       {}},
      {"at 2s dac unplug", {}, ScenarioStep{2 * kS, Kind::kDacUnplug}},
      {"at 2.5s dac plug", {}, ScenarioStep{2'500 * kMs, Kind::kDacPlug}},
      {"at 3s dac-vdd 5.0", {}, ScenarioStep{3 * kS, Kind::kDacVdd, 5'000'000}},
      {"at 3s dac-vdd 5.5", {}, ScenarioStep{3 * kS, Kind::kDacVdd, 5'500'000}},
      {"at 1s adc stuck for 200ms", {}, ScenarioStep{kS, Kind::kAdcStuck, 0, 200 * kMs}},
      {"at 1s irq hold for 350ms", {}, ScenarioStep{kS, Kind::kIrqHold, 0, 350 * kMs}},
  };
  for (const auto& c : cases) {
    const ScenarioResult r = parse_scenario(c.line, "s.txt");
    ASSERT_TRUE(r.scenario) << c.line << ": " << r.error;
    const Scenario& s = *r.scenario;
    if (c.a0) {
      ASSERT_EQ(s.a0.size(), 1u) << c.line;
      EXPECT_EQ(s.a0[0], *c.a0) << c.line;
      EXPECT_EQ(s.first_a0_line, 1) << c.line;
      EXPECT_TRUE(s.steps.empty()) << c.line;
    } else {
      ASSERT_EQ(s.steps.size(), 1u) << c.line;
      EXPECT_EQ(s.steps[0], *c.step) << c.line;
      EXPECT_TRUE(s.a0.empty()) << c.line;
      EXPECT_EQ(s.first_a0_line, 0) << c.line;
    }
  }
}

TEST(Scenario, CommentsAndBlankLinesAreSkippedAndStepsKeepTheirOrder) {
  const ScenarioResult r = parse_scenario(
      "# the DAC drops out\r\n\n   \nat 1s dac unplug\nat 1s a0 2 # same time\n"
      "at 1.2s dac plug\n# end",
      "s.txt");
  ASSERT_TRUE(r.scenario) << r.error;
  EXPECT_EQ(r.scenario->first_a0_line, 5);
  ASSERT_EQ(r.scenario->steps.size(), 2u);
  EXPECT_EQ(r.scenario->steps[0].kind, Kind::kDacUnplug);
  EXPECT_EQ(r.scenario->steps[1].kind, Kind::kDacPlug);
  EXPECT_TRUE(parse_scenario("", "empty.txt").scenario);
}

TEST(Scenario, StepsOfACrlfFileReadAsTheyDoWithLineFeeds) {
  const char* lines[] = {
      "# from a Windows editor",
      "at 0s a0 1.2",
      "at 500ms a0 ramp 0.5 to 3.0 over 250us",
      "at 1s dac unplug  # drops out",
      "at 1.2s dac plug",
      "at 2s dac-vdd 5.0",
      "at 3s adc stuck for 200ms",
      "at 4s irq hold for 350ms",
      "at 5s a0 sine 1.65 amplitude 1.0 frequency 2Hz",
  };
  std::string lf, crlf;
  for (const char* line : lines) lf += std::string(line) + "\n", crlf += std::string(line) + "\r\n";
  const ScenarioResult want = parse_scenario(lf, "s.txt");
  const ScenarioResult got = parse_scenario(crlf, "s.txt");
  ASSERT_TRUE(want.scenario) << want.error;
  ASSERT_TRUE(got.scenario) << got.error;
  ASSERT_EQ(got.scenario->steps.size(), 5u);
  EXPECT_EQ(got.scenario->steps, want.scenario->steps);
  EXPECT_EQ(got.scenario->steps[1], (ScenarioStep{1'200 * kMs, Kind::kDacPlug}));
  EXPECT_EQ(got.scenario->steps[4], (ScenarioStep{4 * kS, Kind::kIrqHold, 0, 350 * kMs}));
  ASSERT_EQ(got.scenario->a0.size(), 3u);
  EXPECT_EQ(got.scenario->a0, want.scenario->a0);
  EXPECT_EQ(got.scenario->a0[0], (Segment{0, Level{1'200'000}}));
  EXPECT_EQ(got.scenario->a0[2], (Segment{5 * kS, Sine{1'650'000, 1'000'000, 2'000}}));
  EXPECT_EQ(got.scenario->first_a0_line, 2);
  // A bad line is named the same way, with no carriage return in the message.
  const ScenarioResult bad = parse_scenario("at 1s a0 1\r\nat 2s dac off\r\n", "s.txt");
  EXPECT_EQ(bad.error, "s.txt:2: expected plug or unplug after 'dac', got 'off'");
}

TEST(Scenario, BadLinesAreNamedWithTheirNumberAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"# a comment\nat 1s a0 1\n\nat 2s dac unplug\n\n# more\nat soon a0 1\nat 9s a0 1\n",
       "s.txt:7: expected a duration after 'at', got 'soon'"},
      {"in 1s a0 1", "s.txt:1: expected a step 'at <time> ...', got 'in'"},
      {"at", "s.txt:1: expected a duration after 'at', got the end of the line"},
      {"at 5 a0 1", "s.txt:1: expected a duration after 'at', got '5'"},
      {"at 1s",
       "s.txt:1: expected a0, dac, dac-vdd, adc, irq or expect after the time, got the end of "
       "the line"},
      {"at 1s a1 1",
       "s.txt:1: expected a0, dac, dac-vdd, adc, irq or expect after the time, got 'a1'"},
      {"at 1s a0 3.4",
       "s.txt:1: expected volts from 0 to 3.3, or ramp, sine, csv after 'a0', got '3.4'"},
      {"at 1s a0 1.2V",
       "s.txt:1: expected volts from 0 to 3.3, or ramp, sine, csv after 'a0', got '1.2V'"},
      {"at 1s a0 1 2", "s.txt:1: unexpected '2' at the end of the step"},
      {"at 1s a0 ramp 0 to 4 over 1s", "s.txt:1: expected volts after 'to' from 0 to 3.3, got '4'"},
      {"at 1s a0 ramp 0 3 over 1s", "s.txt:1: expected 'to' after the ramp's first level, got '3'"},
      {"at 1s a0 ramp 0 to 3 over 0s", "s.txt:1: the duration after 'over' must be above 0"},
      {"at 1s a0 sine 1 amplitude 1.5 frequency 2Hz",
       "s.txt:1: the sine leaves 0 to 3.3 V: the middle level +/- the amplitude must stay in it"},
      {"at 1s a0 sine 1 amplitude 1 frequency 2",
       "s.txt:1: expected a frequency above 0 and up to 1000Hz after 'frequency', got '2'"},
      {"at 1s a0 sine 1 amplitude 1 frequency 2000Hz",
       "s.txt:1: expected a frequency above 0 and up to 1000Hz after 'frequency', got '2000Hz'"},
      {"at 1s dac", "s.txt:1: expected plug or unplug after 'dac', got the end of the line"},
      {"at 1s dac off", "s.txt:1: expected plug or unplug after 'dac', got 'off'"},
      {"at 1s dac-vdd 0", "s.txt:1: expected a supply voltage from above 0 to 5.5, got '0'"},
      {"at 1s dac-vdd 5.6", "s.txt:1: expected a supply voltage from above 0 to 5.5, got '5.6'"},
      {"at 1s adc stuck", "s.txt:1: expected 'for' after 'stuck', got the end of the line"},
      {"at 1s adc stuck for 0ms", "s.txt:1: the duration after 'for' must be above 0"},
      {"at 1s irq hold 350ms", "s.txt:1: expected 'for' after 'hold', got '350ms'"},
      {"at 1s irq off for 1s", "s.txt:1: expected 'hold' after 'irq', got 'off'"},
      {"at 2s a0 1\nat 1s a0 2",
       "s.txt:2: step at 1s comes before the one above at 2s: steps go in order of time"},
  };
  for (const auto& c : cases) {
    const ScenarioResult r = parse_scenario(c.text, "s.txt");
    EXPECT_FALSE(r.scenario) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(ScenarioCsv, RowsOfTimeAndVoltsRelativeToTheStep) {
  std::string error;
  const auto s = parse_csv_samples(
      "time,volts\n# from the bench\n0, 0.5\n0.25,1\n\n300ms , 3.3\r\n2s,0\n", "w.csv", error);
  ASSERT_TRUE(s) << error;
  const std::vector<Samples::Point> want = {
      {0, 500'000}, {250 * kMs, 1'000'000}, {300 * kMs, 3'300'000}, {2 * kS, 0}};
  EXPECT_EQ(s->points, want);
}

TEST(ScenarioCsv, BadRowsAreNamedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"0,1\n1,3.4\n", "w.csv:2: expected volts from 0 to 3.3, got '3.4'"},
      {"time,volts\n0,1\n0.5\n", "w.csv:3: expected a row 'time,volts', got '0.5'"},
      {"0,1,2\n", "w.csv:1: expected a row 'time,volts', got '0,1,2'"},
      {"0,1\n-1,1\n", "w.csv:2: expected a time like 0.25 or 250ms, got '-1'"},
      {"0,1\n1e3,1\n", "w.csv:2: expected a time like 0.25 or 250ms, got '1e3'"},
      {"# x\n\n1,1\n1s,2\n", "w.csv:4: time '1s' is not after the row before: times must increase"},
      {"0,1\ntime,volts\n", "w.csv:2: expected a time like 0.25 or 250ms, got 'time'"},
      {"time,volts\n# nothing\n", "w.csv: no 'time,volts' rows"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_csv_samples(c.text, "w.csv", error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A directory with a scenario and its CSV files, removed afterwards.
struct ScenarioFiles : ::testing::Test {
  std::filesystem::path dir;
  ScenarioFiles() {
    std::string tmpl = "/tmp/corvane-scenario-XXXXXX";
    dir = mkdtemp(tmpl.data());
  }
  ~ScenarioFiles() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
};

TEST_F(ScenarioFiles, CsvPathsAreRelativeToTheScenarioFile) {
  write("waves/ramp.csv", "0,0\n1,3.3\n");
  const std::string path = write("s.txt", "at 2s a0 csv waves/ramp.csv\n");
  const ScenarioResult r = load_scenario(path);
  ASSERT_TRUE(r.scenario) << r.error;
  ASSERT_EQ(r.scenario->a0.size(), 1u);
  EXPECT_EQ(r.scenario->a0[0].start, 2 * kS);
  const auto& s = std::get<Samples>(r.scenario->a0[0].shape);
  EXPECT_EQ(s.points.back(), (Samples::Point{kS, 3'300'000}));
}

TEST_F(ScenarioFiles, AByteOrderMarkAtTheStartIsSkippedAndEveryFileReadIsListed) {
  write("ramp.csv", "\xEF\xBB\xBFtime,volts\n0,0\n1,3.3\n");
  const std::string path = write("s.txt",
                                 "\xEF\xBB\xBF"
                                 "at 2s a0 csv ramp.csv\nat 3s dac unplug\n");
  const ScenarioResult r = load_scenario(path);
  ASSERT_TRUE(r.scenario) << r.error;
  EXPECT_EQ(std::get<Samples>(r.scenario->a0.at(0).shape).points.size(), 2u);
  EXPECT_EQ(r.scenario->files, (std::vector<std::string>{path, (dir / "ramp.csv").string()}));
  ASSERT_EQ(r.scenario->step_lines.size(), 2u);
  EXPECT_EQ(r.scenario->step_lines[1].at, 3 * kS);
  EXPECT_EQ(r.scenario->step_lines[1].line, 2);
  // Only at the start: elsewhere it is a byte like any other.
  EXPECT_FALSE(load_scenario(write("m.txt",
                                   "at 1s a0 1\n\xEF\xBB\xBF"
                                   "at 2s a0 1\n"))
                   .scenario);
}

TEST_F(ScenarioFiles, BadOrMissingFilesAreNamed) {
  write("bad.csv", "0,1\n1,2\n2,9\n");
  const std::string bad = write("s.txt", "\nat 1s a0 csv bad.csv\n");
  EXPECT_EQ(load_scenario(bad).error, (dir / "bad.csv").string() +
                                          ":3: expected volts from 0 to 3.3, got '9' (csv of " +
                                          bad + ":2)");
  const std::string missing = write("m.txt", "at 1s a0 csv none.csv\n");
  EXPECT_EQ(
      load_scenario(missing).error,
      missing + ":1: cannot read " + (dir / "none.csv").string() + ": No such file or directory");
  EXPECT_EQ(
      load_scenario((dir / "nope.txt").string()).error,
      "--scenario: cannot read " + (dir / "nope.txt").string() + ": No such file or directory");
}

TEST(Options, A0FromTakesTheDacOrAnRcWithSiValues) {
  Options o;
  ASSERT_TRUE(parse_a0_from("dac", o));
  EXPECT_EQ(o.a0_from, Options::A0From::kDac);
  ASSERT_TRUE(parse_a0_from("pwm-rc:10k,4.7u", o));
  EXPECT_EQ(o.a0_from, Options::A0From::kPwmRc);
  EXPECT_DOUBLE_EQ(o.rc_ohms, 10e3);
  EXPECT_DOUBLE_EQ(o.rc_farads, 4.7e-6);
  ASSERT_TRUE(parse_a0_from("pwm-rc:1Mohm,100nF", o));
  EXPECT_DOUBLE_EQ(o.rc_ohms, 1e6);
  EXPECT_DOUBLE_EQ(o.rc_farads, 100e-9);
  ASSERT_TRUE(parse_a0_from("pwm-rc:220,1m", o));
  EXPECT_DOUBLE_EQ(o.rc_ohms, 220);
  EXPECT_DOUBLE_EQ(o.rc_farads, 1e-3);
  for (const char* bad : {"DAC", "pwm", "pwm-rc:", "pwm-rc:10k", "pwm-rc:10k,", "pwm-rc:0,1u",
                          "pwm-rc:10x,1u", "pwm-rc:10k,1uu", "pwm-rc:-1k,1u", "pwm-rc:1e3,1u"})
    EXPECT_FALSE(parse_a0_from(bad, o)) << bad;
}

TEST(Options, A0FromAndScenarioOnTheCommandLine) {
  const char* ok[] = {"corvane-sim", "--a0-from", "pwm-rc:1M,10u", "--scenario", "s.txt"};
  const auto r = parse_options(5, ok);
  ASSERT_EQ(r.status, ParseResult::Status::kRun) << r.text;
  EXPECT_EQ(r.options.a0_from, Options::A0From::kPwmRc);
  EXPECT_EQ(r.options.scenario_path, "s.txt");
  const char* both[] = {"corvane-sim", "--a0", "1", "--a0-from", "dac"};
  EXPECT_EQ(parse_options(5, both).status, ParseResult::Status::kError);
  const char* code[] = {"corvane-sim", "--a0-code", "5", "--a0-from", "dac"};
  EXPECT_EQ(parse_options(5, code).status, ParseResult::Status::kError);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

TEST(ScenarioExpect, EveryKindOfExpectStepIsRead) {
  using EKind = Expectation::Kind;
  struct Case {
    const char* line;
    EKind kind;
    vsoc::Ns at, span;
    const char* text = "";
    double rate_min = 0, rate_max = 0;
    uint16_t code = 0;
    vsoc::Ns high = 0;
  };
  const Case cases[] = {
      {"at 2.2s expect line \"The analog input is :2000mv\" within 50ms", EKind::kLine, 2'200 * kMs,
       50 * kMs, "The analog input is :2000mv"},
      // '#' in quotes is text; \" a quote, \\ a backslash, other backslashes kept.
      {"at 1s expect line \"a # b \\\"c\\\" \\\\ \\d\" within 1s  # comment", EKind::kLine, kS, kS,
       "a # b \"c\" \\ \\d"},
      {"at 1s expect line \"\" within 1s", EKind::kLine, kS, kS, ""},
      {"at 1s expect line matching \"^The .* :(\\d+)mv$\" within 2s", EKind::kLineMatching, kS,
       2 * kS, "^The .* :(\\d+)mv$"},
      {"at 0s expect no line for 1s", EKind::kNoLine, 0, kS},
      {"at 3s expect dac rate 3000 to 3400.5 over 500ms", EKind::kDacRate, 3 * kS, 500 * kMs, "",
       3000, 3400.5},
      {"at 3s expect dac rate 0 to 0 over 1s", EKind::kDacRate, 3 * kS, kS},
      {"at 1s expect dac code 4095 within 10ms", EKind::kDacCode, kS, 10 * kMs, "", 0, 0, 4095},
      {"at 1s expect d12 high 312us within 100ms", EKind::kD12High, kS, 100 * kMs, "", 0, 0, 0,
       312'000},
      {"at 1s expect d12 high 0us within 100ms", EKind::kD12High, kS, 100 * kMs},
  };
  for (const auto& c : cases) {
    const ScenarioResult r = parse_scenario(std::string("\n") + c.line, "dir/s.txt");
    ASSERT_TRUE(r.scenario) << c.line << ": " << r.error;
    ASSERT_EQ(r.scenario->expectations.size(), 1u) << c.line;
    EXPECT_TRUE(r.scenario->steps.empty() && r.scenario->a0.empty()) << c.line;
    const Expectation& e = r.scenario->expectations[0];
    EXPECT_EQ(e.kind, c.kind) << c.line;
    EXPECT_EQ(e.at, c.at) << c.line;
    EXPECT_EQ(e.span, c.span) << c.line;
    EXPECT_EQ(e.text, c.text) << c.line;
    EXPECT_EQ(e.rate_min, c.rate_min) << c.line;
    EXPECT_EQ(e.rate_max, c.rate_max) << c.line;
    EXPECT_EQ(e.code, c.code) << c.line;
    EXPECT_EQ(e.high_ns, c.high) << c.line;
    EXPECT_EQ(e.where(), "dir/s.txt:2") << c.line;
    const std::string line = c.line;
    EXPECT_EQ(e.step, line.substr(0, line.find("  #"))) << c.line;
  }
}

TEST(ScenarioExpect, BadExpectStepsAreNamedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"at 1s expect",
       "s.txt:1: expected line, no, dac or d12 after 'expect', got the end of the line"},
      {"at 1s expect lines \"x\" within 1s",
       "s.txt:1: expected line, no, dac or d12 after 'expect', got 'lines'"},
      {"at 1s expect line x within 1s",
       "s.txt:1: expected a text or 'matching' in double quotes after 'line', got 'x'"},
      {"at 1s expect line \"x within 1s", "s.txt:1: the quoted text after 'line' is never closed"},
      {"at 1s expect line \"x\\\" within 1s",
       "s.txt:1: the quoted text after 'line' is never closed"},
      {"at 1s expect line \"x\" within",
       "s.txt:1: expected a duration after 'within', got the end of the line"},
      {"at 1s expect line \"x\" within 0s", "s.txt:1: the duration after 'within' must be above 0"},
      {"at 1s expect line \"x\" for 1s", "s.txt:1: expected 'within' after the line, got 'for'"},
      {"at 1s expect line \"x\" within 1s more",
       "s.txt:1: unexpected 'more' at the end of the step"},
      {"at 1s expect line matching \"(\" within 1s",
       "s.txt:1: the regular expression '(' is not valid: "},
      {"at 1s expect no line within 1s", "s.txt:1: expected 'for' after 'no line', got 'within'"},
      {"at 1s expect dac rate 3400 to 3000 over 1s",
       "s.txt:1: the rates go from the lowest to the highest: 'rate A to B' with A <= B"},
      {"at 1s expect dac rate 3k to 4k over 1s",
       "s.txt:1: expected updates a second (a number) after 'rate', got '3k'"},
      {"at 1s expect dac rate -1 to 4 over 1s",
       "s.txt:1: expected updates a second (a number) after 'rate', got '-1'"},
      {"at 1s expect dac code 4096 within 1s",
       "s.txt:1: expected a code from 0 to 4095 after 'code', got '4096'"},
      {"at 1s expect dac volts 1 within 1s",
       "s.txt:1: expected rate or code after 'dac', got 'volts'"},
      {"at 1s expect d12 high 312 within 1s",
       "s.txt:1: expected a duration after 'high', got '312'"},
      {"at 2s expect no line for 1s\nat 1s expect no line for 1s",
       "s.txt:2: step at 1s comes before the one above at 2s: steps go in order of time"},
  };
  for (const auto& c : cases) {
    const ScenarioResult r = parse_scenario(c.text, "s.txt");
    EXPECT_FALSE(r.scenario) << c.text;
    EXPECT_EQ(r.error.substr(0, std::string(c.error).size()), c.error) << c.text;
  }
}

TEST(ScenarioLive, AStepWithoutItsTimeIsAppliedNow) {
  Scenario into;
  EXPECT_EQ(parse_live_step("a0 ramp 1 to 2 over 3s", 1'500 * kMs, 1, into), "");
  EXPECT_EQ(parse_live_step("  dac   unplug  # typed", 2 * kS, 2, into), "");
  EXPECT_EQ(parse_live_step("", 2 * kS, 3, into), "");
  EXPECT_EQ(parse_live_step("  # nothing", 2 * kS, 3, into), "");
  ASSERT_EQ(into.a0.size(), 1u);
  EXPECT_EQ(into.a0[0], (Segment{1'500 * kMs, Ramp{1'000'000, 2'000'000, 3 * kS}}));
  ASSERT_EQ(into.steps.size(), 1u);
  EXPECT_EQ(into.steps[0], (ScenarioStep{2 * kS, Kind::kDacUnplug}));
  ASSERT_EQ(into.step_lines.size(), 2u);
  EXPECT_EQ(into.step_lines[1].text, "dac unplug");  // as a scenario replays it

  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"a0 4", "expected volts from 0 to 3.3, or ramp, sine, csv after 'a0', got '4'"},
      {"at 1s a0 2", "expected a step: a0, dac, dac-vdd, adc or irq, got 'at'"},
      {"adc stuck for", "expected a duration after 'for', got the end of the line"},
      {"expect no line for 1s", "expect steps go in a scenario file (--scenario)"},
  };
  for (const auto& c : bad) {
    Scenario none;
    EXPECT_EQ(parse_live_step(c.text, kS, 1, none), c.error) << c.text;
    EXPECT_TRUE(none.step_lines.empty() && none.a0.empty() && none.steps.empty()) << c.text;
  }
}

}  // namespace
}  // namespace sim
