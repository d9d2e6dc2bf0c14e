// corvane-check's reading of sigrok-cli's annotations and its checks, on
// small hand-made captures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotations.h"
#include "checks.h"

namespace check {
namespace {

TEST(Annotation, ReadsSampleRangeDecoderAndText) {
  const auto a = parse_annotation("251-321 i2c-1: Address write: 60");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ss, 251);
  EXPECT_EQ(a->es, 321);
  EXPECT_EQ(a->decoder, "i2c");
  EXPECT_EQ(a->text, "Address write: 60");
  for (const char* other : {"", "i2c-1: Start", "Error: no input module found", "12-x i2c-1: Stop"})
    EXPECT_FALSE(parse_annotation(other)) << other;
}

Capture decoded(const std::vector<std::string>& lines) {
  Capture c;
  c.samplerate_hz = 1e6;
  AnnotationReader r(c);
  for (const auto& l : lines) r.line(l);
  r.finish();
  return c;
}

TEST(Annotation, FramesRunFromStartToStop) {
  const Capture c =
      decoded({"241-241 i2c-1: Start", "251-321 i2c-1: Address write: 60", "321-331 i2c-1: Write",
               "331-341 i2c-1: ACK", "342-422 i2c-1: Data write: 07", "422-432 i2c-1: ACK",
               "432-512 i2c-1: Data write: FF", "512-522 i2c-1: NACK", "527-527 i2c-1: Stop",
               // Cut by the capture's end: no STOP.
               "533-533 i2c-1: Start", "543-613 i2c-1: Address write: 60"});
  ASSERT_EQ(c.frames.size(), 1u);
  const I2cFrame& f = c.frames[0];
  EXPECT_EQ(f.start_ns, 241'000);
  EXPECT_EQ(f.stop_ns, 527'000);
  EXPECT_EQ(f.address, 0x60);
  EXPECT_FALSE(f.read);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x07, 0xFF}));
  EXPECT_EQ(f.byte_spans_ns, (std::vector<int64_t>{80'000, 80'000}));
  EXPECT_TRUE(f.nack);
}

TEST(Annotation, CharactersAndPwmPeriods) {
  const Capture c =
      decoded({"1100386-1100491 uart-1: Start bit", "1100490-1101324 uart-1: 54",
               "1101324-1101429 uart-1: Stop bit", "1101427-1101532 uart-1: Start bit",
               "1101531-1102365 uart-1: 68", "1102365-1102470 uart-1: Frame error",
               "1102365-1102470 uart-1: Stop bit", "120232-140232 pwm-1: 49.975000%",
               "140232-260232 pwm-1: 0.154167%"});
  ASSERT_EQ(c.chars.size(), 2u);
  EXPECT_EQ(c.chars[0].byte, 'T');
  EXPECT_EQ(c.chars[0].start_ns, 1'100'386'000);
  EXPECT_EQ(c.chars[0].end_ns, 1'101'429'000);
  EXPECT_FALSE(c.chars[0].frame_error);
  EXPECT_TRUE(c.chars[1].frame_error);
  ASSERT_EQ(c.periods.size(), 2u);
  EXPECT_EQ(c.periods[0].high_ns, 9'995'000);
  EXPECT_EQ(c.periods[0].period_ns, 20'000'000);
  // A pulse, then the pin low for five periods: one period of 120 ms.
  EXPECT_EQ(c.periods[1].high_ns, 185'000);
}

TEST(ReportLine, OnlyTheFirmwaresText) {
  for (const char* ok : {"The analog input is :0mv\r\n", "The analog input is :1650mv\r\n",
                         "The analog input is :3300mv\r\n"})
    EXPECT_TRUE(is_report_line(ok)) << ok;
  for (const char* bad : {"The analog input is :3301mv\r\n", "The analog input is :0165mv\r\n",
                          "The analog input is :mv\r\n", "The analog input is :1650mv\n",
                          "The analog input is: 1650mv\r\n", "The analog input is :-1mv\r\n",
                          "The analog input is :1650mV\r\n", "xThe analog input is :1650mv\r\n"})
    EXPECT_FALSE(is_report_line(bad)) << bad;
}

// Frames carrying `codes`, one every 291.6 us.
Capture stream(const std::vector<int>& codes) {
  Capture c;
  c.samplerate_hz = 1e6;
  c.scl = "scl", c.sda = "sda";
  int64_t t = 1'000'000;
  for (int code : codes) {
    I2cFrame f;
    f.start_ns = t;
    f.stop_ns = t + 286'000;
    f.address = kDacAddress;
    f.bytes = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
    f.byte_spans_ns = {80'000, 80'000};
    c.frames.push_back(f);
    t += 291'600;
  }
  c.end_ns = t;
  return c;
}

std::string result_of(const std::vector<CheckResult>& results, const std::string& name) {
  for (const auto& r : results)
    if (r.name == name)
      return r.result == Result::kPass ? "pass" : r.result == Result::kFail ? "fail" : "skip";
  return "missing";
}

TEST(TableOrder, FollowsTheTableFromAnyEntryThatHoldsATwiceStoredValue) {
  // 4056 is entries 7 and 9: the next code tells which.
  struct Case {
    std::vector<int> codes;
    std::string result;
  };
  for (const Case& k : std::vector<Case>{
           {{4056, 4095, 4056, 3939, 3750, 3495}, "pass"},
           {{4056, 3939, 3750, 3495, 3185}, "pass"},
           {{1647, 2047, 2447, 2831}, "pass"},        // across the wrap
           {{4056, 3939, 3750, 3498, 3185}, "fail"},  // 3498 is entry 4, not 12
           {{2047, 2447, 3185, 3498}, "fail"},        // one dropped
       }) {
    const auto results = run_checks(stream(k.codes), Settings{});
    EXPECT_EQ(result_of(results, "i2c.codes"), k.result) << ::testing::PrintToString(k.codes);
  }
}

TEST(TableOrder, NackedFramesStillTakeTheirPlaceInTheTable) {
  Capture c = stream({2047, 2447, 2831, 3185, 3498});
  c.frames[2].nack = true;
  c.frames[2].bytes.clear();
  const auto results = run_checks(c, Settings{});
  EXPECT_EQ(result_of(results, "i2c.codes"), "pass");
  EXPECT_EQ(result_of(results, "i2c.ack"), "fail");
  EXPECT_EQ(result_of(results, "i2c.frames"), "pass");
}

}  // namespace
}  // namespace check
