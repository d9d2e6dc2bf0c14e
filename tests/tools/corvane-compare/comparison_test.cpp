// The comparison of a host-build run and an image run.
#include "comparison.h"

#include <gtest/gtest.h>

#include <string>

namespace compare {
namespace {

constexpr int64_t kMs = 1'000'000;

Run::Frame frame(int64_t t, std::vector<int> data, bool ack = true) {
  return {t, 0x60, "w", std::move(data), ack};
}

// Three frames, two reports, a PWM change; main at 0.3 ms.
Run host_run() {
  Run r;
  r.frames = {frame(300'000, {7, 255}), frame(600'000, {9, 143}), frame(900'000, {11, 15})};
  r.console = "The analog input is :1650mv\r\nThe analog input is :1650mv\r\n";
  r.reports_ns = {1'100 * kMs + 300'000, 2'200 * kMs + 300'000};
  r.pwm_ns = {0, 100 * kMs};
  r.high_ns = {0, 9'995'000};
  r.streaming_rate_hz = 3'430;
  r.main_ns = 300'000;
  return r;
}

std::string text(const Comparison& c) {
  std::string s;
  for (const auto& l : c.lines) s += l + "\n";
  return s;
}

TEST(Comparison, RunsThatAgreeAreTheSameWithTheirTimingWithinTheTolerances) {
  compare::Run image = host_run();
  // Later start-up, reports 0.4 ms later from main's start, a 2 % slower DAC,
  // fewer frames at the end, and a frame NACKed by a DAC step at a fixed time.
  image.main_ns = 5 * kMs;
  for (auto& t : image.reports_ns) t += 5 * kMs - 300'000 + 400'000;
  image.streaming_rate_hz = 3'360;
  image.frames.pop_back();
  image.frames[1] = frame(610'000, {}, false);
  const Comparison c = compare(host_run(), image, Tolerance{});
  EXPECT_TRUE(c.same) << text(c);
  EXPECT_NE(text(c).find("1 acknowledged in one run only"), std::string::npos) << text(c);
  EXPECT_NE(text(c).find("largest difference 0.400 ms (report 1, the image later)"),
            std::string::npos)
      << text(c);
}

TEST(Comparison, EachDifferenceIsFoundWithWhereAndWhen) {
  struct Case {
    std::string what;
    void (*change)(compare::Run&);
    std::string expect;
  };
  const Case cases[] = {
      {"a frame's byte", [](compare::Run& r) { r.frames[1].data[1] = 144; },
       "I2C frames      differ at frame 2: host 0x60 w [0x09, 0x8F] at 0.000600000 s, image 0x60 "
       "w [0x09, 0x90] at 0.000600000 s"},
      {"a frame's address", [](compare::Run& r) { r.frames[0].addr = 0x61; }, "differ at frame 1"},
      {"a console byte", [](compare::Run& r) { r.console[40] = '7'; },
       "console         differs at byte 41, line 2 (host line at 2.200300000 s)"},
      {"a console line more", [](compare::Run& r) { r.reports_ns.push_back(3'300 * kMs); },
       "the same bytes, but 2 and 3 lines"},
      {"a high time", [](compare::Run& r) { r.high_ns[1] = 9'990'000; },
       "PWM high times  differ at change 2: host 9995000 ns at 0.100000000 s, image 9990000 ns"},
      {"a report too late", [](compare::Run& r) { r.reports_ns[1] += 2 * kMs; },
       "largest difference 2.000 ms (report 2, the image later), within 1.000 ms: too far apart"},
      {"a DAC too slow", [](compare::Run& r) { r.streaming_rate_hz = 3'000; },
       "3430.0 and 3000.0 updates/s while streaming: 12.54 % apart, within 5 %: too far apart"},
  };
  for (const Case& c : cases) {
    compare::Run image = host_run();
    c.change(image);
    const Comparison r = compare(host_run(), image, Tolerance{});
    EXPECT_FALSE(r.same) << c.what;
    EXPECT_NE(text(r).find(c.expect), std::string::npos) << c.what << ":\n" << text(r);
  }
}

TEST(Comparison, AReadingMayDifferByWhatA0MovesWithinTheReportTolerance) {
  // The second report's reading 1652 instead of 1650; the other text as it was.
  compare::Run image = host_run();
  image.console = "The analog input is :1650mv\r\nThe analog input is :1652mv\r\n";
  const struct {
    const char* what;
    int allowed_mv;  // at the second report
    bool same;
  } cases[] = {
      {"A0 standing still: exact", 0, false},
      {"A0 moving 1 mV in the window", 2, true},
      {"A0 moving less than the difference", 1, false},
  };
  for (const auto& c : cases) {
    Tolerance t;
    t.reading_mv = [&c](int64_t at) { return at > 2'000 * kMs ? c.allowed_mv : 0; };
    const Comparison r = compare(host_run(), image, t);
    EXPECT_EQ(r.same, c.same) << c.what << ":\n" << text(r);
    if (c.same) {
      EXPECT_NE(text(r).find("1 reading up to 2 mV apart, within A0's change"), std::string::npos)
          << text(r);
    }
  }
  // Only the reading: other text must still be the same.
  image.console = "The analog input is :1650mv\r\nThe analog input is :1652mV\r\n";
  Tolerance t;
  t.reading_mv = [](int64_t) { return 100; };
  EXPECT_FALSE(compare(host_run(), image, t).same);
}

TEST(Comparison, ReadsTheEventLogAndTheMeasurements) {
  const std::string events =
      "{\"t_ns\":300000,\"kind\":\"i2c\",\"addr\":96,\"rw\":\"w\",\"data\":[7,255],\"ack\":true,"
      "\"end_ns\":590000}\n"
      "{\"t_ns\":590000,\"kind\":\"dac\",\"code\":2047,\"volts\":1.649194}\n"
      "{\"t_ns\":100000000,\"kind\":\"pwm\",\"high_ns\":9995000,\"period_ns\":20000000}\n"
      "{\"t_ns\":1100300000,\"kind\":\"console\",\"text\":\"x\",\"end_ns\":1100400000}\n";
  const auto summary = nlohmann::json::parse(
      R"({"dac": {"streaming_rate_hz": 3429.6}, "ticks": {"origin_ns": 300000}})");
  const compare::Run r = read_run(events, "x", summary);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].data, (std::vector<int>{7, 255}));
  EXPECT_EQ(r.reports_ns, (std::vector<int64_t>{1'100'300'000}));
  EXPECT_EQ(r.high_ns, (std::vector<int64_t>{9'995'000}));
  EXPECT_DOUBLE_EQ(r.streaming_rate_hz, 3429.6);
  EXPECT_EQ(r.main_ns, 300'000);
}

}  // namespace
}  // namespace compare
