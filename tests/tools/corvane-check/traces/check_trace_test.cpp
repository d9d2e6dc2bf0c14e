// corvane-check on the virtual board's waveform traces: the simulator's own
// traces pass, and traces damaged the way a faulty board would look fail
// the check that the fault concerns, and only the checks of that wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "check_run.h"
#include "shared_run.h"
#include "vcd_trace.h"

namespace corvane::test {
namespace {

// Two report lines (1.1 s and 2.2 s) and the D12 steps after them.
const std::vector<std::string> kRun = shared_run_args(Shared::kCheckTrace);

// The host build's trace of that run, made once for the suite.
std::string default_trace() {
  const SharedRun& s = shared_run(Shared::kCheckTrace);
  if (s.run.status != 0) throw std::runtime_error("corvane-sim failed: " + s.run.err);
  return s.path(".vcd");
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "; ";
  return s;
}

class SimulatorTrace : public ::testing::TestWithParam<Firmware> {};

TEST_P(SimulatorTrace, PassesEveryCheck) {
  const CheckRun c = run_check(sim_trace(on(GetParam(), kRun)));
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  ASSERT_EQ(c.result.size(), 17u) << c.out;
  for (const auto& [name, result] : c.result) EXPECT_EQ(result, "pass") << name << "\n" << c.out;
  EXPECT_EQ(c.check("uart.lines").at("values").at("lines"), 2);
  EXPECT_EQ(c.check("i2c.holds").at("values").at("holds"), 2);
}

INSTANTIATE_TEST_SUITE_P(BothFirmwares, SimulatorTrace, ::testing::ValuesIn(kBothFirmwares),
                         firmware_name);

TEST(SessionFile, ReadsAsTheVcdItCameFrom) {
  const CheckRun vcd = run_check(default_trace());
  const CheckRun sr = run_check(to_session(default_trace()));
  ASSERT_EQ(sr.status, 0) << sr.out << sr.err;
  EXPECT_EQ(sr.report.at("input").at("format"), "sr");
  EXPECT_EQ(sr.report.at("checks"), vcd.report.at("checks"));
}

// Windows that start in the middle of a report line's character, with D12
// high (sigrok fills the time before the window with zeros), and that end in
// a line: what is not seen in full must not show as a fault.
TEST(WindowedTrace, PartialLinesAndPeriodsAtTheEndsDoNotFail) {
  for (const auto& window : std::vector<std::vector<std::string>>{
           {"--time", "2.5s", "--vcd-from", "1101.9ms"}, {"--time", "2.3s", "--vcd-to", "2.21s"}}) {
    const CheckRun c = run_check(sim_trace(window));
    ASSERT_EQ(c.status, 0) << window[3] << "\n" << c.out << c.err;
    EXPECT_EQ(c.result.at("uart.lines"), "pass") << window[3];
    EXPECT_EQ(c.check("uart.lines").at("values").at("lines"), 1) << window[3] << "\n" << c.out;
    EXPECT_EQ(c.result.at("d12.period"), "pass") << window[3];
    EXPECT_EQ(c.result.at("uart.8n1"), "pass") << window[3];
  }
  // A window opening between a tick and its line: the tick's D12 step is
  // not seen, and no line is held against the next tick's.
  const CheckRun c = run_check(sim_trace({"--time", "2.5s", "--vcd-from", "1100.45ms"}));
  EXPECT_EQ(c.status, 0) << c.out << c.err;
}

// --- damaged traces ---

struct Damage {
  std::string name;
  std::function<void(VcdTrace&)> apply;
  std::string check;  // the check that must fail
};
void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

constexpr size_t kFrame = 1000;  // a frame in the stream, about 0.53 s in

const Damage kDamages[] = {
    {"DroppedFrame",
     [](VcdTrace& t) {
       const auto f = t.i2c_frames().at(kFrame);
       t.set("i2c1_scl", f.start - 1000, f.stop + 1000, '1');
       t.set("i2c1_sda", f.start - 1000, f.stop + 1000, '1');
     },
     "i2c.codes"},
    {"ChangedByte",
     [](VcdTrace& t) {
       const auto f = t.i2c_frames().at(kFrame);
       t.set_byte(f, 2, t.byte(f, 2) ^ 0x01);
     },
     "i2c.codes"},
    {"CodesOutOfOrder",
     [](VcdTrace& t) {
       const auto frames = t.i2c_frames();
       const auto &a = frames.at(kFrame), &b = frames.at(kFrame + 1);
       const int a1 = t.byte(a, 1), a2 = t.byte(a, 2), b1 = t.byte(b, 1), b2 = t.byte(b, 2);
       t.set_byte(a, 1, b1), t.set_byte(a, 2, b2), t.set_byte(b, 1, a1), t.set_byte(b, 2, a2);
     },
     "i2c.codes"},
    {"PowerDownCommand",
     [](VcdTrace& t) {
       const auto f = t.i2c_frames().at(kFrame);
       t.set_byte(f, 1, t.byte(f, 1) | 0x20);
     },
     "i2c.frames"},
    {"SclGlitch",
     [](VcdTrace& t) {
       // SCL pulled low for 2 us in the middle of a data bit's high phase (one whose
       // phantom clock reads as a data bit, not as the ACK).
       const int64_t rise = t.i2c_frames().at(kFrame).rises.at(9 + 5);
       t.set("i2c1_scl", rise + 1500, rise + 3500, '0');
     },
     "i2c.scl"},
    {"ReportLate",
     [](VcdTrace& t) {
       const auto line = t.tx_bursts().at(1);
       t.shift("usart2_tx", line.first, line.second + 1, 2'000'000);
     },
     "uart.interval"},
    {"WrongBaud",
     [](VcdTrace& t) {
       const auto line = t.tx_bursts().at(0);
       t.stretch("usart2_tx", line.first, line.second + 1, 9600.0 / 9000.0);
     },
     "uart.baud"},
    {"HighTimeOff",
     [](VcdTrace& t) {
       // One period's pulse 50 us longer, 1.5 s in.
       int64_t fall = 1'500'000'000;
       while (t.value_at("d12_pwm", fall) != '1') fall += 1000;
       while (t.value_at("d12_pwm", fall) != '0') fall += 1000;
       t.set("d12_pwm", fall - 1000, fall + 50'000, '1');
     },
     "d12.high-times"},
};

class DamagedTrace : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedTrace, FailsTheCheckItConcerns) {
  VcdTrace trace = VcdTrace::read(default_trace());
  GetParam().apply(trace);
  const std::string vcd = scratch_file(".vcd");
  trace.write(vcd);
  const CheckRun c = run_check(vcd);
  ASSERT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_EQ(c.result.at(GetParam().check), "fail") << c.out;
  EXPECT_NE(c.out.find("FAIL  " + GetParam().check), std::string::npos) << c.out;
  // The other wires' checks are untouched.
  const std::string group = GetParam().check.substr(0, GetParam().check.find('.'));
  for (const std::string other : {"i2c", "uart", "d12"}) {
    if (other == group) continue;
    EXPECT_EQ(joined(c.not_passing(other)), "") << c.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedTrace, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

// The example scenario's faults, in a window over them: the DAC unplugged
// (NACKs), interrupts held for 350 ms (ticks run back to back: D12 skips
// table entries, a report 150 ms late), a conversion that times out (a
// report 10 ms late and a longer hold).
class FaultScenario : public ::testing::TestWithParam<Firmware> {};

TEST_P(FaultScenario, FailsTheChecksItsFaultsConcern) {
  const CheckRun c =
      run_check(sim_trace(on(GetParam(), {"--time", "4s", "--vcd-from", "1.5s", "--scenario",
                                          CORVANE_SOURCE_DIR "/scenarios/faults.txt"})));
  ASSERT_EQ(c.status, 1) << c.out << c.err;
  for (const char* failing : {"i2c.ack", "i2c.holds", "uart.interval", "d12.sequence", "d12.steps"})
    EXPECT_EQ(c.result.at(failing), "fail") << failing << "\n" << c.out;
  for (const char* passing : {"i2c.frames", "i2c.codes", "i2c.scl", "i2c.rate", "uart.baud",
                              "uart.8n1", "uart.lines", "d12.period", "d12.high-times"})
    EXPECT_EQ(c.result.at(passing), "pass") << passing << "\n" << c.out;
}

INSTANTIATE_TEST_SUITE_P(BothFirmwares, FaultScenario, ::testing::ValuesIn(kBothFirmwares),
                         firmware_name);

// The DAC's stream against a report line at a real analyzer's rate (24 MHz):
// the driver sets STOP once the last byte is acknowledged and returns, so a
// line may start while the STOP is still on the wire, not before the last
// byte's ACK clock.
TEST(StreamHold, ALineMayStartFromTheLastAckClockOn) {
  struct Case {
    const char* name;
    int64_t from_ack_ns;  // where the line starts, from the ACK clock before it
    bool passes;
  };
  // The second report line and the stream around it: 0.5 s at 24 MHz.
  VcdTrace trace = VcdTrace::read(sim_trace({"--time", "2.5s", "--vcd-from", "2s"}));
  const auto line = trace.tx_bursts().at(0);
  const auto frames = trace.i2c_frames();
  const auto before =
      std::prev(std::lower_bound(frames.begin(), frames.end(), line.first,
                                 [](const VcdTrace::Frame& f, int64_t t) { return f.start < t; }));
  const int64_t ack = before->rises.at(26), stop = before->stop;
  for (const Case& k : {Case{"while the STOP is on the wire", stop - 1000 - ack, true},
                        Case{"before the ACK clock", -2000, false}}) {
    VcdTrace moved = trace;
    moved.shift("usart2_tx", line.first, line.second + 1, ack + k.from_ack_ns - line.first);
    const std::string vcd = scratch_file(".vcd");
    moved.write(vcd);
    const CheckRun c = run_check(to_session(vcd, 42));
    ASSERT_FALSE(c.result.empty()) << k.name << "\n" << c.err;
    EXPECT_EQ(c.result.at("cross.hold"), k.passes ? "pass" : "fail") << k.name << "\n" << c.out;
    for (const auto& [name, result] : c.result) {
      if (name == "cross.hold") continue;
      EXPECT_NE(result, "fail") << k.name << ": " << name << "\n" << c.out;
    }
  }
}

// A report line a character early fails the interval check, but for the one
// after the first line since power-on, which waits for the transmitter's
// idle frame (SimulatorTrace's captures have it): a capture that starts
// later has no such line.
TEST(ReportInterval, IsShortOnlyAfterTheFirstLineSincePowerOn) {
  struct Case {
    const char* name;
    std::vector<std::string> run;
    size_t early;  // the line moved a character earlier
    std::string result;
  };
  const std::vector<std::string> from_power_on = {"--time", "3.5s"};
  const std::vector<std::string> later = {"--time", "3.5s", "--vcd-from", "1.5s"};
  // Each run's trace, made once.
  std::map<std::vector<std::string>, VcdTrace> traces;
  for (const auto& run : {from_power_on, later})
    traces.emplace(run, VcdTrace::read(sim_trace(run)));
  for (const Case& k : std::vector<Case>{
           {"from power-on, the third line early", from_power_on, 3, "fail"},
           {"from 1.5 s, as it ran", later, 0, "pass"},
           {"from 1.5 s, its second line early", later, 2, "fail"},
       }) {
    VcdTrace trace = traces.at(k.run);
    if (k.early > 0) {
      const auto line = trace.tx_bursts().at(k.early - 1);
      trace.shift("usart2_tx", line.first, line.second + 1, -1'041'667);
    }
    const std::string vcd = scratch_file(".vcd");
    trace.write(vcd);
    const CheckRun c = run_check(vcd);
    ASSERT_FALSE(c.result.empty()) << k.name << "\n" << c.err;
    EXPECT_EQ(c.result.at("uart.interval"), k.result) << k.name << "\n" << c.out;
  }
}

// --- input ---

TEST(Input, TooSlowSamplingSkipsTheChecksThatNeedMore) {
  // 100 kHz: below 4x SCL for I2C, enough for the UART and D12.
  const CheckRun c = run_check(to_session(default_trace(), 10000));
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.result.at("i2c.frames"), "skip");
  EXPECT_EQ(c.check("i2c.frames").at("figure"), "sample rate 100 kHz is below 4x SCL (400 kHz)");
  // The check of the bus against the console says so too, not that a
  // channel is missing.
  EXPECT_EQ(c.result.at("cross.hold"), "skip");
  EXPECT_EQ(c.check("cross.hold").at("figure"),
            "SCL and SDA: sample rate 100 kHz is below 4x SCL (400 kHz)");
  EXPECT_EQ(joined(c.not_passing("uart")), "");
  EXPECT_EQ(joined(c.not_passing("d12")), "");
}

TEST(Input, ACaptureNothingCanBeCheckedInIsRefused) {
  // 10 kHz: too slow for every wire.
  const CheckRun c = run_check(to_session(default_trace(), 100000));
  EXPECT_EQ(c.status, 2) << c.out << c.err;
  EXPECT_NE(c.err.find("nothing in it could be checked"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find('\n'), c.err.size() - 1) << c.err;  // one line
  // Refused: no report, on standard output or in the --json file.
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(c.result.empty());
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Input, WhatCannotBeReadIsRefusedWithOneLine) {
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  const std::string random = scratch_file(".bin"), foreign = scratch_file(".vcd");
  write(random, noise);
  write(foreign,
        "$timescale 1 ns $end\n$scope module x $end\n$var wire 1 ! foo $end\n$upscope $end\n"
        "$enddefinitions $end\n#0\n0!\n#1000\n1!\n");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& k : std::vector<Case>{
           {{random}, "no logic channels"},
           {{"/nonexistent/board.sr"}, "cannot read"},
           {{foreign}, "none of its channels (foo)"},
           {{default_trace(), "--tx", "uart0"}, "--tx: no channel 'uart0'"},
           {{default_trace(), "--clock-ppm", "-3"}, "--clock-ppm"},
       }) {
    const std::string capture = k.args[0];
    const CheckRun c =
        run_check(capture, std::vector<std::string>(k.args.begin() + 1, k.args.end()));
    EXPECT_EQ(c.status, 2) << k.says << ": " << c.out << c.err;
    EXPECT_NE(c.err.find(k.says), std::string::npos) << c.err;
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
    EXPECT_TRUE(c.out.empty()) << c.out;
  }
}

TEST(Input, AReportThatCannotBeWrittenIsRefusedBeforeTheRun) {
  const SimRun r =
      run_program(CORVANE_CHECK_PATH, {default_trace(), "--json", "/nonexistent/checks.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("corvane-check: --json: cannot write /nonexistent/checks.json", 0), 0u)
      << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(Input, ARefusedRunLeavesAnEarlierReportAsItWas) {
  const std::string random = scratch_file(".bin"), json = scratch_file(".json");
  write(random, std::string(1000, '\x7f'));
  write(json, "{\"earlier\": true}\n");
  const SimRun r = run_program(CORVANE_CHECK_PATH, {random, "--json", json});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(slurp(json), "{\"earlier\": true}\n");
  // Nor anything of its own beside it.
  const std::string dir = json.substr(0, json.rfind('/'));
  const std::string left = dir + "/." + json.substr(json.rfind('/') + 1) + ".";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().string().rfind(left, 0), 0u) << entry.path();
}

}  // namespace
}  // namespace corvane::test
