// The firmware on the virtual board, each scenario from a fresh reset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "shared_run.h"
#include "sim_run.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// One character on the console: 10 bits at 9600 baud.
constexpr double kCharNs = 1e10 / 9600;

int64_t t_of(const json& e) {
  return e.at("t_ns").get<int64_t>();
}

// Each test runs on the host build and on the image, with the same expectations.
struct FirmwareRun : ::testing::TestWithParam<Firmware> {
  SimRun run(std::vector<std::string> args, bool with_events = true) {
    return run_sim(on(GetParam(), std::move(args)), with_events);
  }
  // The 3 s run of the default board, shared by the suite.
  const SimRun& default_run() { return shared_run(default_run_of(GetParam())).run; }
};

// When main armed the tick: the first DAC frame starts right after it.
int64_t main_start(const SimRun& r) {
  return t_of(r.of_kind("i2c").at(0));
}

std::string report(int mv) {
  return "The analog input is :" + std::to_string(mv) + "mv\r\n";
}

// Reports come every 1.1 s after main starts, each late by at most `late_max`.
void expect_report_times(const SimRun& r, int64_t late_min, int64_t late_max) {
  const auto& lines = r.of_kind("console");
  const int64_t t0 = main_start(r);
  for (size_t k = 0; k < lines.size(); ++k) {
    const int64_t late = t_of(lines[k]) - (t0 + static_cast<int64_t>(k + 1) * kReportPeriod);
    const int64_t idle = k == 0 ? kIdleFrameNs : 0;  // the console opens
    EXPECT_GE(late, late_min + idle) << "report " << k + 1;
    EXPECT_LE(late, late_max + idle) << "report " << k + 1;
  }
}

TEST_P(FirmwareRun, StreamsTheTableAsStoredInOrderAndWraps) {
  const auto& frames = default_run().of_kind("i2c");
  ASSERT_GT(frames.size(), 100u);
  for (size_t n = 0; n < frames.size(); ++n) {
    const auto& f = frames[n];
    const uint16_t code = kTable[n % 32];
    ASSERT_EQ(f.at("addr"), 0x60) << "frame " << n;
    ASSERT_EQ(f.at("rw"), "w");
    ASSERT_TRUE(f.at("ack").get<bool>());
    ASSERT_EQ(f.at("data"), json::array({code >> 8, code & 0xFF})) << "frame " << n;
  }
  EXPECT_EQ(frames[0].at("data"), json::array({0x07, 0xFF}));
  EXPECT_EQ(frames[31].at("data"), json::array({0x06, 0x6F}));
  EXPECT_EQ(frames[32].at("data"), json::array({0x07, 0xFF}));

  const auto& dac = default_run().of_kind("dac");
  ASSERT_EQ(dac.size(), frames.size());
  EXPECT_DOUBLE_EQ(dac[0].at("volts").get<double>(), 1.649194);  // 3.3 V x 2047 / 4096
  // The whole table through the DAC's output, the codes with bit 11 set too.
  for (size_t n = 0; n < dac.size(); ++n) {
    const uint16_t code = kTable[n % 32];
    ASSERT_EQ(dac[n].at("code"), code) << "update " << n;
    ASSERT_NEAR(dac[n].at("volts").get<double>(), 3.3 * code / 4096, 1e-6) << "update " << n;
  }
}

TEST_P(FirmwareRun, DacRateIsSetByTheBusAndHoldsDuringEachReport) {
  const SimRun& r = default_run();
  const auto& dac = r.of_kind("dac");
  ASSERT_GT(dac.size(), 2u);
  // While streaming (the gaps of the report holds left out).
  int64_t streaming = 0, updates = 0;
  for (size_t k = 1; k < dac.size(); ++k) {
    const int64_t gap = t_of(dac[k]) - t_of(dac[k - 1]);
    if (gap < 2 * kMs) streaming += gap, ++updates;
  }
  const double rate = static_cast<double>(updates) / (static_cast<double>(streaming) / kS);
  EXPECT_GE(rate, kMinFrameRate);
  EXPECT_LE(rate, kBusFrameRate);

  // The loop is held while the line is sent: the transmitter takes two characters at
  // once, then one per character time, so N characters hold it for N - 2 of them
  // (28.1 ms for the 29 characters of a 1650 mV line); the DAC keeps its value that
  // long plus the frame in progress.
  const auto& lines = r.of_kind("console");
  for (const auto& line : lines) {
    const int64_t t = t_of(line);
    // The first line waits for the idle frame too.
    const double idle = &line == &lines.front() ? kIdleFrameNs : 0;
    const auto after =
        std::find_if(dac.begin(), dac.end(), [&](const json& e) { return t_of(e) > t; });
    ASSERT_TRUE(after != dac.begin() && after != dac.end());
    const int64_t hold = t_of(*after) - t_of(*(after - 1));
    const auto chars = static_cast<double>(line.at("text").get<std::string>().size());
    EXPECT_GE(static_cast<double>(hold), (chars - 2) * kCharNs);
    EXPECT_LE(static_cast<double>(hold), (chars - 2) * kCharNs + idle + kReportSlack);
    EXPECT_GE(hold, 25 * kMs);
  }
}

