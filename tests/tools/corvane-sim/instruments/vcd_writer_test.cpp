#include "instruments/vcd_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sim {
namespace {

constexpr const char* kHeader =
    "$version corvane-sim $end\n"
    "$timescale 1 ns $end\n"
    "$scope module nucleo_l152re $end\n"
    "$var wire 1 ! scl $end\n"
    "$var wire 1 \" tx $end\n"
    "$var real 64 # vout $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

// A writer on a memory stream, with two wires and a real variable.
class VcdWriterTest : public ::testing::Test {
 protected:
  void open(vsoc::Ns from = 0, vsoc::Ns to = vsoc::kNever) {
    file_ = open_memstream(&data_, &size_);
    writer_.emplace(file_, from, to);
    scl_ = writer_->wire("scl", true);
    tx_ = writer_->wire("tx", false);
    vout_ = writer_->real("vout", 1'650'000);
  }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }

  std::FILE* file_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
  std::optional<VcdWriter> writer_;
  VcdWriter::Signal scl_ = 0, tx_ = 0, vout_ = 0;
};

TEST_F(VcdWriterTest, EverySignalHasItsValueAtTimeZeroThenOnlyChanges) {
  open();
  writer_->change(0, tx_, 1);  // at time 0: part of the initial dump
  writer_->change(10, scl_, 0);
  writer_->change(10, vout_, 2'000'000);
  writer_->change(25, scl_, 0);  // no change: not written
  writer_->change(30, scl_, 1);
  writer_->finish(40);
  EXPECT_EQ(text(), std::string(kHeader) +
                        "#0\n$dumpvars\n1!\n1\"\nr1.65 #\n$end\n"
                        "#10\n0!\nr2 #\n"
                        "#30\n1!\n"
                        "#40\n");
}

TEST_F(VcdWriterTest, ChangesAtOneTimeAreMergedAndTimeNeverGoesBack) {
  open();
  writer_->change(5, scl_, 0);
  writer_->change(5, scl_, 1);  // back to its value: nothing at 5 for scl
  writer_->change(5, tx_, 1);
  writer_->change(5, tx_, 0);
  writer_->change(5, tx_, 1);
  writer_->change(8, tx_, 0);
  writer_->change(3, tx_, 1);  // late: taken at 8, where it wins
  writer_->change(9, scl_, 0);
  writer_->finish(9);
  EXPECT_EQ(text(),
            std::string(kHeader) + "#0\n$dumpvars\n1!\n0\"\nr1.65 #\n$end\n" + "#5\n1\"\n#9\n0!\n");
}

TEST_F(VcdWriterTest, AWindowStartsWithTheValuesAtItsStartAndDropsWhatFollowsItsEnd) {
  open(100, 200);
  writer_->change(50, scl_, 0);
  writer_->change(60, vout_, 1'000'000);
  writer_->change(100, tx_, 1);  // at the start: in the dump
  writer_->change(150, scl_, 1);
  writer_->change(200, vout_, 3'300'000);
  writer_->change(250, tx_, 0);
  writer_->finish(300);
  EXPECT_EQ(text(), std::string(kHeader) +
                        "#100\n$dumpvars\n0!\n1\"\nr1 #\n$end\n"
                        "#150\n1!\n#200\nr3.3 #\n");
}

TEST_F(VcdWriterTest, ARunEndingBeforeAnyChangeStillGivesAFullHeader) {
  open();
  writer_->finish(0);
  EXPECT_EQ(text(), std::string(kHeader) + "#0\n$dumpvars\n1!\n0\"\nr1.65 #\n$end\n");
}

