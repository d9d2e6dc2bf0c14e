#include "board/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace board {
namespace {

struct Line {
  Ns start, end;
  std::string text;
};

struct Lines : vsoc::Observer {
  std::vector<Line> lines;
  void console(Ns t, Ns end_ns, std::string_view line) override {
    lines.push_back({t, end_ns, std::string(line)});
  }
};

constexpr Ns kFrame = 1'041'666;

struct TerminalTest : ::testing::Test {
  std::string out;
  Lines observer;
  Terminal terminal{[this](const char* d, std::size_t n) { out.append(d, n); }, &observer};
  Ns t = 0;

  // Back-to-back frames from `start`.
  void send(std::string_view bytes, Ns start) {
    t = start;
    for (char c : bytes) {
      terminal.frame(t, t + kFrame, static_cast<uint8_t>(c));
      t += kFrame;
    }
  }
};

TEST_F(TerminalTest, PassesEveryByteThroughUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  send(all, 0);
  EXPECT_EQ(out, all);
}

TEST_F(TerminalTest, GroupsBytesIntoLinesWithTheirFirstAndLastBitTimes) {
  send("A0: 1650 mV\n", 5 * kFrame);
  send("\r\nx\n", 100 * kFrame);  // CR stays in the line, an empty-looking line is still one
  ASSERT_EQ(observer.lines.size(), 3u);
  EXPECT_EQ(observer.lines[0].text, "A0: 1650 mV\n");
  EXPECT_EQ(observer.lines[0].start, 5 * kFrame);
  EXPECT_EQ(observer.lines[0].end, 17 * kFrame);
  EXPECT_EQ(observer.lines[1].text, "\r\n");
  EXPECT_EQ(observer.lines[1].start, 100 * kFrame);
  EXPECT_EQ(observer.lines[1].end, 102 * kFrame);
  EXPECT_EQ(observer.lines[2].text, "x\n");
  EXPECT_EQ(out, "A0: 1650 mV\n\r\nx\n");
}

TEST_F(TerminalTest, FlushReportsAnUnterminatedTailOnce) {
  send("done\nrest", 0);
  ASSERT_EQ(observer.lines.size(), 1u);
  EXPECT_EQ(terminal.pending(), "rest");
  terminal.flush();
  ASSERT_EQ(observer.lines.size(), 2u);
  EXPECT_EQ(observer.lines[1].text, "rest");
  EXPECT_EQ(observer.lines[1].start, 5 * kFrame);
  EXPECT_EQ(observer.lines[1].end, 9 * kFrame);
  terminal.flush();
  EXPECT_EQ(observer.lines.size(), 2u);
  EXPECT_EQ(out, "done\nrest");  // the sink already had every byte
}

}  // namespace
}  // namespace board
