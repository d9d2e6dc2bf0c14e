#include "vsoc/bus.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "regs/stm32l152re.h"
#include "vsoc/fault.h"

namespace vsoc {
namespace {

struct Register : Peripheral {
  uint32_t value = 0;
  uint32_t last_offset = 0;
  uint32_t read(uint32_t offset) override {
    last_offset = offset;
    return value;
  }
  void write(uint32_t offset, uint32_t v) override {
    last_offset = offset;
    value = v;
  }
};

struct BusTest : ::testing::Test {
  Nvic nvic;
  SystemControlSpace scs{nvic};
  Bus bus{scs};
};

TEST_F(BusTest, MapsBlocksInPagesAndPassesOffsets) {
  Register r;
  bus.map(stm32::kTim3, 0x800, r);  // two pages
  bus.write(stm32::kTim3 + 0x404, 9);
  EXPECT_EQ(r.value, 9u);
  EXPECT_EQ(r.last_offset, 0x404u);
  EXPECT_EQ(bus.read(stm32::kTim3 + 0x10), 9u);
  EXPECT_EQ(r.last_offset, 0x10u);
  EXPECT_THROW(bus.read(stm32::kTim3 + 0x800), Fault);  // the page after
}

TEST_F(BusTest, UnmappedAccessIsABusFault) {
  EXPECT_THROW(bus.read(0x4000'8000), Fault);
  EXPECT_THROW(bus.write(0x5000'0000, 1), Fault);
  EXPECT_FALSE(bus.mapped(bus.page(0x2000'0000)));
}

TEST_F(BusTest, TheSystemControlSpaceIsTheCores) {
  EXPECT_EQ(bus.read(stm32::kScs + 0xD00), SystemControlSpace::kCpuid);
  bus.write(stm32::kNvicIser, 1u << 3);
  EXPECT_TRUE(nvic.enabled(3));
}

TEST_F(BusTest, ClosedClockGateReadsZeroAndDropsWrites) {
  uint32_t enr = 0;
  Register gated;
  bus.map(stm32::kTim5, 0x400, gated, ClockGate{&enr, 1});
  gated.value = 7;
  EXPECT_EQ(bus.read(stm32::kTim5), 0u);
  bus.write(stm32::kTim5, 3);
  EXPECT_EQ(gated.value, 7u);
  enr = 1;
  EXPECT_EQ(bus.read(stm32::kTim5), 7u);
}

TEST_F(BusTest, RefusesBlocksOutsideThePeripheralPages) {
  Register r;
  EXPECT_THROW(bus.map(0x2000'0000, 0x400, r), std::invalid_argument);
  EXPECT_THROW(bus.map(stm32::kTim3 + 4, 0x400, r), std::invalid_argument);
  EXPECT_THROW(bus.map(stm32::kPeriphBase + 0x2'FC00, 0x800, r), std::invalid_argument);
}

}  // namespace
}  // namespace vsoc