TEST_F(VcdWriterTest, RealsAreWrittenInDecimalWithoutTrailingZeros) {
  struct Case {
    int64_t millionths;
    const char* text;
  };
  const Case cases[] = {{0, "r0 #"},
                        {1, "r0.000001 #"},
                        {3'300'000, "r3.3 #"},
                        {1'234'567, "r1.234567 #"},
                        {1'050'000, "r1.05 #"},
                        {-500'000, "r-0.5 #"}};
  open();
  vsoc::Ns t = 0;
  for (const auto& c : cases) writer_->change(t += 10, vout_, c.millionths);
  writer_->finish(t);
  const std::string out = text();
  for (const auto& c : cases)
    EXPECT_NE(out.find(std::string("\n") + c.text + "\n"), std::string::npos) << c.text;
}

TEST(VcdWriter, IdentifiersStayPrintableBeyondNinetyFourSignals) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  {
    VcdWriter w(f);
    for (int k = 0; k < 96; ++k) w.wire("w" + std::to_string(k), false);
    w.finish(0);
  }
  std::fclose(f);
  const std::string out(data, size);
  std::free(data);
  EXPECT_NE(out.find("$var wire 1 ~ w93 $end"), std::string::npos);
  EXPECT_NE(out.find("$var wire 1 !\" w94 $end"), std::string::npos);
  EXPECT_NE(out.find("$var wire 1 \"\" w95 $end"), std::string::npos);
}

TEST_F(VcdWriterTest, TheReorderBufferPassesChangesOnInTimeThenArrivalOrder) {
  open();
  VcdReorderBuffer buffer(*writer_);
  buffer.push(30, scl_, 0);
  buffer.push(10, tx_, 1);
  buffer.push(20, scl_, 0);
  buffer.push(20, scl_, 1);  // same time, arrived later: wins
  buffer.flush_before(20);   // only the change at 10 is old enough
  EXPECT_EQ(buffer.size(), 3u);
  buffer.push(25, tx_, 0);
  buffer.flush_all();
  EXPECT_EQ(buffer.size(), 0u);
  writer_->finish(30);
  EXPECT_EQ(text(), std::string(kHeader) + "#0\n$dumpvars\n1!\n0\"\nr1.65 #\n$end\n" +
                        "#10\n1\"\n#25\n0\"\n#30\n0!\n");
}

TEST_F(VcdWriterTest, TheReorderBufferKeepsOnlyTheLatestValuesBeforeTheWindowAndNothingAfter) {
  // The same changes, in the same arrival order, through a buffer on a
  // windowed writer: the window's part of the whole trace, byte for byte.
  const auto feed = [](VcdReorderBuffer& b, VcdWriter::Signal scl, VcdWriter::Signal tx,
                       VcdWriter::Signal vout) {
    b.push(40, scl, 0);
    b.push(10, tx, 1);
    b.push(30, vout, 2'000'000);
    b.push(40, scl, 1);  // same time, arrived later: the value at the window's start
    b.push(20, tx, 0);
    b.flush_before(50);
    b.push(60, tx, 1);
    b.push(55, vout, 3'000'000);
    b.push(90, scl, 0);  // after the window
    b.flush_all();
  };
  open(50, 80);
  VcdReorderBuffer windowed(*writer_);
  feed(windowed, scl_, tx_, vout_);
  EXPECT_EQ(windowed.size(), 0u);
  writer_->finish(100);
  EXPECT_EQ(text(), std::string(kHeader) + "#50\n$dumpvars\n1!\n0\"\nr2 #\n$end\n" +
                        "#55\nr3 #\n#60\n1\"\n#80\n");
}

// Time stamps of any size, and reals around the six decimals.
TEST_F(VcdWriterTest, NumbersOfEverySizeAreWrittenInFull) {
  open();
  const vsoc::Ns times[] = {7, 999'999, 1'000'000, 1'000'001, 12'345'678'901, 99'999'999'999'999};
  int64_t v = 0;
  for (const vsoc::Ns t : times) writer_->change(t, vout_, v += 1'000'001);
  writer_->finish(99'999'999'999'999);
  EXPECT_EQ(text(), std::string(kHeader) +
                        "#0\n$dumpvars\n1!\n0\"\nr1.65 #\n$end\n#7\nr1.000001 #\n"
                        "#999999\nr2.000002 #\n#1000000\nr3.000003 #\n#1000001\nr4.000004 #\n"
                        "#12345678901\nr5.000005 #\n#99999999999999\nr6.000006 #\n");
}

}  // namespace
}  // namespace sim
