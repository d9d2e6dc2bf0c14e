// The chip's printf path, compiled for the host: the formatter, the chunks
// it hands to _write, and _write to the console, byte for byte. (Built with
// its functions renamed, beside the host's own C library.)
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

extern "C" {
int corvane_chip_printf(const char* format, ...);
int corvane_chip_puts(const char* s);
int corvane_chip_putchar(int c);
}

namespace mbed {
std::vector<std::string> console_writes;  // what reached the console, write by write
void console_write(const char* data, std::size_t length) {
  console_writes.emplace_back(data, length);
}
}  // namespace mbed

namespace {

std::string console() {
  std::string all;
  for (const auto& w : mbed::console_writes) all += w;
  return all;
}

TEST(ChipStdio, PrintfSendsTheWholeLineInChunks) {
  struct Case {
    std::string expected;
    int mv;
    int pad;  // characters of padding before the value
  };
  const Case cases[] = {
      {"The analog input is :1650mv\r\n", 1650, 0},  // the report line: one chunk
      {"The analog input is :0mv\r\n", 0, 0},
      {"The analog input is :3300mv\r\n", 3300, 0},
      // Longer than a chunk (32 bytes): two, three and four of them, the
      // last one partial or exactly full.
      {"The analog input is :" + std::string(20, ' ') + "1650mv\r\n", 1650, 24},
      {"The analog input is :" + std::string(60, ' ') + "7mv\r\n", 7, 61},
      {"The analog input is :" + std::string(68, ' ') + "1mv\r\n", 1, 69},
  };
  for (const Case& c : cases) {
    mbed::console_writes.clear();
    const int n = corvane_chip_printf("The analog input is :%*dmv\r\n", c.pad, c.mv);
    EXPECT_EQ(console(), c.expected);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    // Chunks of 32 bytes but the last.
    ASSERT_FALSE(mbed::console_writes.empty());
    for (size_t k = 0; k + 1 < mbed::console_writes.size(); ++k)
      EXPECT_EQ(mbed::console_writes[k].size(), 32u) << c.expected;
    EXPECT_LE(mbed::console_writes.back().size(), 32u);
    EXPECT_GT(mbed::console_writes.back().size(), 0u);
  }
}

TEST(ChipStdio, ChunkBoundaries) {
  struct Case {
    const char* format;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {"%031d\n", {32}},     // exactly one chunk: no empty write after it
      {"%032d\n", {32, 1}},  // one byte over
      {"%063d\n", {32, 32}},
  };
  auto sizes = [] {
    std::vector<size_t> v;
    for (const auto& w : mbed::console_writes) v.push_back(w.size());
    return v;
  };
  for (const Case& c : cases) {
    mbed::console_writes.clear();
    corvane_chip_printf(c.format, 7);
    EXPECT_EQ(sizes(), c.chunks) << c.format;
  }
  mbed::console_writes.clear();
  EXPECT_EQ(corvane_chip_printf("%s", ""), 0);
  EXPECT_TRUE(mbed::console_writes.empty());  // nothing to send: no write at all
}

TEST(ChipStdio, PutsAndPutcharReachTheConsole) {
  mbed::console_writes.clear();
  EXPECT_EQ(corvane_chip_puts("ready"), 6);
  EXPECT_EQ(corvane_chip_putchar('\xB0'), 0xB0);
  EXPECT_EQ(console(), "ready\n\xB0");
}

}  // namespace
