#include "instruments/event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sim {
namespace {

// The log's lines, written to memory.
struct Captured {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buf, &size);
  ~Captured() {
    if (out != nullptr) std::fclose(out);
    std::free(buf);
  }
  std::string text() {
    std::fflush(out);
    return std::string(buf, size);
  }
};

TEST(EventLogTest, EachKindIsOneJsonLine) {
  Captured c;
  EventLog log(c.out, kEventAll);
  vsoc::I2cTransaction tr;
  tr.start_ns = 18'446'744'073'709'551'615u;  // the widest time
  tr.end_ns = 7;
  tr.addr7 = 0x60;
  tr.data = {0x07, 0xFF, 0};
  tr.ack = true;
  log.i2c(tr);
  tr.read = true;
  tr.ack = false;
  tr.data.clear();
  log.i2c(tr);
  log.dac(5, 4095, 3'299'194);
  log.dac(6, 0, 0);
  log.dac(7, 1, 805);
  log.pwm(20'000'000, 1'500'000, 20'000'000);
  log.console(1, 2, "The analog input is :1650mv\r\n");
  EXPECT_EQ(c.text(),
            "{\"t_ns\":18446744073709551615,\"kind\":\"i2c\",\"addr\":96,\"rw\":\"w\","
            "\"data\":[7,255,0],\"ack\":true,\"end_ns\":7}\n"
            "{\"t_ns\":18446744073709551615,\"kind\":\"i2c\",\"addr\":96,\"rw\":\"r\","
            "\"data\":[],\"ack\":false,\"end_ns\":7}\n"
            "{\"t_ns\":5,\"kind\":\"dac\",\"code\":4095,\"volts\":3.299194}\n"
            "{\"t_ns\":6,\"kind\":\"dac\",\"code\":0,\"volts\":0.000000}\n"
            "{\"t_ns\":7,\"kind\":\"dac\",\"code\":1,\"volts\":0.000805}\n"
            "{\"t_ns\":20000000,\"kind\":\"pwm\",\"high_ns\":1500000,\"period_ns\":20000000}\n"
            "{\"t_ns\":1,\"kind\":\"console\",\"text\":\"The analog input is :1650mv\\r\\n\","
            "\"end_ns\":2}\n");
}

TEST(EventLogTest, ConsoleBytesAreEscapedRecoverably) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {" ~\x7f\x80\xff", R"(" ~\u007f\u0080\u00ff")"},
      {"", R"("")"},
  };
  for (const Case& k : cases) {
    Captured c;
    EventLog log(c.out, kEventConsole);
    log.console(0, 0, k.text);
    EXPECT_EQ(c.text(), "{\"t_ns\":0,\"kind\":\"console\",\"text\":" + k.json + ",\"end_ns\":0}\n")
        << k.json;
  }
}

TEST(EventLogTest, KindsLeftOutWriteNothing) {
  Captured c;
  EventLog log(c.out, kEventPwm);
  log.i2c(vsoc::I2cTransaction{});
  log.dac(0, 1, 2);
  log.console(0, 0, "x\r\n");
  EXPECT_EQ(c.text(), "");
  log.pwm(1, 2, 3);
  EXPECT_EQ(c.text(), "{\"t_ns\":1,\"kind\":\"pwm\",\"high_ns\":2,\"period_ns\":3}\n");
}

TEST(EventLogTest, LongTransactionIsWrittenWhole) {
  Captured c;
  EventLog log(c.out, kEventI2c);
  vsoc::I2cTransaction tr;
  tr.data.assign(5000, 200);
  log.i2c(tr);
  std::string expected = "{\"t_ns\":0,\"kind\":\"i2c\",\"addr\":0,\"rw\":\"w\",\"data\":[200";
  for (int k = 1; k < 5000; ++k) expected += ",200";
  expected += "],\"ack\":false,\"end_ns\":0}\n";
  EXPECT_EQ(c.text(), expected);
}

}  // namespace
}  // namespace sim