TEST_P(FirmwareRun, PwmFollowsTheTableOnePeriodAfterEachTick) {
  const SimRun& r = default_run();
  const auto& pwm = r.of_kind("pwm");
  ASSERT_GE(pwm.size(), 29u);
  EXPECT_EQ(pwm[0].at("high_ns"), 0);  // low until the first duty
  const int64_t t0 = main_start(r);
  for (size_t n = 1; n < pwm.size(); ++n) {
    const uint16_t code = kTable[(n - 1) % 32];
    EXPECT_EQ(pwm[n].at("high_ns").get<int64_t>(), (625 * code / 128) * 1000) << "tick " << n;
    EXPECT_EQ(pwm[n].at("period_ns"), kPwmPeriod);
    // Periods are never restarted: every change lands on the 20 ms grid.
    EXPECT_EQ((t_of(pwm[n]) - t_of(pwm[0])) % kPwmPeriod, 0) << "tick " << n;
    // The new high time starts with the first period after the tick.
    const int64_t tick = t0 + static_cast<int64_t>(n) * kTickPeriod;
    EXPECT_GT(t_of(pwm[n]), tick - kFrameSlack) << "tick " << n;
    EXPECT_LE(t_of(pwm[n]), tick + kPwmPeriod) << "tick " << n;
  }
}

