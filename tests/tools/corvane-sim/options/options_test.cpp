#include "options/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "options/values.h"

namespace sim {
namespace {

TEST(Options, DurationsAreExactToTheNanosecond) {
  struct Case {
    const char* text;
    std::optional<vsoc::Ns> ns;
  };
  const Case cases[] = {
      {"5s", 5'000'000'000},        {"1.1s", 1'100'000'000},
      {"250ms", 250'000'000},       {"300us", 300'000},
      {"75min", 4'500'000'000'000}, {".5ms", 500'000},
      {"0.000000001s", 1},          {"5", std::nullopt},
      {"s", std::nullopt},          {"1.5h", std::nullopt},
      {"-1s", std::nullopt},        {"1e3s", std::nullopt},
      {"1 s", std::nullopt},        {"99999999999999s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.ns) << c.text;
}

TEST(Options, VoltsAreExactToTheMicrovolt) {
  // 1.65 V must give code 2048 exactly: floor(1650000 x 4096 / 3300000).
  EXPECT_EQ(parse_microvolts("1.65"), 1'650'000u);
  EXPECT_EQ(parse_microvolts("3.3"), 3'300'000u);
  EXPECT_EQ(parse_microvolts("0"), 0u);
  EXPECT_EQ(parse_microvolts("0.0000019"), 1u);  // beyond a microvolt is dropped
  EXPECT_EQ(parse_microvolts("1.2V"), std::nullopt);
  EXPECT_EQ(parse_microvolts(""), std::nullopt);
  EXPECT_EQ(parse_microvolts("."), std::nullopt);
}

TEST(Options, EventKindsAreAListOfKnownNames) {
  EXPECT_EQ(parse_event_kinds("console,pwm"), kEventConsole | kEventPwm);
  EXPECT_EQ(parse_event_kinds("i2c"), kEventI2c);
  EXPECT_EQ(parse_event_kinds("i2c,dac,pwm,console,step"), kEventAll);
  EXPECT_EQ(parse_event_kinds("step"), kEventStep);
  EXPECT_EQ(parse_event_kinds("console,"), std::nullopt);
  EXPECT_EQ(parse_event_kinds("uart"), std::nullopt);
}

TEST(Options, DefaultsAndFlags) {
  const char* none[] = {"corvane-sim"};
  const auto d = parse_options(1, none);
  ASSERT_EQ(d.status, ParseResult::Status::kRun);
  EXPECT_EQ(d.options.duration_ns, 5'000'000'000u);
  EXPECT_EQ(d.options.a0_microvolts, 1'650'000u);
  EXPECT_EQ(d.options.dac_vdd_microvolts, 3'300'000u);
  EXPECT_FALSE(d.options.a0_code.has_value());
  EXPECT_EQ(d.options.event_kinds, kEventAll);

  const char* all[] = {"corvane-sim", "--no-dac", "--adc-stuck", "--no-hse", "--a0-code", "7"};
  const auto f = parse_options(6, all);
  ASSERT_EQ(f.status, ParseResult::Status::kRun) << f.text;
  EXPECT_TRUE(f.options.no_dac && f.options.adc_stuck && f.options.no_hse);
  EXPECT_EQ(f.options.a0_code, 7);
}

TEST(Options, DebuggingAndPacing) {
  auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "corvane-sim");
    return parse_options(static_cast<int>(args.size()), args.data());
  };
  const auto gdb = parse({"--image", "x.elf", "--gdb", "0", "--pty", "--quiet", "--realtime"});
  ASSERT_EQ(gdb.status, ParseResult::Status::kRun) << gdb.text;
  EXPECT_EQ(gdb.options.gdb_port, 0);
  EXPECT_TRUE(gdb.options.pty && gdb.options.quiet);
  EXPECT_EQ(gdb.options.speed, 1.0);
  EXPECT_EQ(parse({"--speed", "2.5"}).options.speed, 2.5);
  EXPECT_EQ(parse({}).options.speed, 0.0);  // unpaced unless asked
  EXPECT_FALSE(parse({}).options.gdb_port.has_value());
  // Decimal, as every number: a leading zero is no octal.
  EXPECT_EQ(parse({"--image", "x.elf", "--gdb", "010"}).options.gdb_port, 10);
  EXPECT_EQ(parse({"--image", "x.elf", "--gdb", "65535"}).options.gdb_port, 65535);

  const std::vector<std::vector<const char*>> refused = {
      {"--gdb", "3333"},  // the host build has no core to debug
      {"--image", "x.elf", "--gdb", "65536"},
      {"--image", "x.elf", "--gdb", "-1"},
      {"--image", "x.elf", "--gdb", "0x10"},
      {"--image", "x.elf", "--gdb", "1e3"},
      {"--image", "x.elf", "--gdb", ""},
      {"--speed", "0"},
      {"--speed", "1k"},
      {"--speed", "-2"},
      {"--speed", ""},
      {"--realtime", "--speed", "2"},
  };
  for (const auto& args : refused) {
    const auto r = parse(args);
    EXPECT_EQ(r.status, ParseResult::Status::kError) << args[0] << " " << args[1];
    EXPECT_FALSE(r.text.empty());
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "corvane-sim");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// Every value option's rules in one table: what is taken, and what is
// refused with which words.
TEST(Options, ValuesAreTakenOrRefusedWithAMessageThatSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // empty: taken
  };
  const Case cases[] = {
      {{"--a0-code", "010"}, ""},  // decimal: ten
      {{"--a0-code", "4095"}, ""},
      {{"--a0-code", "0x10"}, "--a0-code: '0x10' is not a decimal code from 0 to 4095"},
      {{"--a0-code", "abc"}, "--a0-code: 'abc' is not a decimal code from 0 to 4095"},
      {{"--a0-code", "4096"}, "is not a decimal code from 0 to 4095"},
      {{"--a0-code", "-1"}, "is not a decimal code"},
      {{"--a0-code", "1.5"}, "is not a decimal code"},
      {{"--time", "010s"}, ""},
      {{"--time", ""}, "--time: the value is empty"},
      {{"--time="}, "--time: needs a value"},
      {{"--a0", ""}, "--a0: the value is empty"},
      {{"--a0-code", ""}, "--a0-code: the value is empty"},
      {{"--dac-vdd", ""}, "--dac-vdd: the value is empty"},
      {{"--events", ""}, "--events: the value is empty"},
      {{"--events", "e", "--event-kinds", ""}, "--event-kinds: the value is empty"},
      {{"--summary-json", ""}, "--summary-json: the value is empty"},
      {{"--plot", ""}, "--plot: the value is empty"},
      {{"--vcd", ""}, "--vcd: the value is empty"},
      {{"--vcd", "t.vcd", "--vcd-from", ""}, "--vcd-from: the value is empty"},
      {{"--vcd", "t.vcd", "--vcd-to", ""}, "--vcd-to: the value is empty"},
      {{"--scenario", ""}, "--scenario: the value is empty"},
      {{"--a0-from", ""}, "--a0-from: the value is empty"},
      {{"--image", ""}, "--image: the value is empty"},
      {{"--plot", ".png"}, "--plot: '.png' has no name before its .png or .svg"},
      {{"--plot", "out/.svg"}, "has no name before its .png or .svg"},
      {{"--plot", "run.pdf"}, "--plot: 'run.pdf' does not end in .png or .svg"},
      {{"--a0", "1\x1b[2J"}, "--a0: '1\\x1B[2J' is not a voltage"},
      {{"--time", std::string(200, '9') + "s"}, "--time: '" + std::string(40, '9') + "'... is not"},
      {{"--time", "1s", "--time", "2s"}, "--time: given more than once"},
      {{"--scenario", "s.txt", "--junit", ""}, "--junit: the value is empty"},
      {{"--junit", "j.xml"}, "--junit requires --scenario"},
      {{"--speed", "4", "--control", "-"}, ""},
      {{"--realtime", "--control", "steps.fifo", "--record-steps", "r.txt"}, ""},
      {{"--image", "x.elf", "--gdb", "0", "--record-steps", "r.txt"}, ""},
      {{"--control", "-"}, "--control needs --realtime or --speed"},
      {{"--speed", "4", "--control", ""}, "--control: the value is empty"},
      {{"--record-steps", "r.txt"}, "--record-steps needs --control or --gdb"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    const ParseResult r = parse(c.args);
    if (c.said.empty()) {
      EXPECT_EQ(r.status, ParseResult::Status::kRun) << what << r.text;
      continue;
    }
    EXPECT_EQ(r.status, ParseResult::Status::kError) << what;
    EXPECT_NE(r.text.find(c.said), std::string::npos) << what << ": " << r.text;
    EXPECT_EQ(r.text.find('\x1b'), std::string::npos) << what;
    EXPECT_LT(r.text.size(), 200u) << what;
  }
  EXPECT_EQ(parse({"--a0-code", "010"}).options.a0_code, 10);
  EXPECT_EQ(parse({"--time", "010s"}).options.duration_ns, 10'000'000'000u);
}

}  // namespace
}  // namespace sim