TEST_P(FirmwareRun, PwmSweepReachesZeroAndNearlyFullAndWraps) {
  const SimRun r = run({"--time", "3.5s", "--event-kinds", "pwm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& pwm = r.of_kind("pwm");
  ASSERT_GE(pwm.size(), 34u);
  EXPECT_EQ(pwm[1 + 8].at("high_ns"), 19'995'000);  // entry 8: 5 us short of the period
  EXPECT_EQ(pwm[1 + 24].at("high_ns"), 0);          // entry 24: low for the whole 100 ms
  EXPECT_EQ(pwm[1 + 23].at("high_ns"), 185'000);    // entry 23, code 38
  EXPECT_EQ(pwm[1 + 32].at("high_ns"), 9'995'000);  // back to entry 0
}

TEST_P(FirmwareRun, ATimeShorterThanTheStartUpEndsItThereAndSaysSo) {
  // Without HSE the clock bring-up waits out its HSERDY bound first (main
  // starts at 117.5 ms on both firmwares).
  const SimRun early = run({"--time", "20ms", "--no-hse"});
  ASSERT_EQ(early.status, 0) << early.err;
  EXPECT_EQ(early.err.rfind("corvane-sim: simulated 0.020000 s\n", 0), 0u) << early.err;
  EXPECT_NE(early.err.find("the run ended before main started"), std::string::npos) << early.err;
  EXPECT_TRUE(early.events_text.empty());
  const SimRun later = run({"--time", "150ms", "--no-hse"}, false);
  EXPECT_EQ(later.err.find("before main started"), std::string::npos) << later.err;
}

TEST_P(FirmwareRun, ReportShowsTheVoltageOnA0) {
  struct Case {
    std::vector<std::string> args;
    int mv;
  };
  const Case cases[] = {
      {{"--a0", "0"}, 0},
      {{"--a0", "3.3"}, 3300},
      {{"--a0", "1.65"}, 1650},
      {{"--a0", "1"}, 1000},
      {{"--a0-code", "1"}, 0},
      {{"--a0-code", "2048"}, 1650},
      {{"--a0-code", "4095"}, 3300},
      {{"--a0-code", "10"}, 8},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--time", "1.2s"});
    const SimRun r = run(args, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, report(c.mv)) << c.args[0] << " " << c.args[1];
  }
}

TEST_P(FirmwareRun, DacSupplyScalesItsOutput) {
  const SimRun r = run({"--time", "10ms", "--dac-vdd", "5", "--event-kinds", "dac"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& dac = r.of_kind("dac");
  ASSERT_FALSE(dac.empty());
  EXPECT_DOUBLE_EQ(dac[0].at("volts").get<double>(), 2.498779);  // 5 V x 2047 / 4096
  EXPECT_TRUE(r.of_kind("i2c").empty());                         // limited to dac
}

TEST_P(FirmwareRun, TickDoesNotDriftPastTheMicrosecondCounterWrap) {
  // 2^32 us is about 71.6 minutes. The wrap is the ticker's: the DAC stream
  // only makes a report wait for the frame in progress, so the run goes
  // without it (each write then gives up after its wait, up to 2 ms, and the
  // emulated CPU runs the 75 minutes 7 times faster).
  const SimRun r = run({"--time", "75min", "--no-dac", "--event-kinds", "console"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& lines = r.of_kind("console");
  ASSERT_EQ(lines.size(), 4090u);
  const int64_t first = t_of(lines[0]) - kIdleFrameNs;  // the console opens
  for (size_t k = 1; k < lines.size(); ++k) {
    const int64_t drift = t_of(lines[k]) - first - static_cast<int64_t>(k) * kReportPeriod;
    ASSERT_LE(std::abs(drift), kReportSlack + 2 * kMs) << "report " << k + 1;
  }
}

// The default board and the faulty ones: each prints its two reports in 3 s
// on time and streams the table, or fails every frame without the DAC.
struct Variant {
  const char* name;
  std::vector<std::string> args;  // none: the shared default run
  int mv;                         // the reports' reading
  int64_t late_min, late_max;     // how late each report may be
  bool dac;                       // the DAC acknowledges
};
const Variant kVariants[] = {
    {"Default", {}, 1650, 0, kReportSlack, true},
    // A NACKed write gives up after the bus driver's 4096-poll wait (about
    // 2 ms at 12 cycles a poll): a report may wait that long too.
    {"NoDac", {"--no-dac"}, 1650, 0, kReportSlack + 2 * kMs, false},
    // The conversion's 10 ms time-out comes first.
    {"AdcStuck", {"--adc-stuck"}, 0, 10 * kMs, 11 * kMs + kReportSlack, true},
    // On HSI the clocks and so the timing are the same.
    {"NoHse", {"--no-hse"}, 1650, 0, kReportSlack, true},
};

struct BoardVariant : ::testing::TestWithParam<std::tuple<Firmware, size_t>> {};

TEST_P(BoardVariant, ReportsTwiceIn3sOnTimeAndStreamsOrFailsEveryFrame) {
  const auto [firmware, index] = GetParam();
  const Variant& v = kVariants[index];
  SimRun own;
  if (!v.args.empty()) {
    auto args = v.args;
    args.insert(args.end(), {"--time", "3s"});
    own = run_sim(on(firmware, args));
  }
  const SimRun& r = v.args.empty() ? shared_run(default_run_of(firmware)).run : own;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, report(v.mv) + report(v.mv));
  const auto& lines = r.of_kind("console");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("text"), report(v.mv));
  expect_report_times(r, v.late_min, v.late_max);
  // The characters at 9600 8N1, back to back: the last stop bit ends that many
  // frame times after the first start bit, within BRR's rounding (0.01 % on HSI).
  for (const auto& line : lines) {
    const int64_t line_time = line.at("end_ns").get<int64_t>() - t_of(line);
    const auto chars = static_cast<double>(line.at("text").get<std::string>().size());
    EXPECT_NEAR(static_cast<double>(line_time), chars * kCharNs, chars * kCharNs * 2e-4);
  }

  const auto& frames = r.of_kind("i2c");
  if (v.dac) {
    // 3,267 a second while streaming, less the holds at the reports.
    EXPECT_GT(frames.size(), 3u * 3000);
    for (size_t n = 0; n < frames.size(); ++n) {
      const uint16_t code = kTable[n % 32];
      ASSERT_TRUE(frames[n].at("ack").get<bool>()) << "frame " << n;
      ASSERT_EQ(frames[n].at("data"), json::array({code >> 8, code & 0xFF})) << "frame " << n;
    }
    EXPECT_EQ(r.of_kind("dac").size(), frames.size());
  } else {
    // The loop runs slower than with the DAC: a write waits 1 to 2 ms.
    EXPECT_GT(frames.size(), 3u * 400);
    EXPECT_LT(frames.size(), 3u * 1000);
    for (const auto& f : frames) {
      ASSERT_EQ(f.at("addr"), 0x60);
      ASSERT_FALSE(f.at("ack").get<bool>());
      ASSERT_TRUE(f.at("data").empty());
    }
    EXPECT_TRUE(r.of_kind("dac").empty());
  }

  const auto& pwm = r.of_kind("pwm");
  ASSERT_GE(pwm.size(), 2u);
  EXPECT_EQ(pwm[0].at("high_ns"), 0);
  EXPECT_EQ(pwm[1].at("high_ns"), 9'995'000);
  EXPECT_EQ(pwm[1].at("period_ns"), kPwmPeriod);
}

INSTANTIATE_TEST_SUITE_P(BothFirmwares, BoardVariant,
                         ::testing::Combine(::testing::ValuesIn(kBothFirmwares),
                                            ::testing::Range(size_t{0}, std::size(kVariants))),
                         [](const auto& info) {
                           const Firmware f = std::get<0>(info.param);
                           return std::string(f == Firmware::kHost ? "Host" : "Image") + "_" +
                                  kVariants[std::get<1>(info.param)].name;
                         });

TEST_P(FirmwareRun, TheSameOptionsGiveTheSameBytesInEveryOutput) {
  const Shared which = default_run_of(GetParam());
  const SharedRun& first = shared_run(which);
  ASSERT_EQ(first.run.status, 0) << first.run.err;
  const RunDirectory again;
  ASSERT_EQ(make_shared_run(which, again.path), 0);
  const std::string files = shared_run_files(which, again.path);
  for (const std::string suffix : {".out", ".jsonl", ".vcd", ".json"}) {
    const std::string a = slurp(first.path(suffix)), b = slurp(files + suffix);
    EXPECT_GT(a.size(), 50u) << suffix;
    EXPECT_TRUE(a == b) << suffix << " differs";
  }
}

// A run's console, event log and figures (and its trace if asked for) in
// files named `base` + .out, .jsonl, .json, .vcd; removed with the object.
struct RunFiles {
  std::string base;
  int status = -1;
  RunFiles(std::vector<std::string> args, std::string b, bool traced) : base(std::move(b)) {
    args.insert(args.end(), {"--events", base + ".jsonl", "--summary-json", base + ".json"});
    if (traced) args.insert(args.end(), {"--vcd", base + ".vcd"});
    status = wait_status(start_program(CORVANE_SIM_PATH, args, base + ".out", base + ".err"));
  }
  ~RunFiles() {
    for (const char* ext : {".out", ".err", ".jsonl", ".json", ".vcd"})
      std::remove((base + ext).c_str());
  }
  std::string text(const std::string& suffix) const { return slurp(base + suffix); }
};

// The trace only listens to what the board tells: with it or without it the
// run is the same run, to the byte of its console, event log and figures.
// The default board (its traced run is the suite's) and the faults scenario
// (NACKed frames, a stuck converter, held interrupts, A0 waveforms).
TEST_P(FirmwareRun, TheTraceChangesNothingOfTheRun) {
  const RunDirectory dir;
  const SharedRun& shared = shared_run(default_run_of(GetParam()));
  const RunFiles plain(shared_run_args(default_run_of(GetParam())), dir.path + "/plain", false);
  const std::vector<std::string> faults =
      on(GetParam(), {"--time", "6s", "--scenario", CORVANE_SOURCE_DIR "/scenarios/faults.txt"});
  const RunFiles faults_traced(faults, dir.path + "/faults-traced", true);
  const RunFiles faults_plain(faults, dir.path + "/faults-plain", false);
  ASSERT_EQ(plain.status, 0) << plain.text(".err");
  ASSERT_EQ(faults_traced.status, 0) << faults_traced.text(".err");
  ASSERT_EQ(faults_plain.status, 0) << faults_plain.text(".err");
  EXPECT_GT(faults_traced.text(".vcd").size(), 1000u);
  for (const std::string suffix : {".out", ".jsonl", ".json"}) {
    const std::string traced = slurp(shared.path(suffix)), faulted = faults_traced.text(suffix);
    EXPECT_GT(traced.size(), 50u) << suffix;
    EXPECT_TRUE(traced == plain.text(suffix)) << "default board: " << suffix << " differs";
    EXPECT_TRUE(faulted == faults_plain.text(suffix)) << "faults: " << suffix << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(BothFirmwares, FirmwareRun, ::testing::ValuesIn(kBothFirmwares),
                         firmware_name);

TEST(Image, AFaultingImageIsReportedWithItsPcLrAndTimeAndTheRunsOutputs) {
  // The whole line; the addresses and the time as the link puts them.
  const std::string at = R"(corvane-sim: firmware fault at 0\.00[0-9]{7} s: )";
  const std::string pc = R"( at PC 0x0800[0-9A-F]{4} )", lr = R"(, LR 0x0800[0-9A-F]{4} )";
  struct Case {
    std::string image, line;
  };
  const Case cases[] = {
      {"corvane_fault_undefined_instruction", at + "usage fault: undefined instruction" + pc +
                                                  R"(\(main\))" + lr +
                                                  R"(\(Reset_Handler\+0x[0-9A-F]+\)\n)"},
      {"corvane_fault_unmapped_write", at + "bus fault: write of unmapped address 0x60000000" + pc +
                                           R"(\(main\+0x[0-9A-F]+\))" + lr +
                                           R"(\(Reset_Handler\+0x[0-9A-F]+\)\n)"},
      {"corvane_fault_stack_overflow",
       at +
           R"(bus fault: write of unmapped address (0x1FFFFF[0-9A-F]{2}) \(stack overflow: SP \1 is below SRAM\))" +
           pc + R"(\(descend\(char volatile\*\)\+0x[0-9A-F]+\))" + lr +
           R"(\(descend\(char volatile\*\)\+0x[0-9A-F]+\)\n)"},
  };
  for (const Case& c : cases) {
    const std::string summary = temp_path(".json");
    const SimRun r =
        run_sim({"--image", image_path(c.image), "--time", "2s", "--summary-json", summary});
    SCOPED_TRACE(c.image);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    // One line, and no summary of the run after it.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.line))) << r.err;
    // The measurements are written too, with the same message.
    const json j = json::parse(slurp(summary));
    const std::string message = r.err.substr(r.err.find(" s: ") + 4);
    EXPECT_EQ(j.at("fault"), message.substr(0, message.size() - 1));
    EXPECT_EQ(j.at("firmware").at("image"), image_path(c.image));
    std::remove(summary.c_str());
  }
}

TEST(Options, ShortRunEndsWithItsSummaryOnStandardError) {
  const SimRun r = run_sim({"--time", "1.2s"}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, report(1650));
  // Everything but the wall time is the simulation's own, the same every run.
  const std::string deterministic =
      "corvane-sim: simulated 1.200000 s\n"
      "  firmware     the host build\n"
      "  DAC frames   3823 (3185.8/s), 3823 updates, 3266.6/s while streaming\n"
      "  sine         102.08 Hz (32 points), 119 periods, 99.58 Hz with the holds\n"
      "  reports      1\n"
      "  DAC holds    1 at the reports, 29.608 to 29.608 ms\n"
      "  PWM          12 duty changes, period 20.000 ms, 10 high times, no full sweep\n"
      "  ticks        11 checked, 0 late\n";
  ASSERT_EQ(r.err.substr(0, deterministic.size()), deterministic) << r.err;
  EXPECT_TRUE(
      std::regex_match(r.err.substr(deterministic.size()),
                       std::regex(R"(  wall time    [0-9]+\.[0-9]{3} s, [0-9]+x real time\n)")))
      << r.err;
}

// The end of the run can fall in the cycle a critical section's end takes
// (1.200280276 s: the I2C driver's around a DAC frame's last byte ends at
// 1.200280275 s); the host build is unwound from there as from any other
// register access.
TEST(HostBuild, ARunEndingAsACriticalSectionEndsFinishesLikeAnyOther) {
  const SimRun r = run_sim({"--time", "1.200280276s"}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, report(1650));
  EXPECT_EQ(r.err.rfind("corvane-sim: simulated 1.200280 s\n", 0), 0u) << r.err;
}

// The emulated CPU fast-forwards the image's poll loops; --exact runs every
// poll. Both give the same bytes.
struct PollCase {
  const char* name;
  std::vector<std::string> args;
};
const PollCase kPollCases[] = {
    {"Default", {"--time", "3.5s"}},
    {"NoDac", {"--time", "2.5s", "--no-dac"}},
    {"AdcStuck", {"--time", "2.5s", "--adc-stuck"}},
    {"NoHse", {"--time", "2.5s", "--no-hse", "--a0", "0.3"}},
    {"Faults",
     {"--time", "5.5s", "--scenario", std::string(CORVANE_SOURCE_DIR) + "/scenarios/faults.txt"}},
};

struct FastForwardedPolls : ::testing::TestWithParam<PollCase> {};

TEST_P(FastForwardedPolls, GiveTheSameBytesAsRunningEveryPoll) {
  const auto& args = GetParam().args;
  const SimRun fast = run_sim(on(Firmware::kImage, args));
  auto exact_args = args;
  exact_args.push_back("--exact");
  const SimRun exact = run_sim(on(Firmware::kImage, exact_args));
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(fast.out, exact.out);
  EXPECT_GT(fast.events_text.size(), 1000u);
  EXPECT_TRUE(fast.events_text == exact.events_text) << "the event logs differ";
}

INSTANTIATE_TEST_SUITE_P(Image, FastForwardedPolls, ::testing::ValuesIn(kPollCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The code from the DAC write's return to a line's first character (the flag
// test, the ADC read, the float scaling, the formatting) takes the chip about
// 125 us; the host build charges it from the image's cycles, so a line starts
// as long after the STOP of the frame before it in both.
TEST(Compare, AReportLineStartsAsLongAfterTheFrameBeforeItInBothFirmwares) {
  auto after_stop = [](const SimRun& r) {
    const auto& frames = r.of_kind("i2c");
    const auto& lines = r.of_kind("console");
    std::vector<int64_t> gaps;
    // The first line opens the console too.
    for (size_t k = 1; k < lines.size(); ++k) {
      const int64_t t = t_of(lines[k]);
      int64_t stop = 0;
      for (const auto& f : frames)
        if (t_of(f) < t) stop = std::max(stop, f.at("end_ns").get<int64_t>());
      gaps.push_back(t - stop);
    }
    return gaps;
  };
  const std::vector<int64_t> host = after_stop(shared_run(Shared::kHost).run);
  const std::vector<int64_t> image = after_stop(shared_run(Shared::kImage).run);
  ASSERT_EQ(host.size(), image.size());
  ASSERT_FALSE(host.empty());
  for (size_t k = 0; k < host.size(); ++k) {
    EXPECT_GT(image[k], 100'000) << "report " << k + 2;
    EXPECT_NEAR(host[k], image[k], 1000) << "report " << k + 2;
  }
}

// A bounded wait that gives up has run all its polls, which the host build
// charges at the image's loop: without the DAC every write gives up at its
// address's ACK, so the loop's period is that wait; without HSE the clock
// bring-up's wait for HSERDY runs out before main starts (its first frame).
TEST(Compare, AWaitThatGivesUpTakesAsLongInBothFirmwares) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    double (*figure)(const std::vector<nlohmann::json>& frames);
  } cases[] = {
      {"ns between NACKed writes",
       {"--time", "1s", "--no-dac"},
       [](const std::vector<nlohmann::json>& frames) {
         return static_cast<double>(t_of(frames.back()) - t_of(frames[1])) /
                static_cast<double>(frames.size() - 2);
       }},
      {"ns to the first frame without HSE",
       {"--time", "200ms", "--no-hse"},
       [](const std::vector<nlohmann::json>& frames) {
         return static_cast<double>(t_of(frames.front()));
       }},
  };
  for (const auto& c : cases) {
    double figures[2];
    for (const Firmware f : kBothFirmwares) {
      auto args = c.args;
      args.insert(args.end(), {"--event-kinds", "i2c"});
      const SimRun r = run_sim(on(f, args));
      const auto& frames = r.of_kind("i2c");
      ASSERT_GT(frames.size(), 100u) << c.name << r.err;
      figures[f == Firmware::kHost ? 0 : 1] = c.figure(frames);
    }
    EXPECT_NEAR(figures[0], figures[1], figures[1] * 0.005) << c.name;
  }
}

TEST(Options, HelpIsPrintedOnStandardOutputAndNothingRuns) {
  const std::string log = temp_path(".jsonl");
  std::remove(log.c_str());
  const SimRun r = run_sim({"--help", "--time", "1s", "--events", log}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nUsage: corvane-sim [OPTIONS]\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_NE(access(log.c_str(), F_OK), 0) << "--help may not run the board";
}

}  // namespace
}  // namespace corvane::test
